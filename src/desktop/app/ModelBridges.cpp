// The audio bridges in the model: the operator's routes, their start and stop on the running
// central, a bridge that fails, and the targets a route may pick.

#include "app/VeltranoModel.h"

#include <QMetaObject>
#include <QPointer>

#include "audio/AudioError.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

void VeltranoModel::readHardwareRoutes() {
    const auto stored = settings_->json(Settings::hardware);
    if (!stored) return;
    try {
        hardwareRoutes_ = stored->get<HardwareRoutes>();
    } catch (const nlohmann::json::exception&) {
        // Left empty, and not rewritten until the operator saves the list again.
    }
}

// The error's own textual form for the log, not the text shown to the operator.
std::string VeltranoModel::rendered(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AudioError& error) {
        return error.caseText();
    } catch (const std::exception& error) {
        return renderError(error);
    } catch (...) {
        return "unknown";
    }
}

VeltranoModel::BridgesOffCentral::~BridgesOffCentral() {
    if (model.central_) model.bridges_->stop(*model.central_);
}

void VeltranoModel::toggleBridges() {
    if (role_ == AppRole::client || !central_ || !centralRunning_ || bridgeBusy_) return;
    settings_->setBoolean(Settings::bridgeWanted, !bridgeRunning_);
    saveSettings(&VeltranoModel::setHardwareStatus);
    setBridgeBusy(true);
    std::shared_ptr<Central> central = central_;
    AudioBridges* bridges = bridges_.get();

    if (bridgeRunning_) {
        bridgeGeneration_.renew();  // a failure of the run being stopped is no longer news
        auto stopped = onOwnerThread<>(this, [](VeltranoModel& model) {
            model.setBridgeRunning(false);
            model.setHardwareStatus("Ponte encerrada.");
            model.setBridgeBusy(false);
        });
        centralWork().post([bridges, central, stopped] {
            bridges->stop(*central);
            stopped();
        });
        return;
    }

    const std::vector<HardwareRoute> routes = hardwareRoutes_;
    bridgeGeneration_.renew();
    // Tied to this run: a late failure of an earlier run must not stop the bridges started now.
    auto failed = onOwnerThreadIfCurrent<std::string>(
        this, &VeltranoModel::bridgeGeneration_,
        [central](VeltranoModel& model, std::string message) { model.bridgeFailed(central, message); });
    auto started = onOwnerThread<std::exception_ptr>(
        this, [](VeltranoModel& model, std::exception_ptr failure) { model.bridgesStarted(failure); });
    centralWork().post([bridges, central, routes, failed, started, starter = startBridges] {
        std::exception_ptr failure;
        try {
            if (starter)
                starter(*bridges, routes, *central, failed);
            else
                bridges->start(routes, *central, failed);
        } catch (...) {
            failure = std::current_exception();
        }
        started(failure);
    });
}

void VeltranoModel::bridgesStarted(std::exception_ptr failure) {
    if (failure) {
        setHardwareStatus(describe(failure));
        diagnostics_.record("Falha na ponte: " + rendered(failure));
        setBridgeBusy(false);
        return;
    }
    setBridgeRunning(true);
    if (saveHardware()) setHardwareStatus("Ponte ativa. Entradas configuradas estão abertas.");
    setBridgeBusy(false);
}

void VeltranoModel::bridgeFailed(const std::shared_ptr<Central>& central, const std::string& message) {
    bridgeGeneration_.renew();
    AudioBridges* bridges = bridges_.get();
    auto stopped = onOwnerThread<>(this, [message](VeltranoModel& model) {
        model.setBridgeRunning(false);
        model.setHardwareStatus(message);
        model.diagnostics_.record("Ponte interrompida: " + message);
    });
    centralWork().post([bridges, central, stopped] {
        bridges->stop(*central);
        stopped();
    });
}

bool VeltranoModel::saveHardware() {
    try {
        settings_->setJson(Settings::hardware, nlohmann::json(hardwareRoutes_));
    } catch (const nlohmann::json::exception&) {
        // An unencodable list leaves the stored one as it was.
        return true;
    }
    return saveSettings(&VeltranoModel::setHardwareStatus);
}

void VeltranoModel::removeHardwareRoute(const std::string& id) {
    if (bridgeRunning_ || bridgeBusy_) return;
    // After the event being handled, so that the row whose button asked for it is not taken away
    // under its own click.
    QPointer<VeltranoModel> self(this);
    QMetaObject::invokeMethod(this, [self, id] {
        if (!self) return;
        auto kept = self->hardwareRoutes_;
        std::erase_if(kept, [&](const HardwareRoute& route) { return route.id == id; });
        self->setHardwareRoutes(std::move(kept));
    }, Qt::QueuedConnection);
}

std::vector<VeltranoModel::BridgeChoice> VeltranoModel::bridgeChoices(const std::string& kind) const {
    std::vector<BridgeChoice> choices;
    if (!configuration_) return choices;
    if (kind == "group") {
        for (const std::string& channel : configuration_->allGroups()) choices.push_back({channel, channel});
        return choices;
    }
    for (const Account& account : configuration_->accounts) {
        const std::string shown = account.shownName();
        choices.push_back({account.id, shown == account.id ? shown : shown + " \u00B7 " + account.id});
    }
    return choices;
}

}  // namespace veltrano
