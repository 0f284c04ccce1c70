/*
 * Turns the argument list into one mode, then runs that mode against services supplied by the
 * caller. parseCommandLine comes first, and runCommandLineMode takes its result, checks that the
 * service the mode needs is present and gives the exit status: 0 for success, 1 for failure, or
 * nothing when no mode was asked for. In the self-test, engine threads report into one locked
 * list, which is read only after the engines were told to stop.
 */
#include "app/CommandLineModes.h"

#include <algorithm>
#include <iostream>
#include <mutex>

namespace veltrano {

namespace {

constexpr const char* noAudioMessage = "Motor de áudio ausente nesta versão.";
constexpr const char* noDeviceListLine = "A lista de dispositivos de áudio ainda não está disponível nesta versão.";
constexpr const char* noRendererLine = "A renderização de telas (--render-preview) ainda não está disponível nesta versão.";

// Failures reported by running engines, from their own threads.
class HardwareProbeFailures {
public:
    void append(std::string message) {
        std::lock_guard guard(lock_);
        messages_.push_back(std::move(message));
    }
    // Gives a copy taken under the lock, so the caller can walk it while an engine thread still
    // appends.
    std::vector<std::string> messages() const {
        std::lock_guard guard(lock_);
        return messages_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> messages_;
};

bool contains(const std::vector<std::string>& arguments, std::string_view argument) {
    // Skips the program path. An empty list has no first element to skip, and stepping past its
    // end would be undefined.
    return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), argument) != arguments.end();
}

int fail(std::ostream& out, const std::string& text) {
    out << "FAIL: " << text << '\n' << std::flush;
    return 1;
}

}  // namespace

std::string audioErrorText(std::string_view message) {
    return "unavailable(\"" + std::string(message) + "\")";
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    if (contains(arguments, "--probe-routing")) return {CommandLineMode::probeRouting, {}, false};
    if (contains(arguments, "--list-audio")) return {CommandLineMode::listAudio, {}, false};
    const auto begin = arguments.begin() + (arguments.empty() ? 0 : 1);
    const auto preview = std::find(begin, arguments.end(), "--render-preview");
    // As the last argument, "--render-preview" has no path and the mode stays none. In
    // "--render-preview --editor" the second argument serves twice: as the path and as the editor
    // switch.
    if (preview != arguments.end() && preview + 1 != arguments.end()) {
        return {CommandLineMode::renderPreview, *(preview + 1), contains(arguments, "--editor")};
    }
    return {};
}

std::string deviceLine(const ListedAudioDevice& device) {
    return device.name + ": " + std::to_string(device.inputs) + " IN / " + std::to_string(device.outputs) + " OUT [" +
           device.uid + "]";
}

int listAudio(const CommandLineAudio& audio, std::ostream& out) {
    for (const auto& device : audio.devices()) out << deviceLine(device) << '\n';
    out << std::flush;
    return 0;
}

// Starts the engines one after another, lets them play together during the pause, and passes only
// if each one started and none reported a failure.
int probeRouting(const CommandLineAudio& audio, std::ostream& out, const std::function<void(int milliseconds)>& pause) {
    const auto devices = audio.devices();
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [](const ListedAudioDevice& candidate) { return candidate.uid == probeDeviceUID; });
    if (device == devices.end()) return fail(out, audioErrorText("Dispositivo virtual de teste ausente."));

    // Shared with each engine's callback, so the list stays alive for a callback that outlasts
    // this function.
    auto failures = std::make_shared<HardwareProbeFailures>();
    std::vector<std::unique_ptr<ProbeEngine>> engines;
    // Stops all engines before destroying the first, and leaves the vector empty.
    const auto stopAll = [&engines] {
        for (auto& engine : engines) engine->stop();
        engines.clear();
    };
    for (int channel = 1; channel <= probeEngines; ++channel) {
        try {
            engines.push_back(audio.startOutput(*device, channel,
                                                [failures](std::string message) { failures->append(std::move(message)); }));
        } catch (const std::exception& failure) {
            // If channel 3 fails to start, engines 1 and 2 are already playing and are stopped
            // here. Only this exception's text is printed, not what the callbacks collected.
            stopAll();
            return fail(out, failure.what());
        }
    }
    pause(probePauseMilliseconds);
    stopAll();

    // Read after stopAll, so failures reported during the pause or while stopping count too.
    const auto messages = failures->messages();
    if (!messages.empty()) {
        std::string joined;
        // Messages "a" and "b" join to "a; b", printed as FAIL: unavailable("a; b").
        for (const auto& message : messages) joined += (joined.empty() ? "" : "; ") + message;
        return fail(out, audioErrorText(joined));
    }
    out << probePassLine << '\n' << std::flush;
    return 0;
}

std::optional<int> runCommandLineMode(const CommandLine& command, const std::vector<std::string>& arguments,
                                      const CommandLineServices& services, std::ostream& out,
                                      const std::function<void(int milliseconds)>& pause) {
    switch (command.mode) {
    case CommandLineMode::none:
        return std::nullopt;
    case CommandLineMode::probeRouting:
        // The self-test needs both audio functions, while listing below needs only `devices`.
        if (!services.audio.wired()) return fail(out, audioErrorText(noAudioMessage));
        return probeRouting(services.audio, out, pause);
    case CommandLineMode::listAudio:
        if (!services.audio.devices) {
            out << noDeviceListLine << '\n' << std::flush;
            return 1;
        }
        return listAudio(services.audio, out);
    case CommandLineMode::renderPreview:
        if (!services.renderPreview) {
            out << noRendererLine << '\n' << std::flush;
            return 1;
        }
        try {
            services.renderPreview(command.previewPath, command.editor, arguments);
        } catch (const std::exception& failure) {
            // The renderer's own line ("Cannot render preview" and the like), never on standard output.
            std::cerr << failure.what() << std::endl;
            return 1;
        }
        return 0;
    }
    return std::nullopt;
}

}  // namespace veltrano
