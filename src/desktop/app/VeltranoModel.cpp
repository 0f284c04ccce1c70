#include "app/VeltranoModel.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "app/ApplicationEnd.h"
#include "app/UserFolders.h"
#include "client/SavedAccess.h"
#include "relay/RelaySocket.h"
#include "protocol/VeltranoError.h"
#include "protocol/SystemErrorText.h"

namespace veltrano {

namespace {

constexpr std::uint64_t nanosecondsPerSecond = 1'000'000'000;

}  // namespace

VeltranoModel::VeltranoModel()
    : VeltranoModel(currentRole(), std::make_unique<Settings>(), Diagnostics::shared(), SavedAccess::invitationName,
                    Startup::ofProcess()) {}

VeltranoModel::VeltranoModel(AppRole role, std::unique_ptr<Settings> settings, Diagnostics& diagnostics,
                             std::string invitationItem)
    : VeltranoModel(role, std::move(settings), diagnostics, std::move(invitationItem), Startup{}) {}

VeltranoModel::VeltranoModel(AppRole role, std::unique_ptr<Settings> settings, Diagnostics& diagnostics,
                             std::string invitationItem, Startup startup)
    : role_(role), settings_(std::move(settings)), diagnostics_(diagnostics), invitationItem_(std::move(invitationItem)) {
    navigationTab_ = role_ == AppRole::server ? 1 : 0;

    clientReconnect_ = std::make_unique<AutomaticConnection>(nanosecondsPerSecond, scheduler_);
    serverReconnect_ = std::make_unique<AutomaticConnection>(nanosecondsPerSecond, scheduler_);
    relayReconnect_ = std::make_unique<AutomaticConnection>(nanosecondsPerSecond, scheduler_);
    hungAudio_ = std::make_shared<HungEngines>(onOwnerThread<>(this, [](VeltranoModel& model) { model.audioLetGo(); }));

    // Read straight into the fields: the observers are for changes the operator makes, not for
    // the values the store already holds.
    startCentralOnOpen_ = settings_->startCentralOnOpenValue();
    autoConnect_ = settings_->boolean(Settings::autoConnect, false);
    inputDeviceUID_ = settings_->text(Settings::inputDevice);
    outputDeviceUID_ = settings_->text(Settings::outputDevice);
    inputChannel_ = settings_->inputChannelValue();
    outputChannel_ = settings_->outputChannelValue();

    // What an earlier version kept is copied before the lists and texts it may hold are read.
    if (startup.olderSettingsFile) migrateOlderSettings(*startup.olderSettingsFile);

    readHardwareRoutes();
    controlToken_ = settings_->text(Settings::controlToken);
    if (!settings_->contains(Settings::controlToken) || settings_->text(Settings::controlToken).empty()) {
        controlToken_ = freshControlToken();
    }
    relayAddress_ = settings_->text(Settings::relayURL);
    if (const auto& failure = settings_->openingFailure()) {
        diagnostics_.record(*failure);
        status_ = *failure;
    }

    startShortcuts();

    keychainLimit_ = startup.keychainLimit;
    if (startup.restores) {
        // The window does not wait for the audio server: the list fills in when it comes. The
        // screen renderer and the device list's own mode read none.
        const auto& arguments = startup.arguments;
        const auto has = [&](const char* flag) { return std::find(arguments.begin(), arguments.end(), flag) != arguments.end(); };
        if (!has("--render-preview") && !has("--list-audio")) refreshDevices();
        restoreAutomaticConnections(startup.arguments);
    }
}

VeltranoModel::~VeltranoModel() {
    endSession();
    endRelayCalls();
    // A large file may take seconds to parse: its worker ends on a thread of its own, which the
    // process does not wait for either.
    if (configurationReads_) {
        std::thread([reads = std::move(configurationReads_)]() mutable {
            pthread_setname_np(pthread_self(), "veltrano.ldend");
            reads.reset();
        }).detach();
    }
    // Engines still stopping on threads of their own log nothing from here on.
    engineLog_->revoke();
}

AudioIO::Log VeltranoModel::engineLog() const {
    return [log = engineLog_](const std::string& line) { log->use([&](Diagnostics& diagnostics) { diagnostics.record(line); }); };
}

void VeltranoModel::refreshDevices() {
    if (readingDevices_) {
        devicesAgain_ = true;
        return;
    }
    readingDevices_ = true;
    devicesAgain_ = false;
    auto read = onOwnerThread<std::vector<AudioHardwareDevice>, std::string>(
        this, [](VeltranoModel& model, std::vector<AudioHardwareDevice> devices, std::string failure) {
            model.readingDevices_ = false;
            if (failure.empty()) {
                if (devices != model.devices_) model.setDevices(std::move(devices));
            } else {
                model.diagnostics_.record("Lista de interfaces: " + failure);
            }
            if (model.devicesAgain_) model.refreshDevices();
        });
    // On a thread of its own, which ends when the bounded read does; the model is reached only
    // through the queued answer.
    LingeringThreads::start("veltrano.devreq", [reader = deviceList, limit = sessionTiming.deviceListLimit, read] {
        try {
            read(AudioHardware::listWithin(reader, limit), {});
        } catch (const std::exception& failure) {
            read({}, failure.what());
        }
    });
}

std::string VeltranoModel::freshControlToken() {
    const auto text = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); };
    return text() + text();
}

std::string VeltranoModel::describe(const std::exception& failure) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        return "Não foi possível gravar o arquivo: " + systemErrorText(system->code()) + ".";
    }
    // The only peer whose messages the model reads or writes is the central of its session.
    if (const auto* coding = dynamic_cast<const MessageCodingError*>(&failure)) {
        return coding->step == MessageCodingError::Step::decoding ? unreadableMessageText : unwritableMessageText;
    }
    // The one text that reaches the model with the JSON parser's own error: a relay's first answer.
    if (dynamic_cast<const nlohmann::json::exception*>(&failure)) return relayAnswerText;
    return failure.what();
}

bool VeltranoModel::saveSettings(StatusSetter show) {
    const auto failure = settings_->sync();
    if (failure) return saveFailed(show, *failure);
    // This save wrote what the failed ones held too: their failure is no longer true anywhere.
    for (const auto& [line, text] : storeFailures_) {
        if (shownIn(line) == text) (this->*line)({});
    }
    storeFailures_.clear();
    return true;
}

bool VeltranoModel::saveFailed(StatusSetter show, const std::string& failure) {
    // A slider saves at every step: the log takes a failure once, not once per step, until a save
    // works again or the failure changes.
    auto given = std::find_if(storeFailures_.begin(), storeFailures_.end(), [&](const auto& entry) { return entry.first == show; });
    if (given == storeFailures_.end()) given = storeFailures_.insert(storeFailures_.end(), {show, std::string()});
    if (given->second != failure) diagnostics_.record(failure);
    given->second = failure;
    (this->*show)(failure);
    return false;
}

const std::string& VeltranoModel::shownIn(StatusSetter line) const {
    static const std::string none;
    if (line == &VeltranoModel::setStatus) return status_;
    if (line == &VeltranoModel::setStartupStatus) return startupStatus_;
    if (line == &VeltranoModel::setLevelsStatus) return levelsStatus_;
    if (line == &VeltranoModel::setSettingsStatus) return settingsStatus_;
    if (line == &VeltranoModel::setHardwareStatus) return hardwareStatus_;
    if (line == &VeltranoModel::setInternetStatus) return internetStatus_;
    if (line == &VeltranoModel::setCentralStatus) return centralStatus_;
    return none;
}

bool VeltranoModel::saveClientAudio() {
    settings_->setText(Settings::inputDevice, inputDeviceUID_);
    settings_->setText(Settings::outputDevice, outputDeviceUID_);
    settings_->setInteger(Settings::inputChannel, inputChannel_);
    settings_->setInteger(Settings::outputChannel, outputChannel_);
    return saveSettings(&VeltranoModel::setStatus);
}

void VeltranoModel::saveCurrentSettings() {
    if (role_ == AppRole::client) {
        const bool audioSaved = saveClientAudio();
        const bool shortcutsSaved = saveShortcuts();
        const auto finish = [this, audioSaved, shortcutsSaved] {
            if (!audioSaved || !shortcutsSaved) {
                // Shown where the operator saved, also when only the shortcuts failed.
                if (audioSaved) setStatus(settingsStatus_);
                return;
            }
            setStatus("Preferências e acesso salvos neste computador.");
        };
        if (!invitation_) {
            finish();
            return;
        }
        // The access goes to the keychain even when the settings file refused the rest.
        std::string data;
        try {
            data = nlohmann::json(*invitation_).dump();
        } catch (const std::exception& failure) {
            setStatus(describe(failure));
            return;
        }
        keychainWrite_.renew();
        keepInKeychain(SavedAccess::service(), invitationItem_, data, SavedAccess::DataForm::bytes,
                       [this, finish](std::optional<SavedAccessError> refusal) {
                           if (refusal) keychainRefused(*refusal);
                           else finish();
                       });
        return;
    }

    if (!configuration_) return;
    const auto destination = saveFile ? saveFile(configurationFileName, FileKind::central) : std::nullopt;
    if (!destination) return;
    try {
        save(*configuration_, *destination);
        rememberCentral(*configuration_);
        setCentralStatus("Configuração salva.");
    } catch (const std::exception& failure) {
        setCentralStatus(describe(failure));
    }
}

void VeltranoModel::exportDiagnostics() {
    const auto destination = saveFile ? saveFile(Diagnostics::exportName, FileKind::diagnostic) : std::nullopt;
    if (!destination) return;
    try {
        diagnostics_.exportTo(*destination);
        setSettingsStatus("Diagnóstico exportado.");
    } catch (const std::exception& failure) {
        setSettingsStatus(describe(failure));
    }
}

void VeltranoModel::appendEvent(const std::string& line) {
    diagnostics_.record(line);
    auto kept = events_;
    kept.push_back(line);
    if (kept.size() > eventsKept) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(eventsKept));
    setEvents(std::move(kept));
}

std::filesystem::path VeltranoModel::rememberedCentralPath() {
    const auto data = userDataFolder();
    if (!data) return {};
    return *data / "TOLV VELTRANO Servidor" / "central-auto.json";
}

void VeltranoModel::rememberCentral(const CentralConfiguration& configuration) {
    const auto path = rememberedCentralPath();
    if (path.empty()) throw std::runtime_error("Não há pasta de dados deste usuário para guardar a central.");
    makePrivateFolder(path.parent_path());
    save(configuration, path);
}

void VeltranoModel::save(const CentralConfiguration& configuration, const std::filesystem::path& path) {
    saveConfiguration(configuration, path);
}

void VeltranoModel::save(const Invitation& invitation, const std::filesystem::path& path) {
    saveInvitation(invitation, path);
}

void VeltranoModel::autoConnectObserver() {
    settings_->setBoolean(Settings::autoConnect, autoConnect_);
    saveSettings(&VeltranoModel::setStartupStatus);
    clientReconnect_->setEnabled(autoConnect_);
    serverReconnect_->setEnabled(autoConnect_ || startCentralOnOpen_);
    // Turning the switch on again is the operator's change: the keychain may ask once more. Setting
    // it on while it is on (start at login does) is none.
    if (!autoConnect_) keychainOffered_.reset();
    if (invitation_) offerToKeychain(*invitation_);
}

void VeltranoModel::offerToKeychain(const Invitation& invitation) {
    if (!autoConnect_ || role_ == AppRole::server || keychainOffered_ == invitation) return;
    // Marked before the call: the keychain answers on a later turn of the loop, and a join started
    // meanwhile must not ask again.
    keychainOffered_ = invitation;
    std::string data;
    try {
        data = nlohmann::json(invitation).dump();
    } catch (const std::exception& failure) {
        setStatus(describe(failure));
        return;
    }
    const QUuid token = keychainWrite_.renew();
    keepInKeychain(SavedAccess::service(), invitationItem_, data, SavedAccess::DataForm::bytes,
                   [this, token](std::optional<SavedAccessError> refusal) {
                       // Automatic connection rests on the saved invitation: say so rather than let
                       // the operator believe the next start will join by itself. The switch stays on.
                       if (refusal && keychainWrite_.isCurrent(token)) keychainRefused(*refusal);
                   });
}

void VeltranoModel::keepInKeychain(const std::string& service, const std::string& account, const std::string& data,
                                   SavedAccess::DataForm form, std::function<void(std::optional<SavedAccessError>)> done) {
    ++keychainCalls_;
    SavedAccess::saveLater(service, account, data, form, keychainLimit_, *this,
                           [this, done = std::move(done)](std::optional<SavedAccessError> refusal) {
                               --keychainCalls_;
                               done(std::move(refusal));
                           });
}

void VeltranoModel::keychainRefused(const SavedAccessError& refusal) {
    if (!refusal.detail.empty()) diagnostics_.record(std::string(refusal.what()) + " (" + refusal.detail + ")");
    setStatus(refusal.what());
}

void VeltranoModel::startCentralOnOpenObserver() {
    settings_->setBoolean(Settings::startCentralOnOpen, startCentralOnOpen_);
    saveSettings(&VeltranoModel::setStartupStatus);
    serverReconnect_->setEnabled(autoConnect_ || startCentralOnOpen_);
}

}  // namespace veltrano
