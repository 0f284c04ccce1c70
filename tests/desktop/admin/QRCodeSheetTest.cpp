/*
 * Checks the invitation QR sheet from its output: the drawn code is read back by the external
 * zbarimg program, its pixels are measured, and the buttons and keys are driven as an operator
 * would. Most tests start from a link, build a sheet or call the static image function, and
 * compare the result with that same link. The close callback writes to locals of the test, which
 * are therefore declared before the sheet.
 */
#include "Patience.h"
#include "desktop/ui/WidgetTesting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>

#include "admin/QRCodeSheet.h"
#include "protocol/Invitation.h"

namespace veltrano {
namespace {

using veltrano::testing::ViewTest;

// What a standard reader makes of a picture: the decoded text, or nothing.
QString decoded(const QImage& picture, const QString& folder) {
    // The file name is fixed, so a second call within one test would overwrite the first picture.
    const QString path = folder + "/code.png";
    if (!picture.save(path, "PNG")) return {};
    QProcess reader;
    // Only the QR symbology is enabled, and raw output leaves out the symbology prefix, so after
    // trimming the final newline the text compares directly with the link.
    reader.start("zbarimg", {"--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path});
    // A reader that cannot be started also ends here, because waitForFinished then returns false.
    // Such a machine fails the round trip instead of skipping it.
    if (!reader.waitForFinished(veltrano::testing::patienceMs) || reader.exitCode() != 0) return {};
    return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
}

class QRCodeSheetTest : public ViewTest {};

TEST_F(QRCodeSheetTest, TheRenderedSheetReadsBackAsTheJoinLink) {
    const std::string link = InvitationLink::url(Invitation("192.168.0.31", 49640, "Câmera 1", randomKey(), std::nullopt));
    QRCodeSheet sheet("Câmera 1", link, [] {});
    sheet.show();
    veltrano::testing::settle();
    ASSERT_NE(sheet.code(), nullptr);
    // The sheet as drawn on screen, not only the image it was given.
    const QImage drawn = sheet.code()->grab().toImage();
    EXPECT_EQ(decoded(drawn, folder.path()).toStdString(), link);
}

TEST_F(QRCodeSheetTest, EveryModuleIsTheSameWholeNumberOfPixelsOnScreen) {
    const std::string link = InvitationLink::url(Invitation("192.168.0.31", 49640, "Câmera 1", randomKey(), std::nullopt));
    QRCodeSheet sheet("Câmera 1", link, [] {});
    const auto picture = QRCodeSheet::image(link);
    ASSERT_TRUE(picture);
    // The image includes its quiet zone, so this count covers the white border as well as the
    // code.
    const int modules = picture->width() / QRCodeSheet::moduleSide;
    const QLabel* shown = sheet.code()->findChild<QLabel*>();
    ASSERT_NE(shown, nullptr);
    const QPixmap pixels = shown->pixmap();
    EXPECT_EQ(pixels.width() % modules, 0) << pixels.width() << " pixels for " << modules << " modules";
    EXPECT_LE(pixels.width(), QRCodeSheet::codeSide);
    // Together the bounds ask for the largest whole scale that fits. With a side of 300 and 41
    // modules, 7 pixels each give 287, which is above 259; 6 pixels each give 246 and would fail.
    EXPECT_GT(pixels.width(), QRCodeSheet::codeSide - modules);
}

TEST_F(QRCodeSheetTest, NoWrappedInstructionEndsOnALoneWord) {
    QRCodeSheet sheet("Câmera 1", "dedadururaze://join?i=abc", [] {});
    sheet.show();
    testing::settle();
    int wrapped = 0;
    for (const QLabel* label : sheet.findChildren<QLabel*>()) {
        if (!label->wordWrap() || label->text().isEmpty()) continue;
        const QFontMetrics metrics(label->font());
        const auto lines = [&](const QString& text) {
            // The height of 10000 leaves the text free to wrap at the label's own width, and the
            // height it takes is then turned into a line count.
            return metrics.boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, text).height() / metrics.lineSpacing();
        };
        const QString text = label->text();
        if (lines(text) < 2) continue;
        ++wrapped;
        // Were the last word alone on its line, the text without it would take a line less.
        EXPECT_EQ(lines(text.section(QLatin1Char(' '), 0, -2)), lines(text)) << text.toStdString();
    }
    // Without this the test would pass when no label wraps at all.
    EXPECT_GT(wrapped, 0);
}

TEST_F(QRCodeSheetTest, TheImageKeepsAQuietZoneOfFourModules) {
    const auto picture = QRCodeSheet::image("dedadururaze://join?i=abc");
    ASSERT_TRUE(picture);
    const int quiet = QRCodeSheet::quietModules * QRCodeSheet::moduleSide;
    for (int offset = 0; offset < quiet; ++offset) {
        // The left and bottom bands are sampled at every depth, on each third pixel along the
        // side. One index serves both axes, which relies on the picture being square.
        for (int along = 0; along < picture->width(); along += 3) {
            ASSERT_EQ(picture->pixel(offset, along), qRgb(255, 255, 255));
            ASSERT_EQ(picture->pixel(along, picture->height() - 1 - offset), qRgb(255, 255, 255));
        }
    }
    EXPECT_EQ(picture->pixel(quiet, quiet), qRgb(0, 0, 0));  // the finder pattern's corner
}

TEST_F(QRCodeSheetTest, AnOverlongTextGivesNoImageButTheSheetStillBuilds) {
    const std::string link(4000, 'x');  // beyond what a code of level M holds
    EXPECT_FALSE(QRCodeSheet::image(link));
    bool closed = false;
    QRCodeSheet sheet("ana", link, [&] { closed = true; });
    EXPECT_EQ(sheet.code(), nullptr);
    // A null code leaves the rest of the sheet working: the full link can still be copied, even
    // from a sheet that is not shown.
    sheet.copyButton().click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), link);
    sheet.closeButton().click();
    EXPECT_TRUE(closed);
}

TEST_F(QRCodeSheetTest, CopyLeavesOnlyTheLinkAndReturnCloses) {
    // Known text goes in first, so a copy that did nothing would leave "antes" and fail below.
    QGuiApplication::clipboard()->setText("antes");
    // A counter rather than a flag, so that one Return closing twice would be noticed.
    int closed = 0;
    QRCodeSheet sheet("bia", "dedadururaze://join?i=xyz", [&] { ++closed; });
    sheet.show();
    sheet.copyLink();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "dedadururaze://join?i=xyz");
    EXPECT_FALSE(data->hasHtml());
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(closed, 1);
    const auto warning = sheet.findChild<QWidget*>("qrWarning");
    ASSERT_NE(warning, nullptr);
    const auto labels = warning->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text() == QStringLiteral("Este código é a chave pessoal de bia: mostre só para essa pessoa.");
    }));
}

}  // namespace
}  // namespace veltrano
