#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "admin/PasswordSheet.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace veltrano {

class VeltranoModel;
struct Account;

// The "Users" page: every account of the central's configuration in one table, each change one
// call of the model, which validates, stores and (with the central running) applies it live. The
// table follows the model's configuration; a display name being typed stays the user's until
// Return, and rows are updated in place so nobody's typing is interrupted.
class UsersView : public QWidget {
public:
    explicit UsersView(VeltranoModel& model, QWidget* parent = nullptr);
    ~UsersView() override;

    // Reads the model again (normally on its change signals).
    void refresh();

    // Return in a display-name field: the pending text, trimmed, saved (empty removes the name).
    void commitName(const std::string& id);
    const std::map<std::string, std::string>& pendingNames() const { return names_; }
    // The password button of a row: opens the password sheet for that account.
    void openPassword(const std::string& id);

    QWidget* table() const { return table_; }
    QPushButton& editButton() { return *edit_; }
    QLabel& countCaption() { return *count_; }
    QLabel& statusLine() { return *status_; }
    PasswordSheet* passwordSheet() const { return passwordSheet_; }
    QDialog* qrSheet() const { return qrSheet_; }

private:
    struct Row {
        QWidget* widget = nullptr;
        QLineEdit* name = nullptr;
        QCheckBox* enabled = nullptr;
        QCheckBox* admin = nullptr;
        QCheckBox* lockChannels = nullptr;
        QCheckBox* lockSettings = nullptr;
        QPushButton* password = nullptr;
        QPushButton* qr = nullptr;
        QPushButton* invitation = nullptr;
        std::map<std::string, std::pair<QPushButton*, QPushButton*>> rights;  // channel -> talk, listen
    };

    void rebuildTable();
    void buildRow(const Account& account, int position);
    void updateRow(Row& row, const Account& account);
    void refreshQrSheet();

    VeltranoModel& model_;
    std::map<std::string, std::string> names_;  // display names typed and not yet committed

    QPushButton* edit_ = nullptr;
    QLabel* missing_ = nullptr;
    QWidget* present_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* table_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* status_ = nullptr;
    // The shape the table was built for: accounts in order, then the channels.
    std::vector<std::string> builtIds_;
    std::vector<std::string> builtChannels_;
    std::map<std::string, std::string> builtHeadings_;
    std::map<std::string, Row> rowsById_;
    QPointer<PasswordSheet> passwordSheet_;
    QPointer<QDialog> qrSheet_;
};

}  // namespace veltrano
