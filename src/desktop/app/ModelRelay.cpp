// The model's control of the internet relay: when a relay host runs for the central, what the
// operator reads about it, and the administrator key in the keychain.

#include "app/VeltranoModel.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "protocol/HandOffMark.h"
#include "protocol/TextRules.h"
#include "protocol/VeltranoError.h"
#include "relay/RelayAddress.h"
#include "relay/RelaySocket.h"

namespace veltrano {

namespace {

// A start, a stale start's own stop and the stop of the host before it may wait at the same time;
// a start waits at most for the relay's open and first-frame limits.
constexpr int mostRelayCalls = 8;

std::string reasonOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const nlohmann::json::exception&) {
        return relayAnswerText;  // the relay answered with something that is not JSON
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return relayAnswerText;
    }
}

bool keyRefused(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RelayRefusal&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::optional<VeltranoModel::RelayedCentral> VeltranoModel::relayedCentral() const {
    if (!centralRunning_ || !configuration_) return std::nullopt;
    RelayedCentral central;
    central.port = configuration_->port;
    if (configuration_->passwordSalt) {
        central.loginInfo =
            PasswordLogin::Info{configuration_->name.value_or("Veltrano"), *configuration_->passwordSalt, configuration_->port};
    }
    return central;
}

void VeltranoModel::toggleInternet() {
    if (role_ == AppRole::client) return;
    if (internetRunning_) {
        stopInternet(false);
        return;
    }
    if (!relayedCentral() || internetBusy_) return;
    try {
        relayURL(relayAddress_);
    } catch (const std::exception& refusal) {
        setInternetStatus(refusal.what());
        return;
    }
    if (!usableRelayToken(relayHostToken_)) {
        setInternetStatus(relayHostToken_.empty() ? relayKeyMissingText : relayKeyUnusableText);
        return;
    }
    // A start is under way from the keychain's write on: the toggle waits for it, and a stop (or a
    // start after the stop) drops what the keychain then answers.
    setInternetBusy(true);
    const QUuid write = internetGeneration_.renew();
    keepInKeychain(RelayCredentials::service, relayCredentialAccount_, relayHostToken_, SavedAccess::DataForm::text,
                   [this, write](std::optional<SavedAccessError> refusal) {
                       if (!internetGeneration_.isCurrent(write)) return;
                       if (refusal) {
                           setInternetBusy(false);
                           setInternetStatus(RelayCredentials::refusedText(*refusal));
                           return;
                       }
                       commitInternetStart();
                   });
}

void VeltranoModel::commitInternetStart() {
    // The keychain answers on a later turn of the loop: the central may have stopped meanwhile.
    const auto central = relayedCentral();
    if (!central || internetRunning_) {
        setInternetBusy(false);
        return;
    }

    relayReconnect_->begin();
    settings_->setBoolean(Settings::relayWanted, true);
    settings_->setText(Settings::relayURL, relayAddress_);
    saveSettings(&VeltranoModel::setInternetStatus);
    setInternetBusy(true);
    const QUuid generation = internetGeneration_.renew();
    auto host = std::make_shared<RelayHost>(relayHostTiming_);
    relayHost_ = host;
    QMetaObject::invokeMethod(
        this, [this, host, central = *central, generation] { startRelay(host, central, generation); },
        Qt::QueuedConnection);
}

void VeltranoModel::startRelay(std::shared_ptr<RelayHost> host, RelayedCentral central, QUuid generation) {
    // The address and key as they are now: the operator may have edited them since the toggle.
    const std::string address = relayAddress_;
    const std::string token = relayHostToken_;
    auto onFailure = onOwnerThread<std::string>(
        this, [generation](VeltranoModel& model, std::string message) { model.relayLost(generation, message); });
    auto finished = onOwnerThread<std::exception_ptr>(this, [host, generation](VeltranoModel& model, std::exception_ptr failure) {
        if (!failure) return model.relayStarted(host, generation);
        // The status says what happened in our words; support finds the library's own here.
        const std::string detail = libraryDetail(failure);
        if (!detail.empty() && model.internetGeneration_.isCurrent(generation)) {
            model.diagnostics_.record(relayStartFailedText + reasonOf(failure) + " Detalhe: " + detail);
        }
        model.relayStartFailed(host, generation, reasonOf(failure), keyRefused(failure));
    });
    callRelay([host, address, token, central, onFailure, finished] {
        std::exception_ptr failure;
        try {
            host->start(address, token, central.port, central.loginInfo, onFailure);
        } catch (...) {
            failure = std::current_exception();
        }
        finished(failure);
    });
}

void VeltranoModel::relayStarted(std::shared_ptr<RelayHost> host, QUuid generation) {
    if (internetGeneration_.isCurrent(generation) && centralRunning_) {
        relayKeyRefused_ = false;
        setInternetRunning(true);
        setRemoteInvitations(true);
        relayReconnect_->succeeded();
        settings_->setText(Settings::relayURL, relayAddress_);
        if (saveSettings(&VeltranoModel::setInternetStatus)) setInternetStatus(relayRunningText);
        setInternetBusy(false);
        return;
    }
    // Stopped, restarted or left without its central while registering: this host must not serve.
    auto stopped = onOwnerThread<>(this, [generation](VeltranoModel& model) {
        if (model.internetGeneration_.isCurrent(generation)) model.setInternetBusy(false);
    });
    callRelay([host, stopped] {
        host->stop();
        stopped();
    });
}

void VeltranoModel::relayStartFailed(std::shared_ptr<RelayHost> host, QUuid generation, const std::string& reason,
                                     bool keyRefused) {
    if (!internetGeneration_.isCurrent(generation)) return;
    setInternetStatus(relayStartFailedText + reason);
    auto stopped = onOwnerThread<>(this, [generation, keyRefused](VeltranoModel& model) {
        // A stop, and perhaps a new start, that came while this host was stopping own the relay
        // now: leave their host and their retries alone.
        if (!model.internetGeneration_.isCurrent(generation)) return;
        model.relayHost_.reset();
        model.relayKeyRefused_ = keyRefused;
        model.relayReconnect_->failed();
        model.setInternetBusy(false);
    });
    callRelay([host, stopped] {
        host->stop();
        stopped();
    });
}

void VeltranoModel::relayLost(QUuid generation, const std::string& message) {
    if (!internetGeneration_.isCurrent(generation)) return;
    stopInternet(true);
    setInternetStatus(message);
    relayReconnect_->failed();
    diagnostics_.record(message);
}

void VeltranoModel::stopInternet(bool retry) {
    if (!retry) {
        relayReconnect_->stop();
        settings_->setBoolean(Settings::relayWanted, false);
        saveSettings(&VeltranoModel::setInternetStatus);
    }
    internetGeneration_.renew();
    relayKeyRefused_ = false;
    const std::shared_ptr<RelayHost> host = std::exchange(relayHost_, nullptr);
    setInternetRunning(false);
    setInternetBusy(false);
    setRemoteInvitations(false);
    setInternetStatus(relayStoppedText);
    if (host) callRelay([host] { host->stop(); });
}

void VeltranoModel::showRelayRetry(int seconds) {
    const std::string said = relayKeyRefused_ ? relayKeyRefusedWaitingText : relayWaitingText;
    setInternetStatus(said + "Nova tentativa em " + std::to_string(seconds) + " s\u2026");
}

void VeltranoModel::generateRelayCredential() {
    if (role_ == AppRole::client) return;
    // The same form as the control token: two fresh UUIDs in upper case, 72 characters.
    setRelayHostToken(freshControlToken());
    setInternetStatus(relayKeyCreatedText);
}

void VeltranoModel::loadRelayCredential() { loadRelayCredential(nullptr); }

void VeltranoModel::loadRelayCredential(std::function<void()> then) {
    if (role_ == AppRole::client) return;
    setInternetStatus(relayKeyWaitingText);
    ++keychainCalls_;
    SavedAccess::readLater(RelayCredentials::service, relayCredentialAccount_, keychainLimit_, *this,
                           [this, then = std::move(then)](SavedAccess::ReadAnswer answer) {
                               --keychainCalls_;
                               if (answer.failure) {
                                   setInternetStatus(answer.failure->what());
                                   return;
                               }
                               setRelayHostToken(RelayCredentials::keyOf(answer.data).value_or(""));
                               setInternetStatus(relayHostToken_.empty() ? relayNoSavedKeyText : relayKeyLoadedText);
                               if (then) then();
                           });
}

void VeltranoModel::callRelay(std::function<void()> call) {
    if (relayCalls_.maxThreadCount() != mostRelayCalls) relayCalls_.setMaxThreadCount(mostRelayCalls);
    // The pool's own queue and its wait for the calls are unseen by the thread checker.
    relayCalls_.start(handedOff([this, call = std::move(call)] {
        call();
        handOff(&relayCalls_);
    }));
}

void VeltranoModel::endRelayCalls() {
    // A start still waiting for the relay returns as soon as its host is stopped.
    if (auto host = std::move(relayHost_)) host->stop();
    relayCalls_.waitForDone();
    takeOver(&relayCalls_);
}

}  // namespace veltrano
