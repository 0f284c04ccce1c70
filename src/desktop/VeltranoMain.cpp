#include "app/VeltranoApp.h"

// The services the command-line modes run on are wired here, where every library is at hand: the
// audio devices and output engines behind `services.audio` ("--list-audio", "--probe-routing") and
// the screen renderer behind `services.renderPreview` ("--render-preview"). A mode whose service
// is not wired says so in one line and exits with status 1.
int main(int argc, char** argv) {
    veltrano::CommandLineServices services;
    veltrano::VeltranoApp application(argc, argv, std::move(services));
    return application.exec();
}
