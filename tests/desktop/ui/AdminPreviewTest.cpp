// The renderer's administration screens: which one each switch draws, at which size, and a QR code
// that a standard reader turns back into the sample's join link.
#include "Patience.h"
#include "desktop/ui/WidgetTesting.h"

#include <QProcess>

#include "protocol/Invitation.h"
#include "ui/PreviewRendering.h"

namespace veltrano {
namespace {

using veltrano::testing::ViewTest;

// Returns the text of the QR code in the picture, read by the external zbarimg program from a PNG
// written to the folder. An empty string covers a failed save, a reader that did not start or
// finish in time, and a non-zero exit, which is also how zbarimg reports that it found no code.
QString decoded(const QImage& picture, const QString& folder) {
    const QString path = folder + "/screen.png";
    if (!picture.save(path, "PNG")) return {};
    QProcess reader;
    // Disabling every symbology before enabling QR keeps other barcode types from being accepted.
    reader.start("zbarimg", {"--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path});
    if (!reader.waitForFinished(veltrano::testing::patienceMs) || reader.exitCode() != 0) return {};
    return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
}

class AdminPreviewTest : public ViewTest {};

TEST_F(AdminPreviewTest, TheQrScreenCarriesTheSampleLinkAtEitherSize) {
    for (const bool editor : {false, true}) {
        SCOPED_TRACE(editor);
        std::vector<std::string> arguments{"veltrano", "--render-preview", "x.png", "--qr", "--levels"};
        // The editor choice travels twice, as this switch and as the first argument of draw, so
        // both are kept in agreement.
        if (editor) arguments.push_back("--editor");
        const QImage image = PreviewRendering::draw(editor, arguments, AppRole::combined);
        EXPECT_EQ(image.size(), PreviewRendering::imageSize(editor));
        const Invitation invitation = InvitationLink::invitation(decoded(image, folder.path()).toStdString());
        EXPECT_EQ(invitation.user, PreviewRendering::qrUser);
        EXPECT_EQ(invitation.host, PreviewRendering::qrHost);
        EXPECT_EQ(invitation.port, PreviewRendering::samplePort);
    }
}

TEST_F(AdminPreviewTest, TheEditorWinsOverTheTabsAndDrawsNoCode) {
    const QImage image = PreviewRendering::draw(true, {"veltrano", "--render-preview", "x.png", "--editor", "--users"},
                                                AppRole::combined);
    EXPECT_EQ(image.size(), QSize(940, 680));
    // Empty here means the reader got no QR text from the editor's picture.
    EXPECT_EQ(decoded(image, folder.path()), "");
}

}  // namespace
}  // namespace veltrano
