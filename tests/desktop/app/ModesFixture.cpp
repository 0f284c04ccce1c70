// The application's entry with stand-in audio devices and renderer, so the command-line modes can be
// run as a process: VELTRANO_FAKE_AUDIO chooses the devices ("virtual", "failing", "refusing", or
// anything else for none), and the renderer prints what it was asked.
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/VeltranoApp.h"

namespace {

class SilentEngine : public veltrano::ProbeEngine {
public:
    void stop() override {}
};

veltrano::CommandLineAudio fakeAudio(const std::string& kind) {
    veltrano::CommandLineAudio audio;
    audio.devices = [kind] {
        std::vector<veltrano::ListedAudioDevice> devices;
        if (kind == "virtual" || kind == "failing" || kind == "refusing") {
            devices.push_back({7, "ci_mic", "CI-Mic", 1, 0});
            devices.push_back({9, "Pro_Tools_Audio_Bridge_16_UID", "Pro Tools Audio Bridge 16", 2, 16});
        }
        return devices;
    };
    audio.startOutput = [kind](const veltrano::ListedAudioDevice&, int channel,
                               std::function<void(std::string)> onFailure) -> std::unique_ptr<veltrano::ProbeEngine> {
        if (kind == "refusing" && channel == 3) throw veltrano::ProbeFailure(veltrano::audioErrorText("Saída 3 recusada."));
        if (kind == "failing" && (channel == 2 || channel == 4)) {
            std::thread([onFailure, channel] { onFailure("canal " + std::to_string(channel) + " falhou"); }).join();
        }
        return std::make_unique<SilentEngine>();
    };
    return audio;
}

}  // namespace

int main(int argc, char** argv) {
    veltrano::CommandLineServices services;
    const char* kind = std::getenv("VELTRANO_FAKE_AUDIO");
    services.audio = fakeAudio(kind ? kind : "");
    services.renderPreview = [](const std::string& path, bool editor, const std::vector<std::string>&) {
        std::cout << "render " << path << " editor=" << editor << std::endl;
    };
    veltrano::VeltranoApp application(argc, argv, std::move(services));
    return application.exec();
}
