#include "app/AudioModes.h"
#include "app/VeltranoApp.h"
#include "style/SoftStyle.h"
#include "ui/ContentView.h"
#include "ui/DesktopMenu.h"
#include "ui/PreviewRendering.h"

// The services the command-line modes run on are wired here, where every library is at hand: the
// audio devices and output engines behind `services.audio` ("--list-audio", "--probe-routing") and
// the screen renderer behind `services.renderPreview` ("--render-preview"). The operator window's
// views fill the main window. A mode whose service is not wired says so in one line and exits with
// status 1.
int main(int argc, char** argv) {
    veltrano::CommandLineServices services;
    services.audio = veltrano::serverCommandLineAudio();
    services.renderPreview = veltrano::PreviewRendering::render;
    veltrano::VeltranoApp application(argc, argv, std::move(services));
    application.setWindowContent([](veltrano::VeltranoModel& model, veltrano::MainWindow&) -> QWidget* {
        veltrano::installSoftStyles();
        return new veltrano::ContentView(model, veltrano::tabs::conversation);
    });
    application.setTrayContent([](veltrano::VeltranoModel& model, veltrano::MainWindow& window, QMenu& menu) {
        new veltrano::DesktopMenu(model, menu, [&window] { window.bringForward(); }, &menu);
    });
    return application.exec();
}
