#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <optional>
#include <ostream>

#include "app/AppRole.h"
#include "audio/AudioHardware.h"
#include "ui/WindowParts.h"
#include "ui/WindowTabs.h"
#include "protocol/CentralConfiguration.h"

namespace veltrano {

class VeltranoModel;

// Whether this process renders a screen ("--render-preview" among its arguments): views then start
// no discovery and keep the tab they were built with.
bool inPreviewMode();

// A render that could not be made or written; what() is the line the mode prints.
class PreviewFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The screen rendering mode: one screen of the application filled with fixed sample data, drawn
// without a display (the offscreen platform) into a PNG file. The sample model has a settings
// store, a diagnostic log and a keychain item of its own, removed after the run: the user's own
// settings are never read or written.
namespace PreviewRendering {

inline constexpr const char* sessionHost = "192.168.0.20";
inline constexpr std::uint16_t samplePort = 49640;
inline constexpr const char* sampleStatus = "Prévia visual · Selecione os destinos e segure PTT para falar.";
inline constexpr const char* loginStatus = "Entre com usuário e senha ou importe um convite.";
inline constexpr const char* routeDevice = "Pro_Tools_Audio_Bridge_16_UID";
inline constexpr const char* routeDeviceName = "Pro Tools Audio Bridge 16";
inline constexpr int routeDeviceChannels = 16;
// The QR code sheet's sample: another address of the local network, the second account.
inline constexpr const char* qrHost = "192.168.0.31";
inline constexpr const char* qrUser = "Câmera 1";

// The interface the sample routes use, as the device list of a station that has it shows it.
AudioHardwareDevice sampleRouteDevice();
// The sample central: seven channels, two pages, three accounts with every right.
CentralConfiguration sampleConfiguration();
// The sample session written into a fresh model, then the "--priority" and "--login" switches
// among `arguments`, then the sample bridge routes.
void applySample(VeltranoModel& model, const CentralConfiguration& configuration, const std::vector<std::string>& arguments);
// The window's tab of each tab switch, in precedence order: the first one present wins. A screen
// of the window whose page is not built yet shows its empty page.
struct TabSwitch {
    const char* flag;
    int tab;
};
inline constexpr TabSwitch tabSwitches[] = {
    {"--users", tabs::users},     {"--client-audio", tabs::clientAudio}, {"--levels", tabs::levels},
    {"--network", tabs::network}, {"--hardware", tabs::bridges},       {"--controls", tabs::controls},
    {"--tally", tabs::tally},
};
// The tab the switches ask for; the window itself moves a server off the console.
int tabFor(const std::vector<std::string>& arguments, AppRole role);

// What a render draws. Precedence: "--check-route-delete" (no drawing at all), then "--qr" (when
// this build has the QR sheet), then the editor (when it has one), then the window on a tab.
enum class PreviewScreen { routeDeleteCheck, qrSheet, editor, window };
PreviewScreen screenFor(const std::vector<std::string>& arguments, bool editor, const WindowParts& parts);

// The join link of the QR sample: "Câmera 1" of `configuration` at the second sample address;
// nothing when no link can be made.
std::optional<std::string> sampleLink(const CentralConfiguration& configuration);

// The route deletion check on a sample model: the bridge page hosted at 1000 by 800, the route at
// the second place (else the first) removed through the model, three times, the page redrawn after
// each. Writes "PASS: rotas apagadas sem travar." or "FAIL: rotas restantes N" to `out` and gives
// the exit status: 0 when no route is left, 1 otherwise.
int checkRouteDelete(VeltranoModel& model, std::ostream& out);
// 940 by 680 for the editor, 1040 by 880 for every other screen.
QSize imageSize(bool editor);

// Draws the screen for `arguments` (the process's, program first) in the application object that
// exists; throws PreviewFailure.
QImage draw(bool editor, const std::vector<std::string>& arguments, AppRole role);
// The whole mode: makes its own application object on the offscreen platform, draws, writes the
// PNG at `path` (replacing any file there). Throws PreviewFailure with "Cannot render preview",
// "Cannot encode preview" or "Cannot save preview: " and the reason. With "--check-route-delete"
// it runs the check instead and ends the process with the check's status.
void render(const std::string& path, bool editor, const std::vector<std::string>& arguments);

}  // namespace PreviewRendering

}  // namespace veltrano
