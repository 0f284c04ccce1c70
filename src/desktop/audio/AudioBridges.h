#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "central/Central.h"
#include "audio/AudioHardware.h"
#include "audio/AudioIO.h"
#include "audio/FrameFeed.h"
#include "audio/HardwareRoute.h"

namespace veltrano {

// Turns the operator's routes into running bridges: per route one AudioIO on the route's device and
// one bridge of the central, captured frames fed into the central and the central's frames played
// on the device. Driven from the owner's thread; stop() may come from any other thread while a start
// runs, and that start then gives up with `disconnected`.
class AudioBridges {
public:
    using OnFailure = std::function<void(const std::string& message)>;
    using DeviceList = AudioHardware::DeviceList;

    static constexpr int maxRoutes = 16;
    static constexpr std::size_t feedBacklog = 8;  // frames kept when the central falls behind
    static constexpr std::string_view bridgePrefix = "__io_";

    // `diagnostics` receives what each route's audio records for the diagnostic log; `backend` makes
    // each route's connection to the audio server.
    explicit AudioBridges(DeviceList devices = &AudioHardware::list, AudioIO::Log diagnostics = {},
                          AudioBackendFactory backend = &pulseBackend);
    // Ends the feeds and the audio of anything still running; the owner removes the central's
    // bridges with stop() first.
    ~AudioBridges();
    AudioBridges(const AudioBridges&) = delete;
    AudioBridges& operator=(const AudioBridges&) = delete;

    // Throws AudioError for the routes' validation (after a device list that did not come within
    // AudioIO::startLimit: audioServerSilentText), NetworkFailure(disconnected) when a stop or a
    // newer start overtook this one, and the central's or the audio's errors unchanged; every
    // failure leaves nothing behind. `onFailure` later reports a running route's device change.
    void start(const std::vector<HardwareRoute>& routes, Central& central, OnFailure onFailure);
    // Safe at any time; never throws.
    void stop(Central& central);

    // The route checks of start(), in order; throws AudioError with the first failure.
    static void validate(const std::vector<HardwareRoute>& routes, const std::vector<AudioHardwareDevice>& devices);

    std::size_t runningCount() const;

private:
    struct Running {
        std::string id;
        std::shared_ptr<AudioIO> audio;  // made by AudioIO::make: a hung device never holds a stop
        std::shared_ptr<FrameFeed> feed;
        std::thread task;
    };

    bool current(std::uint64_t generation) const;
    std::uint64_t renew();
    static void end(Running& running);

    DeviceList devices_;
    const AudioIO::Log diagnostics_;
    const AudioBackendFactory backend_;
    mutable std::mutex lock_;  // guards running_ and generation_; never held while calling out
    std::vector<Running> running_;
    std::uint64_t generation_ = 0;
};

}  // namespace veltrano
