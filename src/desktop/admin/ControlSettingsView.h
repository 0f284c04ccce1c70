#pragma once

#include <QUuid>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "admin/AdminPage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace veltrano {

class ModelWatch;
class VeltranoModel;
struct ShortcutBinding;

// One row of the shortcut list: the talk target, the channel or user, the record button and the
// delete button. The row edits its binding in the model's list in place.
class ShortcutRow : public QWidget {
public:
    ShortcutRow(VeltranoModel& model, QUuid id, QWidget* parent);

    void refresh(const ShortcutBinding& binding);
    QUuid id() const { return id_; }
    QComboBox& targetPicker() { return *target_; }
    QComboBox& namePicker() { return *namePicker_; }
    QLineEdit& nameField() { return *nameField_; }
    QPushButton& recordButton() { return *record_; }
    QPushButton& removeButton() { return *remove_; }

    // The names a "group" or "user" row offers: the channels this user may talk on, sorted, or the
    // users it may talk to directly, in their order.
    static std::vector<std::string> choices(const VeltranoModel& model, const std::string& target);
    // The options of the name picker: "Escolha", each choice by its shown name, and a stored name
    // that is not offered followed by " (não encontrado)".
    static admin::Options nameOptions(const VeltranoModel& model, const std::vector<std::string>& choices,
                                      const std::string& name);
    // The record button's title.
    static std::string recordTitle(const ShortcutBinding& binding, bool recording);

private:
    void edit(const std::function<void(ShortcutBinding&)>& change);

    VeltranoModel& model_;
    QUuid id_;
    QComboBox* target_;
    QComboBox* namePicker_;
    QLineEdit* nameField_;
    QPushButton* record_;
    QPushButton* remove_;
};

// The "Controles" tab: the keyboard shortcuts, the local HTTP control endpoint (port, other
// computers, token, switch) and the export of the diagnostic log. It keeps nothing of its own.
class ControlSettingsView : public QWidget {
public:
    explicit ControlSettingsView(VeltranoModel& model, QWidget* parent = nullptr);

    void refresh();
    ModelWatch& watch() { return *watch_; }

    std::vector<ShortcutRow*> rows() const { return rows_; }
    QPushButton& addButton() { return *add_; }
    QPushButton& saveButton() { return *save_; }
    QWidget& endpointRow() { return *endpoint_; }
    QLineEdit& portField() { return *port_; }
    QCheckBox& allowLANToggle() { return *allowLAN_; }
    QPushButton& controlSwitch() { return *switch_; }
    QLineEdit& tokenField() { return *token_; }
    QPushButton& copyTokenButton() { return *copyToken_; }
    QPushButton& exportButton() { return *export_; }
    QLabel& settingsStatus() { return *status_; }

private:
    void syncRows();

    VeltranoModel& model_;
    ModelWatch* watch_ = nullptr;
    QVBoxLayout* rowList_ = nullptr;
    std::vector<ShortcutRow*> rows_;
    QPushButton* add_ = nullptr;
    QPushButton* save_ = nullptr;
    QWidget* endpoint_ = nullptr;
    QLineEdit* port_ = nullptr;
    QCheckBox* allowLAN_ = nullptr;
    QPushButton* switch_ = nullptr;
    QLineEdit* token_ = nullptr;
    QPushButton* copyToken_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace veltrano
