#include "audio/AudioHardware.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/AudioError.h"
#include "audio/PulseServer.h"

namespace veltrano {

namespace {

const std::string unreachable = "Interface indisponível.";

// The name a card's source would carry when it shares the sink's stem: "alsa_output.X" ->
// "alsa_input.X". Names without "output" pair with nothing.
std::string sourceNameFor(const std::string& sinkName) {
    const auto at = sinkName.find("output");
    if (at == std::string::npos) return {};
    return sinkName.substr(0, at) + "input" + sinkName.substr(at + 6);
}

}  // namespace

std::vector<AudioHardwareDevice> AudioHardware::devices() {
    try {
        return list();
    } catch (const AudioError&) {
        return {};
    }
}

std::vector<AudioHardwareDevice> AudioHardware::list() {
    // The whole read within one answer limit, not one per step: a server that answers each step
    // just in time would otherwise hold its reader three times as long.
    std::optional<PulseServer> server;
    try {
        server.emplace(unreachable, std::chrono::steady_clock::now() + PulseServer::answerLimit);
    } catch (const AudioError& failure) {
        if (failure.message() == unreachable) return {};
        throw;
    }
    PulseServer::Locked locked(*server);
    return combine(server->sinks(), server->sources());
}

std::vector<AudioHardwareDevice> AudioHardware::listWithin(const DeviceList& read, std::chrono::milliseconds limit) {
    struct Answer {
        std::mutex lock;  // guards the fields below, between the reader and the one who waits
        std::condition_variable arrived;
        bool done = false;
        std::vector<AudioHardwareDevice> devices;
        std::exception_ptr failure;
    };
    auto answer = std::make_shared<Answer>();
    // Detached: a reader that never returns holds its own thread, never its caller.
    std::thread([answer, read] {
        pthread_setname_np(pthread_self(), "veltrano.device");
        std::vector<AudioHardwareDevice> devices;
        std::exception_ptr failure;
        try {
            devices = read();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard guard(answer->lock);
            answer->done = true;
            answer->devices = std::move(devices);
            answer->failure = failure;
        }
        answer->arrived.notify_all();
    }).detach();
    std::unique_lock guard(answer->lock);
    if (!answer->arrived.wait_for(guard, limit, [&] { return answer->done; }))
        throw AudioError::unavailable(audioServerSilentText);
    if (answer->failure) std::rethrow_exception(answer->failure);
    return std::move(answer->devices);
}

std::vector<AudioHardwareDevice> AudioHardware::combine(const std::vector<AudioEndpoint>& sinks,
                                                        const std::vector<AudioEndpoint>& sources) {
    std::map<std::string, const AudioEndpoint*> inputs;
    for (const auto& source : sources)
        if (!source.monitor) inputs.emplace(source.name, &source);

    std::vector<AudioHardwareDevice> devices;
    for (const auto& sink : sinks) {
        AudioHardwareDevice device{sink.index, sink.name, sink.description, 0, sink.channels, sink.name, {}};
        const auto paired = inputs.find(sourceNameFor(sink.name));
        if (paired != inputs.end()) {
            device.inputs = paired->second->channels;
            device.source = paired->second->name;
            inputs.erase(paired);
        }
        devices.push_back(device);
    }
    // Sources left alone, in the server's order; their index space is the sources', so the id
    // carries the top bit to stay apart from sink ids.
    for (const auto& source : sources)
        if (!source.monitor && inputs.contains(source.name))
            devices.push_back({source.index | 0x80000000u, source.name, source.description, source.channels, 0, {},
                               source.name});
    std::stable_sort(devices.begin(), devices.end(),
                     [](const AudioHardwareDevice& a, const AudioHardwareDevice& b) { return a.name < b.name; });
    return devices;
}

const AudioHardwareDevice* AudioHardware::find(const std::vector<AudioHardwareDevice>& devices, const std::string& uid) {
    for (const auto& device : devices)
        if (device.uid == uid) return &device;
    return nullptr;
}

void AudioHardware::mapOutput(int channel, int count, OutputMap& map) {
    if (channel < 1 || count < channel) throw AudioError::unavailable("Saída física inválida.");
    map.entries.assign(static_cast<std::size_t>(count), -1);
    map.entries[static_cast<std::size_t>(channel - 1)] = 0;
}

void AudioHardware::verifyOutput(int channel, int count, const OutputMap& kept) {
    const auto fail = [] { throw AudioError::unavailable("O driver não manteve o mapa de canais solicitado."); };
    if (channel < 1 || count < channel || kept.entries.size() != static_cast<std::size_t>(count)) fail();
    for (int i = 0; i < count; ++i)
        if (kept.entries[static_cast<std::size_t>(i)] != (i == channel - 1 ? 0 : -1)) fail();
}

}  // namespace veltrano
