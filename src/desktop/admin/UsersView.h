#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/PasswordSheet.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace veltrano {

class RightsGrid;
class RoundedPanel;
class RightsHeadings;
class VeltranoModel;
class VisibleRows;
struct Account;

// The "Users" page: every account of the central's configuration in one table, each change one
// call of the model, which validates, stores and (with the central running) applies it live. The
// table follows the model's configuration; a display name being typed stays the user's until
// Return, and rows are updated in place so nobody's typing is interrupted. Only the rows in view
// exist as widgets, and each row paints its channel rights, so the largest configuration costs
// what a screenful does.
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

    VisibleRows& table() const { return *table_; }
    QPushButton& editButton() { return *edit_; }
    QLabel& countCaption() { return *count_; }
    QLabel& statusLine() { return *status_; }
    PasswordSheet* passwordSheet() const { return passwordSheet_; }
    QDialog* qrSheet() const { return qrSheet_; }

private:
    struct Row {
        std::string id;  // the account the row shows now: rows are reused as the table scrolls
        RoundedPanel* panel = nullptr;
        QLineEdit* name = nullptr;
        QCheckBox* enabled = nullptr;
        QCheckBox* admin = nullptr;
        QCheckBox* lockChannels = nullptr;
        QCheckBox* lockSettings = nullptr;
        QPushButton* password = nullptr;
        QPushButton* qr = nullptr;
        QPushButton* invitation = nullptr;
        RightsGrid* rights = nullptr;
    };

    QWidget* makeRow(QWidget* parent);
    void bindRow(QWidget* widget, int index);
    QWidget* makeHeader();
    QWidget* makeAccountCell(QWidget* parent);
    void bindAccountCell(QWidget* cell, int index);
    void refreshQrSheet();

    VeltranoModel& model_;
    std::map<std::string, std::string> names_;  // display names typed and not yet committed

    QPushButton* edit_ = nullptr;
    QLabel* missing_ = nullptr;
    QWidget* present_ = nullptr;
    VisibleRows* table_ = nullptr;
    RightsHeadings* headings_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* status_ = nullptr;
    // The shape the table shows: accounts in order, then the channels.
    std::vector<std::string> ids_;
    std::vector<std::string> channels_;
    std::map<QWidget*, Row> rows_;
    std::map<QWidget*, QLabel*> accountCells_;  // the account column's cell of a row, and its text
    // The keyboard's pill, shared by every row's rights so that it keeps its channel from row to row.
    std::shared_ptr<int> rightsCursor_ = std::make_shared<int>(0);
    QPointer<PasswordSheet> passwordSheet_;
    QPointer<QDialog> qrSheet_;
};

}  // namespace veltrano
