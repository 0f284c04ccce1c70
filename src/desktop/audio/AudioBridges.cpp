/*
 * Checks a list of routes against the machine's devices and runs each as a pair of one audio
 * engine and one bridge in the central. Captured frames pass from the engine through a bounded
 * feed to a thread that injects them into the central, while the central's frames go straight to
 * the engine's play(). A generation number, raised by each start and stop, tells a start in
 * progress that it has been overtaken.
 */
#include "audio/AudioBridges.h"

#include <set>

#include "audio/AudioError.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

AudioBridges::AudioBridges(DeviceList devices, AudioIO::Log diagnostics, AudioBackendFactory backend)
    : devices_(std::move(devices)), diagnostics_(std::move(diagnostics)), backend_(std::move(backend)) {}

AudioBridges::~AudioBridges() {
    std::vector<Running> left;
    {
        std::lock_guard guard(lock_);
        left = std::move(running_);
    }
    for (auto& running : left) end(running);
}

void AudioBridges::validate(const std::vector<HardwareRoute>& routes, const std::vector<AudioHardwareDevice>& devices) {
    if (routes.empty() || routes.size() > static_cast<std::size_t>(maxRoutes))
        throw AudioError::unavailable("Configure entre 1 e 16 rotas.");
    std::set<std::string> targets;
    std::set<std::string> outputs;
    for (const auto& route : routes) {
        const auto* device = AudioHardware::find(devices, route.deviceUID);
        // Channels count from 1 and 0 means unused: on a device with 2 inputs and 2 outputs, 2/0
        // passes, while 0/0 and 3/1 are refused. An output is required even for a capture-only
        // route, because AudioIO opens the sink regardless and sets its volume to 0.
        if (!device || route.input < 0 || route.input > device->inputs || route.output < 0 ||
            route.output > device->outputs || route.input + route.output < 1 || device->outputs < 1 ||
            route.target.empty())
            throw AudioError::unavailable(
                "Revise destino, interface e canais das rotas. A primeira ponte requer interface com saída.");
        if (!targets.insert(route.kind + ":" + route.target).second)
            throw AudioError::unavailable("Use uma rota por grupo/usuário nesta versão.");
        // Output 0 claims no channel, so several capture-only routes may share a device; two
        // routes on output 2 of one device collide.
        if (route.output > 0 && !outputs.insert(route.deviceUID + ":" + std::to_string(route.output)).second)
            throw AudioError::unavailable("Duas rotas não podem ocupar a mesma saída física.");
    }
}

std::uint64_t AudioBridges::renew() {
    std::lock_guard guard(lock_);
    return ++generation_;
}

bool AudioBridges::current(std::uint64_t generation) const {
    std::lock_guard guard(lock_);
    return generation == generation_;
}

std::size_t AudioBridges::runningCount() const {
    std::lock_guard guard(lock_);
    return running_.size();
}

void AudioBridges::start(const std::vector<HardwareRoute>& routes, Central& central, OnFailure onFailure) {
    const auto generation = renew();
    const auto devices = AudioHardware::listWithin(devices_, AudioIO::startLimit);
    validate(routes, devices);

    const auto overtaken = [&] {
        stop(central);
        throw NetworkFailure(VeltranoError::disconnected);
    };
    for (const auto& route : routes) {
        if (!current(generation)) overtaken();
        const auto device = *AudioHardware::find(devices, route.deviceUID);
        const std::string id = std::string(bridgePrefix) + route.id;
        auto audio = AudioIO::make(diagnostics_, backend_);
        auto feed = std::make_shared<FrameFeed>(feedBacklog);
        AudioIO* player = audio.get();
        try {
            central.addAudioBridge(id, route.kind, route.target, route.input > 0, route.output > 0,
                                   [player](const Bytes& frame, const std::string& label) { player->play(frame, label); });
        } catch (...) {
            stop(central);
            throw;
        }
        std::thread task([feed, id, &central] {
            while (auto frame = feed->next()) central.injectAudioBridge(id, std::move(*frame));
        });
        {
            std::lock_guard guard(lock_);
            // Listed before the engine starts, so the stop() in the catch below finds this route
            // too and joins its thread.
            running_.push_back(Running{id, std::move(audio), feed, std::move(task)});
        }
        try {
            player->start(device, std::nullopt, std::nullopt, route.input, route.output,
                          [feed](const Bytes& frame) { feed->push(frame); }, onFailure);
        } catch (...) {
            stop(central);
            throw;
        }
        // A stop that ran before this route was listed could not take it; this check notices the
        // raised generation and ends it.
        if (!current(generation)) overtaken();
    }
}

void AudioBridges::end(Running& running) {
    running.feed->finish();
    // The feed is finished first, since the join waits for the thread's loop to run out of frames.
    if (running.task.joinable()) running.task.join();
    running.audio->stop();
}

void AudioBridges::stop(Central& central) {
    std::vector<Running> taken;
    {
        std::lock_guard guard(lock_);
        ++generation_;
        taken = std::move(running_);
        running_.clear();
    }
    // The engines stay owned by `taken` until the loop is over, so the raw player pointer held by
    // a bridge outlives its removal.
    for (auto& running : taken) {
        end(running);
        central.removeAudioBridge(running.id);
    }
}

}  // namespace veltrano
