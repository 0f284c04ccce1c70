// The local HTTP control in the model: starting and stopping its server, turning each command into
// a press, latch, release or stop of push-to-talk, and the lease that ends a remote press that is
// never released.

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <string_view>

#include "app/VeltranoModel.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

namespace {

constexpr std::string_view remotePrefix = "remote:";

// The port as typed: decimal digits with an optional sign, from 1 to 65535.
std::optional<std::uint16_t> controlPortNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool isRemote(const std::optional<std::string>& source) { return source && source->starts_with(remotePrefix); }

}  // namespace

void VeltranoModel::toggleControl() {
    if (role_ == AppRole::server) return;
    if (controlBusy_) return;

    if (controlRunning_) {
        if (controlServer_) controlServer_->stop();
        controlServer_.reset();
        setControlRunning(false);
        // A button surface that can no longer reach us could never release its press.
        if (isRemote(gesture_.source())) stopTalk();
        return;
    }

    const auto port = controlPortNumber(controlPort_);
    if (!port) {
        setSettingsStatus("Porta inválida.");
        return;
    }
    setControlBusy(true);

    // The handler runs on the main thread, queued there by the server: every remote command takes
    // its turn with the other talk operations. Nothing on its way waits for another thread, so it
    // answers well within the connection's 5 s; a command that waited longer than that in the queue
    // (the main thread was held up) is withdrawn by the server and never runs.
    QPointer<VeltranoModel> weak(this);
    ControlServer::Handler handler = [weak](const ControlCommand& command) -> ControlStatus {
        VeltranoModel* model = weak.data();
        if (!model) throw NetworkFailure(VeltranoError::disconnected);
        return model->remote(command);
    };
    QObject* context = QCoreApplication::instance() ? static_cast<QObject*>(QCoreApplication::instance()) : this;

    std::unique_ptr<ControlServer> server;
    try {
        server = std::make_unique<ControlServer>(*port, allowLAN_, controlToken_, std::move(handler), context);
    } catch (const std::exception& failure) {
        setControlBusy(false);
        setSettingsStatus(describe(failure));
        return;
    }
    controlServer_ = std::move(server);
    // Started on a later turn, as the other services are, so the page sees the start under way.
    QTimer::singleShot(0, this, [this, started = controlServer_.get()] { controlStarted(started); });
}

void VeltranoModel::controlStarted(ControlServer* server) {
    if (controlServer_.get() != server) return;
    try {
        server->start();
    } catch (const std::exception& failure) {
        setSettingsStatus(describe(failure));
        // The system's own words, for support only.
        if (const auto* transport = dynamic_cast<const TransportFailure*>(&failure)) {
            diagnostics_.record(std::string(failure.what()) + " Detalhe: " + transport->detail);
        }
        server->stop();
        setControlBusy(false);
        return;
    }
    setControlRunning(true);
    settings_->setText(Settings::controlToken, controlToken_);
    // A token that did not reach the store changes at the next start: the surfaces must hear so.
    if (saveSettings(&VeltranoModel::setSettingsStatus))
        setSettingsStatus("Controle HTTP ativo na porta " + std::to_string(server->port()) + ".");
    setControlBusy(false);
}

ControlStatus VeltranoModel::remote(const ControlCommand& command) {
    const std::string source = std::string(remotePrefix) + command.source.value_or("default");
    const std::string target =
        !command.target || *command.target == "ptt" ? "ptt" : *command.target + ":" + command.name.value_or("");

    if (command.action == "status") {
        // Nothing changes.
    } else if (command.action == "stop") {
        stopTalk();
    } else if (command.action == "release") {
        // Only the surface that pressed lets go, and never of a latched press.
        if (gesture_.source() == source && !gesture_.latched()) stopTalk();
    } else if (command.action == "press" || command.action == "latch") {
        if (!connected_) throw NetworkFailure(VeltranoError::rejected, "Conecte o participante primeiro.");
        bool allowed = false;
        if (target == "ptt") {
            allowed = hasSelection();
        } else if (target.starts_with(groupTargetPrefix)) {
            const auto right = permissions_.find(target.substr(groupTargetPrefix.size()));
            allowed = right != permissions_.end() && right->second.talk;
        } else if (target.starts_with(userTargetPrefix)) {
            const std::string name = target.substr(userTargetPrefix.size());
            allowed = std::find(directUsers_.begin(), directUsers_.end(), name) != directUsers_.end();
        }
        // A priority call is the console's alone.
        if (!allowed) throw NetworkFailure(VeltranoError::rejected, "Destino não selecionado ou não autorizado.");

        const bool latch = command.action == "latch";
        activate(target, source, latch);
        cancelRemoteLease();
        if (gesture_.source() == source && !latched_) startRemoteLease(source);
    } else {
        throw NetworkFailure(VeltranoError::rejected, "Ação desconhecida.");
    }

    ControlStatus status;
    status.connected = connected_;
    status.talking = talking_;
    status.latched = latched_;
    status.target = gesture_.target();
    return status;
}

void VeltranoModel::startRemoteLease(const std::string& source) {
    cancelRemoteLease();
    QPointer<VeltranoModel> weak(this);
    remoteLeaseToken_ = leaseScheduler_->schedule(remoteLeaseLength, [weak, source] {
        VeltranoModel* model = weak.data();
        if (!model) return;
        model->remoteLeaseToken_ = 0;
        // A press that another input took over is no longer this lease's to end.
        if (model->gesture_.source() != source) return;
        model->stopTalk();
        model->setSettingsStatus("PTT remoto encerrado após 60 s sem soltura.");
    });
}

void VeltranoModel::cancelRemoteLease() {
    if (remoteLeaseToken_ == 0) return;
    leaseScheduler_->cancel(remoteLeaseToken_);
    remoteLeaseToken_ = 0;
}

}  // namespace veltrano
