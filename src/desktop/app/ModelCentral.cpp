// The central in the model: its start and stop from the main thread, its log and failure, the
// configuration it remembers for the next launch, and the sleep inhibitor held while it runs.

#include "app/VeltranoModel.h"

#include <system_error>

namespace veltrano {

SerialWorker& VeltranoModel::centralWork() {
    if (!centralWork_) centralWork_ = std::make_unique<SerialWorker>("veltrano.model");
    return *centralWork_;
}

ActivityInhibitor& VeltranoModel::awakeActivity() {
    if (!awake_) awake_ = std::make_unique<ActivityInhibitor>(diagnostics_);
    return *awake_;
}

void VeltranoModel::setAwakeBus(QDBusConnection bus) {
    if (awake_) awake_->end();
    awake_ = std::make_unique<ActivityInhibitor>(diagnostics_, std::move(bus));
}

std::string VeltranoModel::describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return describe(error);
    } catch (...) {
        return "Erro desconhecido.";
    }
}

void VeltranoModel::toggleCentral() {
    if (role_ == AppRole::client) return;
    if (centralBusy_) return;
    setCentralBusy(true);
    if (centralRunning_) {
        stopCentral();
        return;
    }
    // A file still being read is part of the load the operator chose while the central was
    // stopped: the central starts with what the window will show, never with what it replaces.
    if (configurationReading_) {
        startAfterRead_ = true;
        return;
    }
    startCentral();
}

void VeltranoModel::startCentral() {
    if (!configuration_) {
        setCentralBusy(false);
        return;
    }

    serverReconnect_->begin();
    centralGeneration_.renew();
    // Log lines are shown whichever start they come from; only the failure is tied to this start.
    auto log = onOwnerThread<std::string>(this, [](VeltranoModel& model, std::string line) { model.centralLogged(line); });
    auto failure = onOwnerThreadIfCurrent<std::string>(
        this, &VeltranoModel::centralGeneration_, [](VeltranoModel& model, std::string text) { model.centralFailed(text); });
    // The library's words behind a line go to the diagnostic log alone.
    auto detail = onOwnerThread<std::string>(this, [](VeltranoModel& model, std::string line) { model.diagnostics_.record(line); });
    std::shared_ptr<Central> central = makeCentral ? makeCentral(std::move(log), std::move(failure), std::move(detail))
                                                   : std::make_shared<Central>(std::move(log), std::move(failure), std::move(detail));
    // A previous central is only still referenced after it failed, and a failed central has
    // stopped itself.
    central_ = central;

    const CentralConfiguration configuration = *configuration_;
    try {
        rememberCentral(configuration);
    } catch (const std::exception&) {
        centralStarted(central, std::current_exception());
        return;
    }
    auto started = onOwnerThread<std::exception_ptr>(
        this, [central](VeltranoModel& model, std::exception_ptr failure) { model.centralStarted(central, failure); });
    centralWork().post([central, configuration, started] {
        std::exception_ptr failure;
        try {
            central->start(configuration);
        } catch (...) {
            failure = std::current_exception();
        }
        started(failure);
    });
}

void VeltranoModel::centralStarted(const std::shared_ptr<Central>&, std::exception_ptr failure) {
    if (failure) {
        setCentralRunning(false);
        setCentralStatus(describe(failure));
        serverReconnect_->failed();
        setCentralBusy(false);
        return;
    }
    setCentralRunning(true);
    serverReconnect_->succeeded();
    restartTally();
    if (!awakeActivity().active()) awakeActivity().begin();

    // Bridges and relay come back by themselves only for an instance that restores its services.
    if (autoConnect_ || startCentralOnOpen_) {
        if (settings_->boolean(Settings::bridgeWanted, false)) toggleBridges();
        if (settings_->boolean(Settings::relayWanted, false)) {
            loadRelayCredential([this] { toggleInternet(); });
        }
    }
    setCentralBusy(false);
}

void VeltranoModel::stopCentral() {
    serverReconnect_->stop();
    settings_->setBoolean(Settings::bridgeWanted, false);
    saveSettings(&VeltranoModel::setHardwareStatus);
    std::shared_ptr<Central> central = std::move(central_);
    central_.reset();
    stopTally();
    if (awake_) awake_->end();
    stopInternet(false);

    centralStopping_ = true;
    bridgeGeneration_.renew();  // the bridges go with the central: their late failures are old news
    auto stopped = onOwnerThread<>(this, [](VeltranoModel& model) {
        model.setBridgeRunning(false);
        model.setCentralRunning(false);
        model.centralStopping_ = false;
        model.setCentralBusy(false);
    });
    centralWork().post([central, bridges = bridges_.get(), stopped] {
        if (central) {
            bridges->stop(*central);
            central->stop();
        }
        stopped();
    });
}

void VeltranoModel::centralLogged(const std::string& line) {
    setCentralStatus(line);
    appendEvent(line);
}

void VeltranoModel::centralFailed(const std::string& text) {
    if (!centralRunning_ || centralStopping_) return;
    setCentralRunning(false);
    setCentralBusy(false);
    stopTally();
    if (awake_) awake_->end();
    stopInternet(true);
    setCentralStatus(centralFailedPrefix + text);

    // The bridge wish stays as it was, so that a successful retry brings the bridges back.
    std::shared_ptr<Central> central = central_;
    bridgeGeneration_.renew();
    auto stopped = onOwnerThread<>(this, [](VeltranoModel& model) { model.centralFailureStopped(); });
    centralWork().post([central, bridges = bridges_.get(), stopped] {
        if (central) bridges->stop(*central);
        stopped();
    });
}

void VeltranoModel::centralFailureStopped() {
    setBridgeRunning(false);
    serverReconnect_->failed();
}

}  // namespace veltrano
