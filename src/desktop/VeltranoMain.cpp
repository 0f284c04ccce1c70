#include "app/AudioModes.h"
#include "app/VeltranoApp.h"

// The services the command-line modes run on are wired here, where every library is at hand: the
// audio devices and output engines behind `services.audio` ("--list-audio", "--probe-routing") and
// the screen renderer behind `services.renderPreview` ("--render-preview", not wired yet). A mode
// whose service is not wired says so in one line and exits with status 1.
int main(int argc, char** argv) {
    veltrano::CommandLineServices services;
    services.audio = veltrano::serverCommandLineAudio();
    veltrano::VeltranoApp application(argc, argv, std::move(services));
    return application.exec();
}
