/*
 * Connects the command-line modes to the real audio layer through two functions. One copies the
 * hardware's devices into plain records; the other opens a playback engine on one output channel
 * and hands it over already started, owned by the caller, who ends it with stop().
 */
#include "app/AudioModes.h"

#include "audio/AudioError.h"
#include "audio/AudioHardware.h"
#include "audio/AudioIO.h"

namespace veltrano {

namespace {

// One silent output engine of the self-test: no capture, nothing queued to play.
class OutputProbe : public ProbeEngine {
public:
    void start(const AudioHardwareDevice& device, int outputChannel, std::function<void(std::string)> onFailure) {
        io_.start(device, std::nullopt, std::nullopt, /*inputChannel=*/0, outputChannel, {},
                  [onFailure = std::move(onFailure)](const std::string& message) { onFailure(message); });
    }
    void stop() override { io_.stop(); }

private:
    AudioIO io_;
};

}  // namespace

CommandLineAudio serverCommandLineAudio() {
    CommandLineAudio audio;
    audio.devices = [] {
        std::vector<ListedAudioDevice> listed;
        for (const auto& device : AudioHardware::devices())
            listed.push_back({device.id, device.uid, device.name, device.inputs, device.outputs});
        return listed;
    };
    audio.startOutput = [](const ListedAudioDevice& listed, int outputChannel,
                           std::function<void(std::string)> onFailure) -> std::unique_ptr<ProbeEngine> {
        // The list may have changed since it was read: open the device the server has now.
        const auto devices = AudioHardware::devices();
        // Matched by uid, not by the id in the listed record. `devices` stays in scope until the
        // engine has started, as `device` may point into it.
        const AudioHardwareDevice* device = AudioHardware::find(devices, listed.uid);
        if (!device) throw ProbeFailure(audioErrorText("Dispositivo virtual de teste ausente."));
        auto engine = std::make_unique<OutputProbe>();
        // An engine that fails to start is destroyed as the exception leaves. The error is
        // rethrown as ProbeFailure with its message wrapped: "x" becomes unavailable("x").
        try {
            engine->start(*device, outputChannel, std::move(onFailure));
        } catch (const AudioError& failure) {
            throw ProbeFailure(audioErrorText(failure.message()));
        }
        return engine;
    };
    return audio;
}

}  // namespace veltrano
