#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltrano {

// One audio device of the machine's audio server. A sink and a source of one card whose names share
// their stem ("alsa_output.X" and "alsa_input.X") are one device with inputs and outputs.
struct AudioHardwareDevice {
    std::uint32_t id = 0;   // the server's index of the sink (or of the source when there is none)
    std::string uid;        // the server's name of the sink (or source): stable across restarts
    std::string name;       // the description shown to the operator
    int inputs = 0;
    int outputs = 0;
    std::string sink;       // the server's sink name, empty without outputs
    std::string source;     // the server's source name, empty without inputs

    bool operator==(const AudioHardwareDevice&) const = default;
};

// What the server reports of one sink or source, before sinks and sources are paired.
struct AudioEndpoint {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    int channels = 0;
    bool monitor = false;  // a sink's monitor source: the sink's own output, not an input
};

// The output channel map of our own mixer: one entry per device channel, 0 where the mono mix goes
// and -1 (no source) everywhere else.
struct OutputMap {
    std::vector<int> entries;
};

class AudioHardware {
public:
    // A reader of the device list: list() in the application, a stand-in in tests.
    using DeviceList = std::function<std::vector<AudioHardwareDevice>()>;

    // Every device of the audio server, sorted by name (byte order, stable); empty when the server
    // cannot be reached or does not answer. Waits for the server, at most PulseServer::answerLimit
    // in all: never on the main thread.
    static std::vector<AudioHardwareDevice> devices();
    // As devices(), but a server that took the connection and then did not answer throws
    // AudioError(audioServerSilentText) instead of passing for a machine without devices.
    static std::vector<AudioHardwareDevice> list();
    // `read` on a thread of its own ("veltrano.device"), waited for at most `limit`: its list,
    // its AudioError, or AudioError(audioServerSilentText) when it has not answered by then. A late
    // answer is dropped; the thread ends when `read` returns.
    static std::vector<AudioHardwareDevice> listWithin(const DeviceList& read, std::chrono::milliseconds limit);

    // Pairs sinks and sources into devices and sorts them; monitor sources are left out.
    static std::vector<AudioHardwareDevice> combine(const std::vector<AudioEndpoint>& sinks,
                                                    const std::vector<AudioEndpoint>& sources);

    // The first device with this uid, or nothing.
    static const AudioHardwareDevice* find(const std::vector<AudioHardwareDevice>& devices, const std::string& uid);

    // Sends the mix to 1-based `channel` of `count` only. Throws AudioError "Saída física inválida."
    // before touching the map when the channel lies outside 1 ... count.
    static void mapOutput(int channel, int count, OutputMap& map);
    // Throws AudioError "O driver não manteve o mapa de canais solicitado." unless `kept` (what the
    // opened stream carries) is exactly the map for `channel` of `count`.
    static void verifyOutput(int channel, int count, const OutputMap& kept);
};

}  // namespace veltrano
