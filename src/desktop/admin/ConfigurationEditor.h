#pragma once

#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/ConfigurationEdits.h"
#include "admin/EditorGrid.h"
#include "protocol/CentralConfiguration.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QPainter;
class QVBoxLayout;

namespace veltrano {

// The sheet in which an administrator prepares a central before starting it: its name, channels,
// channel groups, users with their rights, and direct talk. It edits a copy of its own and hands it
// out only through `onSave`, after validation; it never reads the model again. Every refusal is one
// sentence on the footer's line, emptied by the next successful change.
class ConfigurationEditor : public QWidget {
public:
    static constexpr QSize frameSize{940, 680};
    // The sheet's window title: its heading.
    static constexpr const char* title = "Canais, grupos e usuários";
    static constexpr const char* sectionTitles[] = {"1. Canais", "2. Grupos", "3. Usuários", "4. Fala individual"};
    // What the groups section likens a channel group to, naming no product.
    static constexpr const char* groupsHelp =
        "Um grupo reúne até 6 canais, como uma página de teclas num painel de intercom. O cliente troca de grupo com as "
        "setas. Canais permitidos que não estão em nenhum grupo aparecem em \"Outros\".";

    using OnSave = std::function<void(const CentralConfiguration&)>;

    ConfigurationEditor(CentralConfiguration initial, OnSave onSave, QWidget* parent = nullptr);
    ~ConfigurationEditor() override;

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

    // Where a person clicks a control of the shown section's list, scrolled into view first: the
    // widget under it and the point there. Controls are named by what they act on, as "talk:ana:Palco",
    // "listen:", "ENABLE:", "ADM:", "Trava canais:", "Trava ajustes:", "copyUser:", "removeUser:",
    // "displayName:" + user, "abbreviation:", "removeChannel:" + channel, "slot:0:5", "moveUp:",
    // "moveDown:", "removeSet:" + group index, "target:" + user. None when the list has no such control.
    struct Spot {
        QWidget* widget;
        QPoint point;
    };
    std::optional<Spot> control(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Looks;
    struct UserControl {
        enum Kind { copy, remove, field, toggle, talk, listen } kind;
        int index;  // of the switch, or of the channel
    };

    QWidget* buildHeader();
    QWidget* buildNameRow();
    QWidget* buildSectionSwitch();
    QWidget* buildFooter();
    QWidget* buildChannels();
    QWidget* buildGroups();
    QWidget* buildUsers();
    QWidget* buildDirect();
    // Each list laid out again from the working copy; nothing is built.
    void showChannels();
    void showGroups();
    void showUsers();
    void showDirect();

    static QString emptyChannels();
    QRect channelField(QSize inner) const;
    QRect channelRemove(QSize line) const;
    void paintChannel(QPainter& painter, int line, const QRect& area);
    void clickChannel(int line, QPoint at);
    QString describeChannel(int line, QPoint at) const;
    void placeAbbreviation();

    static QString emptyGroups();
    std::size_t setCount() const;
    QRect groupRect(int line, const QString& control) const;
    QString groupControl(int line, QPoint at) const;
    void paintGroup(QPainter& painter, int line, const QRect& area);
    void clickGroup(int line, QPoint at);
    QString describeGroup(int line, QPoint at) const;
    void placeSlotPicker();

    static QString emptyUsers();
    QRect userRect(int line, UserControl control) const;
    std::optional<UserControl> userControl(int line, QPoint at) const;
    void paintUser(QPainter& painter, int line, const QRect& area);
    void clickUser(int line, QPoint at);
    std::vector<EditorGrid::Cell> userCells(int line) const;
    QString describeUser(int line, QPoint at) const;
    void placeDisplayName();

    const Account* selectedAccount() const;
    QSize targetSize(const Account& target) const;
    QRect targetRect(std::size_t position) const;
    std::optional<std::size_t> targetAt(int line, QPoint at) const;
    void paintTargets(QPainter& painter, int line, const QRect& area);
    void toggleTarget(std::size_t position);

    // The place of a named control in its list's content, and that list; none when there is none.
    std::optional<std::pair<EditorGrid*, QRect>> find(const QString& name) const;

    // After a change of the working copy: the counters, the save button and the visible list.
    void changed();
    // After a change that may add or drop channels: the lists that show them.
    void reread();
    void showError(std::string text);
    // A refused or successful edit: the refusal's sentence, or the line emptied.
    void judge(ConfigurationEdit::Refusal refusal);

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

    // The channels of the working copy (`allGroups`), as of its last change.
    std::vector<std::string> channels_;
    std::unique_ptr<Looks> looks_;

    QLineEdit* groupName_ = nullptr;
    QLabel* channelCount_ = nullptr;
    QVBoxLayout* channelsSection_ = nullptr;
    EditorGrid* channelsGrid_ = nullptr;
    QLineEdit* abbreviation_ = nullptr;  // over the channel being given an abbreviation
    std::string abbreviationOf_;

    QLineEdit* setName_ = nullptr;
    QPushButton* addSet_ = nullptr;
    QLabel* setCount_ = nullptr;
    QVBoxLayout* groupsSection_ = nullptr;
    EditorGrid* groupsGrid_ = nullptr;
    QComboBox* slotPicker_ = nullptr;  // over the slot being chosen
    std::size_t pickedSet_ = 0;
    std::size_t pickedSlot_ = 0;
    std::string pickedSetName_;  // the group the picker was opened for, wherever it moves

    QLineEdit* userName_ = nullptr;
    QVBoxLayout* usersSection_ = nullptr;
    EditorGrid* usersGrid_ = nullptr;
    QLineEdit* displayName_ = nullptr;  // over the account whose display name is being typed
    std::string displayNameOf_;

    QComboBox* origin_ = nullptr;
    QVBoxLayout* directSection_ = nullptr;
    QCheckBox* receives_ = nullptr;
    QLabel* directCaption_ = nullptr;
    EditorGrid* directGrid_ = nullptr;
    std::vector<std::size_t> targets_;  // the accounts the switches stand for, in order
    std::vector<int> targetColumns_;    // the widths of the switches' columns
};

}  // namespace veltrano
