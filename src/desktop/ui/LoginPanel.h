#pragma once

#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "client/LocalCentrals.h"
#include "protocol/Invitation.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace veltrano {

class SymbolView;

// The password sign-in form: a central found on the local network (or typed), or the internet
// relay address the organisation gave out, then user name and password. "Entrar" turns them into a
// password-login invitation (PasswordLogin::invitation, off the main thread) and hands it to
// `onConnect`. Everything typed except the password is kept in the settings store it is given.
class LoginPanel : public QWidget {
public:
    static constexpr const char* modeKey = "login.mode.v07";
    static constexpr const char* userKey = "login.user.v07";
    static constexpr const char* localHostKey = "login.local.host.v07";
    static constexpr const char* localPortKey = "login.local.port.v07";
    static constexpr const char* internetHostKey = "login.internet.host.v07";
    static constexpr const char* internetPortKey = "login.internet.port.v07";

    static constexpr const char* addressMessage = "Informe o endereço e uma porta válida.";
    static constexpr const char* failurePrefix = "Não foi possível preparar o acesso: ";

    using OnConnect = std::function<void(const Invitation&)>;
    // How an invitation is made (PasswordLogin::invitation unless replaced by tests).
    using InvitationMaker = std::function<std::future<Invitation>(std::string user, std::string password,
                                                                   std::string host, std::uint16_t port, bool internet)>;

    LoginPanel(QSettings& store, OnConnect onConnect, QWidget* parent = nullptr);
    ~LoginPanel() override;

    InvitationMaker makeInvitation;

    // The sign-in action ("Entrar", Return in the password field).
    void connectNow();
    // "Cancelar": the running sign-in is dropped, its late result ignored.
    void cancel();
    // Why the central did not let the last sign-in in (the model's words), shown where the form's
    // own messages are, just above "Entrar"; cleared like them.
    void showFailure(const std::string& text);

    // The port text as the form accepts it: decimal digits with an optional leading plus sign, 1 to
    // 65535; nothing otherwise.
    static std::optional<std::uint16_t> portFrom(const std::string& text);

    LocalCentrals& discovery() { return discovery_; }
    const std::string& mode() const { return mode_; }
    bool busy() const { return busy_; }
    bool settingsExpanded() const { return settingsOpen_; }
    const std::string& error() const { return error_; }
    const std::string& selected() const { return selected_; }

    // A discovered list as the discovery publishes it: exactly one central is chosen at once while
    // the address fields are empty or hold a central taken from the list; a typed address stays.
    void entriesPublished(const std::vector<LocalCentrals::Entry>& entries);
    void setMode(const std::string& mode);
    void choose(const std::string& id);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void refresh();
    void store(const char* key, const std::string& value);
    void setSettingsOpen(bool open);
    void poll();
    void dropAttempt();
    // The central's id, host and port into the choice and the address fields (and the store).
    void take(const LocalCentrals::Entry& entry);

    QSettings& store_;
    OnConnect onConnect_;
    LocalCentrals discovery_;

    std::string mode_;
    std::string localHost_;
    std::string localPort_;
    std::string internetHost_;
    std::string internetPort_;
    std::string user_;
    std::string selected_;
    std::vector<LocalCentrals::Entry> entries_;
    // The address fields hold what a choice from the list put there, not typed since.
    bool fieldsFromList_ = false;
    bool settingsOpen_ = false;
    bool busy_ = false;
    std::string error_;
    std::optional<std::future<Invitation>> attempt_;
    QTimer attemptPoll_;

    QPushButton* localButton_ = nullptr;
    QPushButton* internetButton_ = nullptr;
    QComboBox* picker_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLineEdit* userField_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QPushButton* settingsToggle_ = nullptr;
    QWidget* settingsBox_ = nullptr;
    QWidget* localSettings_ = nullptr;
    QWidget* internetSettings_ = nullptr;
    QLineEdit* localHostField_ = nullptr;
    QLineEdit* localPortField_ = nullptr;
    QLineEdit* internetHostField_ = nullptr;
    QLineEdit* internetPortField_ = nullptr;
    QLabel* errorText_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* enterButton_ = nullptr;
};

}  // namespace veltrano
