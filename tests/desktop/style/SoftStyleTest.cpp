#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "style/BrandMark.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/SoftStyle.h"

using namespace veltrano;

namespace {

const QColor ground(0, 0, 0);

// A button drawn on black, and the colour of its plate at a point left of its label.
QColor plateOf(QPushButton& button) {
    button.resize(button.sizeHint());
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(ground);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(4, button.height() / 2);
}

// White at `opacity` over black, possibly drawn at `whole` opacity itself.
int expectedGrey(double opacity, double whole = 1.0) { return qRound(255 * opacity * whole); }

TEST(SoftStyleTest, ButtonPlateRestingHeldAndDisabled) {
    QPushButton resting(QStringLiteral("Encerrar"));
    EXPECT_NEAR(plateOf(resting).red(), expectedGrey(0.055), 2);

    QPushButton held(QStringLiteral("Encerrar"));
    held.setDown(true);
    EXPECT_NEAR(plateOf(held).red(), expectedGrey(0.13), 2);

    // Disabled: the resting plate at half opacity, though the button is held.
    QPushButton disabled(QStringLiteral("Encerrar"));
    disabled.setDown(true);
    disabled.setEnabled(false);
    EXPECT_NEAR(plateOf(disabled).red(), expectedGrey(0.055, 0.5), 2);

    // A button inside a disabled container counts as disabled.
    QWidget container;
    auto* inner = new QPushButton(QStringLiteral("Encerrar"), &container);
    container.setEnabled(false);
    EXPECT_NEAR(plateOf(*inner).red(), expectedGrey(0.055, 0.5), 2);
}

TEST(SoftStyleTest, ButtonSizeIsTheLabelPaddedAndASymbolAlone) {
    QPushButton text(QStringLiteral("Desconectar"));
    const int label = text.fontMetrics().horizontalAdvance(text.text());
    EXPECT_NEAR(text.sizeHint().width(), label + 2 * SoftButtonStyle::horizontalPadding, 2);
    EXPECT_GE(text.sizeHint().height(), text.fontMetrics().height() + 2 * SoftButtonStyle::verticalPadding);

    QPushButton symbol;
    SoftButtonStyle::setSymbol(symbol, Symbol::chevronLeft);
    EXPECT_EQ(symbol.sizeHint().width(), SoftButtonStyle::symbolSize + 2 * SoftButtonStyle::horizontalPadding);
}

TEST(SoftStyleTest, GroupBoxContentSitsUnderItsTitleInsideThePadding) {
    QGroupBox box(QStringLiteral("Canais"));
    auto* layout = new QVBoxLayout(&box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QLabel(QStringLiteral("conteúdo"), &box);
    layout->addWidget(content);
    box.resize(300, 200);
    box.show();
    QApplication::processEvents();
    EXPECT_EQ(content->x(), 18);
    EXPECT_GT(content->y(), 18 + 16);
    EXPECT_EQ(content->width(), 300 - 2 * 18);
}

TEST(SoftStyleTest, WithoutAnImageTheBrandMarkIsTheGreenWaveformDisc) {
    BrandMark mark;
    mark.resize(44, 44);
    QImage image(mark.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    mark.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // A point of the disc between the waveform's bars is green; the corner stays empty.
    EXPECT_EQ(image.pixelColor(22, 5), colors::green());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QApplication application(argc, argv);
    installSoftStyles();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
