#pragma once

#include <QColor>
#include <QGroupBox>
#include <QScrollArea>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Tally.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace veltrano {

class ModelWatch;
class StatusDot;
class VeltranoModel;
class VisibleRows;
struct Account;

// The "Tally" tab of a central: the mixer whose tally the central reads (kind, address, port), the
// reader's status and every input's state, and per user the mixer input that lights the screen and
// the "Talent" flag. Only the three mixer fields are the page's own, loaded each time it is shown
// and handed to the model by "Aplicar"; every per-user change is one model call.
class TallyView : public QWidget {
public:
    static constexpr int highestInput = 40;

    explicit TallyView(VeltranoModel& model, QWidget* parent = nullptr);

    // The configured mixer into the three fields; unapplied edits are dropped.
    void load();
    // The edited mixer to the model: none for "Desligado".
    void apply();
    void refresh();
    ModelWatch& watch() { return *watch_; }

    // The port as typed: decimal digits after an optional sign, 1 to 65535. Anything else (blank,
    // letters, a leading blank, beyond 65535, and 0, which no mixer listens on) is no port, so
    // the reader takes the kind's default.
    static std::optional<std::uint16_t> portFrom(const std::string& text);
    // The settings "Aplicar" sends for the fields.
    static std::optional<TallySettings> settingsFrom(std::optional<TallySettings::Kind> kind, const std::string& address,
                                                     const std::string& port);
    // The colour of a user's dot: clear without an input, else red on program, green on preview,
    // gray at 40 % otherwise.
    static QColor color(const Account& account, const std::map<int, TallyState>& states);
    // A chip's fill: red, green, gray at 25 %.
    static QColor chipColor(TallyState state);
    // The note under the fields for the kind ("" for none).
    static std::string note(std::optional<TallySettings::Kind> kind, const std::string& port);

    std::optional<TallySettings::Kind> kind() const { return kind_; }
    const std::string& address() const { return address_; }
    const std::string& port() const { return port_; }
    QComboBox& kindPicker() { return *kindPicker_; }
    QLineEdit& addressField() { return *addressField_; }
    QLineEdit& portField() { return *portField_; }
    QPushButton& applyButton() { return *apply_; }
    QLabel& noteText() { return *note_; }
    StatusDot& statusDot() { return *statusDot_; }
    QLabel& statusText() { return *status_; }
    QWidget& chips() { return *chipArea_; }
    QWidget& usersBox() { return *users_; }
    QLabel& noConfiguration() { return *noConfiguration_; }
    // Per account in view, in stored order: the dot, the input picker and the talent toggle. Only
    // the users the list shows have rows, and a row scrolled out of view is reused for another.
    struct UserRow {
        std::string id;
        StatusDot* dot;
        QLabel* name;
        QComboBox* input;
        QCheckBox* talent;
    };
    std::vector<UserRow> userRows() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshFields();
    void refreshChips();
    void refreshUsers();
    QWidget* makeUser(QWidget* parent);
    void bindUser(QWidget* widget, int index);

    VeltranoModel& model_;
    ModelWatch* watch_ = nullptr;
    std::optional<TallySettings::Kind> kind_;
    std::string address_;
    std::string port_;

    QComboBox* kindPicker_ = nullptr;
    QLineEdit* addressField_ = nullptr;
    QLineEdit* portField_ = nullptr;
    QPushButton* apply_ = nullptr;
    QLabel* note_ = nullptr;
    StatusDot* statusDot_ = nullptr;
    QLabel* status_ = nullptr;
    QScrollArea* chipArea_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    std::map<int, TallyState> shownChips_;
    QGroupBox* users_ = nullptr;
    VisibleRows* userList_ = nullptr;
    std::map<QWidget*, UserRow> rows_;
    std::vector<std::string> shownIds_;
    QLabel* noConfiguration_ = nullptr;
};

}  // namespace veltrano
