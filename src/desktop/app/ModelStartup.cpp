// The model's start: the one-time copy of an earlier version's settings, the automatic connections
// restored once the model is complete, the reconnect policies' actions, and start at login.

#include "app/VeltranoModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

#include "app/LoginItem.h"
#include "app/UserFolders.h"

namespace veltrano {

namespace {

bool hasArgument(const std::vector<std::string>& arguments, const char* wanted) {
    return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

std::vector<std::string> processArguments() {
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());
    return arguments;
}

}  // namespace

VeltranoModel::Startup VeltranoModel::Startup::ofProcess() {
    return Startup{VeltranoModel::olderSettingsFile(), processArguments(), true};
}

QString VeltranoModel::olderSettingsFile() {
    const auto folder = userConfigFolder();
    if (!folder) return {};
    return QString::fromStdString(folder->string()) + "/" + QString::fromUtf8(olderSettingsName) + ".conf";
}

void VeltranoModel::migrateOlderSettings(const QString& olderFile) {
    if (settings_->boolean(Settings::migration, false)) return;
    const QSettings older(olderFile, QSettings::IniFormat);
    if (older.status() == QSettings::NoError) {
        const std::vector<const char*> keys = role_ == AppRole::server
                                                  ? std::vector<const char*>{Settings::hardware, Settings::relayURL}
                                                  : std::vector<const char*>{Settings::shortcuts, Settings::controlPort};
        for (const char* key : keys) {
            // What this version already holds was chosen since: the older value never replaces it.
            if (settings_->contains(key)) continue;
            const QString name = QString::fromUtf8(key);
            if (older.contains(name)) settings_->store().setValue(name, older.value(name));
        }
    }
    // Also when the older store could not be read: the copy is tried once only.
    settings_->setBoolean(Settings::migration, true);
    saveSettings(&VeltranoModel::setStatus);
}

void VeltranoModel::restoreAutomaticConnections(const std::vector<std::string>& arguments) {
    // The screen renderer's and the device list's processes must reach no central and no relay.
    if (hasArgument(arguments, "--render-preview") || hasArgument(arguments, "--list-audio")) return;

    clientReconnect_->setEnabled(autoConnect_);
    serverReconnect_->setEnabled(autoConnect_ || startCentralOnOpen_);
    relayReconnect_->setEnabled(true);

    QPointer<VeltranoModel> weak(this);
    clientReconnect_->connect = [weak] {
        if (weak) weak->startJoin(true);
    };
    clientReconnect_->waiting = [weak](int seconds) {
        if (weak) weak->showSessionRetry(seconds);
    };
    serverReconnect_->connect = [weak] {
        if (weak) weak->toggleCentral();
    };
    relayReconnect_->connect = [weak] {
        if (weak) weak->toggleInternet();
    };
    relayReconnect_->waiting = [weak](int seconds) {
        if (weak) weak->showRelayRetry(seconds);
    };

    if (role_ != AppRole::server) {
        readSavedInvitation();
        if (role_ == AppRole::client) return;
    }

    showStartAtLogin(LoginItem::forRole(role_).status() == LoginItem::Status::enabled);

    CentralConfiguration remembered;
    const auto rememberedPath = rememberedCentralPath();
    // Only from a folder of this user: a configuration laid out by someone else would start a
    // central with their accounts.
    if (rememberedPath.empty() || !isOwnFolder(rememberedPath.parent_path())) return;
    try {
        remembered = veltrano::loadConfiguration(rememberedPath);
    } catch (const std::exception&) {
        return;  // nothing remembered, or nothing usable: the central waits for its operator
    }
    setInvitationUser(remembered.accounts.empty() ? std::string() : remembered.accounts.front().id);
    setInvitationPort(std::to_string(remembered.port));
    setConfiguration(std::move(remembered));
    // Validated by the start itself, which reports a configuration it refuses.
    if (autoConnect_ || startCentralOnOpen_) toggleCentral();
}

void VeltranoModel::readSavedInvitation() {
    // The window is up meanwhile: a locked keyring answers only once its unlock prompt is answered.
    const QUuid token = keychainRead_.renew();
    readingKeychain_ = true;
    // A failure shown already (the settings store's) stays.
    if (status_ == initialStatusText) setStatus(keychainWaitingText);
    SavedAccess::readLater(SavedAccess::service(), invitationItem_, keychainLimit_, *this,
                           [this, token](SavedAccess::ReadAnswer answer) {
                               if (keychainRead_.isCurrent(token)) savedInvitationRead(std::move(answer));
                           });
}

void VeltranoModel::savedInvitationRead(SavedAccess::ReadAnswer answer) {
    dropSavedInvitationRead();
    if (answer.failure) {
        if (!answer.failure->detail.empty()) diagnostics_.record(std::string(answer.failure->what()) + " (" + answer.failure->detail + ")");
        setStatus(savedInvitationUnreadText + answer.failure->reason + ".");
        return;
    }
    std::optional<Invitation> saved;
    if (const auto json = answer.data ? SavedAccess::parsed(*answer.data) : std::nullopt) {
        try {
            saved = json->get<Invitation>();
        } catch (const nlohmann::json::exception&) {
        }
    }
    // Nothing saved, or nothing usable: as on a first start.
    if (status_ == keychainWaitingText) setStatus(initialStatusText);
    // An invitation the operator gave meanwhile stands.
    if (!saved || invitation_) return;
    const std::string host = saved->host;
    const std::string port = std::to_string(saved->port);
    keychainOffered_ = saved;  // already there
    setInvitation(std::move(saved));
    setHost(host);
    setConnectionPort(port);
    if (autoConnect_) startJoin(true);
}

void VeltranoModel::dropSavedInvitationRead() {
    keychainRead_.renew();
    readingKeychain_ = false;
}

void VeltranoModel::showStartAtLogin(bool value) {
    Q_ASSERT(QThread::currentThread() == thread());
    startAtLogin_ = value;
    Q_EMIT startAtLoginChanged();
}

void VeltranoModel::setStartAtLogin(bool enabled) {
    if (role_ == AppRole::client) return;
    QMetaObject::invokeMethod(this, [this, enabled] { changeStartAtLogin(enabled); }, Qt::QueuedConnection);
}

void VeltranoModel::changeStartAtLogin(bool enabled) {
    LoginItem item = LoginItem::forRole(role_);
    try {
        if (enabled) {
            item.enable();
            // Opened at login, the central must also start by itself.
            setAutoConnect(true);
        } else {
            item.disable();
        }
    } catch (const std::exception& failure) {
        setStartupStatus(failure.what());
        showStartAtLogin(item.status() == LoginItem::Status::enabled);
        return;
    }
    const LoginItem::Status status = item.status();
    showStartAtLogin(status == LoginItem::Status::enabled);
    setStartupStatus(status == LoginItem::Status::requiresApproval ? startupApprovalText
                     : startAtLogin_                                ? startupEnabledText
                                                                    : startupDisabledText);
}

}  // namespace veltrano
