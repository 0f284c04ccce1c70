#pragma once

#include <stdexcept>
#include <string>

namespace veltrano {

// The audio server took the connection but did not answer in time: stopped, overloaded or
// restarting. Not a missing device, so the operator is pointed at the server, not at the cable.
inline constexpr const char* audioServerSilentText =
    "O servidor de áudio não respondeu. Confira se ele está em execução e conecte novamente.";

// The one audio error: a device, a channel or the audio server is not usable. what() is the
// Portuguese message shown to the operator as status text.
class AudioError : public std::runtime_error {
public:
    static AudioError unavailable(const std::string& message) { return AudioError(message); }

    std::string message() const { return what(); }
    // The default text of the value: the case name with the message quoted.
    std::string caseText() const { return "unavailable(\"" + message() + "\")"; }

private:
    explicit AudioError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace veltrano
