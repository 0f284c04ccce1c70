#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano {

// One audio device as the command-line modes see it.
struct ListedAudioDevice {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;
    int inputs = 0;
    int outputs = 0;

    bool operator==(const ListedAudioDevice&) const = default;
};

// A started output engine of the self-test; stop() returns once it has stopped.
class ProbeEngine {
public:
    virtual ~ProbeEngine() = default;
    virtual void stop() = 0;
};

// A failure of the self-test, carrying the error's default text form (what follows "FAIL: ").
class ProbeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The default text form of the audio error: unavailable("message").
std::string audioErrorText(std::string_view message);

// What the audio modes need of the audio devices; empty functions mean no audio devices are wired.
struct CommandLineAudio {
    // Every device, in the order to list them.
    std::function<std::vector<ListedAudioDevice>()> devices;
    // Starts an engine that plays silence on 1-based output channel `outputChannel` of `device`
    // and captures nothing; `onFailure` may be called from any thread while it runs. Throws
    // ProbeFailure when the engine does not start.
    std::function<std::unique_ptr<ProbeEngine>(const ListedAudioDevice& device, int outputChannel,
                                               std::function<void(std::string message)> onFailure)>
        startOutput;

    bool wired() const { return devices && startOutput; }
};

// The services behind the command-line modes; a service not given makes its mode say so and fail.
struct CommandLineServices {
    CommandLineAudio audio;
    // Renders one screen to a PNG at `path`; reads its further switches from `arguments` itself.
    // A failure is thrown: its what() goes to standard error and the mode exits with status 1.
    std::function<void(const std::string& path, bool editor, const std::vector<std::string>& arguments)> renderPreview;
};

enum class CommandLineMode { none, probeRouting, listAudio, renderPreview };

struct CommandLine {
    CommandLineMode mode = CommandLineMode::none;
    std::string previewPath;  // renderPreview only
    bool editor = false;      // renderPreview only

    bool operator==(const CommandLine&) const = default;
};

// The mode an argument list asks for (the program path first). Arguments match whole and
// case-sensitively anywhere in the list; "--probe-routing" goes before "--list-audio", which goes
// before "--render-preview", which needs an argument after its first occurrence (whatever it says)
// as the output path.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The name of the virtual 16-channel device the self-test plays on.
inline constexpr std::string_view probeDeviceUID = "Pro_Tools_Audio_Bridge_16_UID";
inline constexpr int probeEngines = 4;
inline constexpr auto probePauseMilliseconds = 600;
inline constexpr std::string_view probePassLine =
    "PASS: 4 motores de saída silenciosos na interface virtual, OUT 1\u20134; sem captura nem sinal de teste.";

// "name: 2 IN / 16 OUT [uid]".
std::string deviceLine(const ListedAudioDevice& device);

// Runs the mode and gives its exit status; nothing for CommandLineMode::none. Output goes to `out`.
// `pause` waits the self-test's 0.6 s (the event loop keeps running under it in the application).
std::optional<int> runCommandLineMode(const CommandLine& command, const std::vector<std::string>& arguments,
                                      const CommandLineServices& services, std::ostream& out,
                                      const std::function<void(int milliseconds)>& pause);

// The output self-test: four silent engines on OUT 1-4 of the virtual device for 0.6 s.
int probeRouting(const CommandLineAudio& audio, std::ostream& out, const std::function<void(int milliseconds)>& pause);
int listAudio(const CommandLineAudio& audio, std::ostream& out);

}  // namespace veltrano
