#pragma once

#include <QSize>
#include <QWidget>

#include <functional>
#include <string>

#include "admin/ConfigurationEdits.h"
#include "protocol/CentralConfiguration.h"

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace veltrano {

// The sheet in which an administrator prepares a central before starting it: its name, channels,
// channel groups, users with their rights, and direct talk. It edits a copy of its own and hands it
// out only through `onSave`, after validation; it never reads the model again. Every refusal is one
// sentence on the footer's line, emptied by the next successful change.
class ConfigurationEditor : public QWidget {
public:
    static constexpr QSize frameSize{940, 680};
    static constexpr const char* sectionTitles[] = {"1. Canais", "2. Grupos", "3. Usuários", "4. Fala individual"};
    // What the groups section likens a channel group to, naming no product.
    static constexpr const char* groupsHelp =
        "Um grupo reúne até 6 canais, como uma página de teclas num painel de intercom. O cliente troca de grupo com as "
        "setas. Canais permitidos que não estão em nenhum grupo aparecem em \"Outros\".";

    using OnSave = std::function<void(const CentralConfiguration&)>;

    ConfigurationEditor(CentralConfiguration initial, OnSave onSave, QWidget* parent = nullptr);

    // "Cancelar": closes the sheet; the edits go with it. Nothing when unset.
    std::function<void()> dismiss;

    const CentralConfiguration& draft() const { return draft_; }
    int section() const { return section_; }
    void setSection(int section);
    const std::string& error() const { return error_; }
    const std::string& selectedUser() const { return selectedUser_; }
    void setSelectedUser(const std::string& user);

    // "Salvar central…": the name trimmed, the whole configuration validated, then `onSave`.
    void save();

    // What the sections' controls do.
    void addGroup();
    void setAbbreviation(const std::string& channel, const QString& typed);
    void removeGroup(const std::string& channel);
    void addSet();
    void setSlot(std::size_t set, std::size_t slot, const std::string& channel);
    void moveSet(std::size_t index, int offset);
    void removeSet(std::size_t index);
    void addUser();
    void copyUser(const std::string& name);
    void removeUser(const std::string& name);
    void changeAccount(const std::string& name, const std::function<void(Account&)>& edit);
    void setDisplayName(const std::string& name, const QString& typed);

    QLineEdit& nameField() { return *name_; }
    QLineEdit& groupNameField() { return *groupName_; }
    QLineEdit& setNameField() { return *setName_; }
    QLineEdit& userNameField() { return *userName_; }
    QPushButton& saveButton() { return *save_; }
    QPushButton& cancelButton() { return *cancel_; }
    QLabel& errorLine() { return *errorLine_; }
    QComboBox& originPicker() { return *origin_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildNameRow();
    QWidget* buildSectionSwitch();
    QWidget* buildFooter();
    QWidget* buildChannels();
    QWidget* buildGroups();
    QWidget* buildUsers();
    QWidget* buildDirect();
    void fillChannels();
    void fillGroups();
    void fillUsers();
    void fillDirect();

    // After a change of the working copy: the counters, the save button and the visible list.
    void changed();
    void showError(std::string text);
    // A refused or successful edit: the refusal's sentence, or the line emptied.
    void judge(ConfigurationEdit::Refusal refusal);
    // The list of a section, made anew; the old one goes on the next turn of the event loop, since
    // the press that changed it may come from one of its own buttons.
    QBoxLayout* freshList(QWidget*& panel, QVBoxLayout& section, bool wide);

    CentralConfiguration draft_;
    int section_ = 0;
    std::string selectedUser_;
    std::string error_;
    OnSave onSave_;

    QLineEdit* name_ = nullptr;
    QLabel* port_ = nullptr;
    std::vector<QPushButton*> sectionButtons_;
    QStackedWidget* sections_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;

    QLineEdit* groupName_ = nullptr;
    QLabel* channelCount_ = nullptr;
    QVBoxLayout* channelsSection_ = nullptr;
    QWidget* channelsList_ = nullptr;

    QLineEdit* setName_ = nullptr;
    QPushButton* addSet_ = nullptr;
    QLabel* setCount_ = nullptr;
    QVBoxLayout* groupsSection_ = nullptr;
    QWidget* groupsList_ = nullptr;

    QLineEdit* userName_ = nullptr;
    QVBoxLayout* usersSection_ = nullptr;
    QWidget* usersList_ = nullptr;

    QComboBox* origin_ = nullptr;
    QVBoxLayout* directSection_ = nullptr;
    QWidget* directBody_ = nullptr;
};

}  // namespace veltrano
