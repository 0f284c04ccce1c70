/*
 * Draws widgets into images and reads their pixels back, or asks the style and the widgets for
 * their geometry, to check the look the application's styles give. The helpers size a widget or
 * take it as sized, fill an image with a known colour and render the widget over it without its
 * window background, so that what the style paints can be told from the ground. `main` installs
 * the styles once, after the application exists and before a test makes its first widget.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QScrollBar>
#include <QSlider>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "style/BrandMark.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/SoftStyle.h"

using namespace veltrano;

namespace {

// On black, white at a given opacity comes out as a grey of 255 times that opacity, which
// `expectedGrey` works out.
const QColor ground(0, 0, 0);

// A button drawn on black, and the colour of its plate at a point left of its label.
QColor plateOf(QPushButton& button) {
    button.resize(button.sizeHint());
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(ground);
    // DrawChildren alone leaves out the window background, which would otherwise cover the black
    // under the translucent plate.
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(4, button.height() / 2);
}

// White at `opacity` over black, possibly drawn at `whole` opacity itself.
int expectedGrey(double opacity, double whole = 1.0) { return qRound(255 * opacity * whole); }

// The greys expected are 14 at rest, 33 held and 7 disabled. With a tolerance of 2 their ranges
// don't meet, so one state can't pass for another.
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

    // The button Return presses is filled with the tint.
    QPushButton fallback(QStringLiteral("Fechar"));
    fallback.setDefault(true);
    // Compared exactly, without a tolerance: the tint has to hide the black ground completely.
    EXPECT_EQ(plateOf(fallback).rgb(), colors::talkColor().rgb());

    // A button inside a disabled container counts as disabled.
    QWidget container;
    auto* inner = new QPushButton(QStringLiteral("Encerrar"), &container);
    // Qt hands the disabled state down to the children, so `inner` is never disabled by a call of
    // its own.
    container.setEnabled(false);
    EXPECT_NEAR(plateOf(*inner).red(), expectedGrey(0.055, 0.5), 2);
}

// How far the check box's indicator stands out from the row it is drawn on: the largest difference
// of one colour channel between any of its pixels and the row.
int standOut(QCheckBox& box, const QColor& row) {
    box.resize(box.sizeHint());
    QImage image(box.size(), QImage::Format_ARGB32);
    image.fill(row);
    box.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QStyleOptionButton option;
    option.initFrom(&box);
    // The style is asked where the indicator lies, so the scan follows a change of its size or
    // position.
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    int most = 0;
    // `bottom()` and `right()` of a QRect are still inside it, hence the inclusive bounds.
    for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
        for (int x = indicator.left(); x <= indicator.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            most = std::max({most, std::abs(pixel.red() - row.red()), std::abs(pixel.green() - row.green()),
                             std::abs(pixel.blue() - row.blue())});
        }
    }
    return most;
}

// Over `ground`, white at `opacity`: the alternate rows of the window's tables.
QColor whiteOver(const QColor& ground, double opacity) {
    // Moves a channel the given part of the way to 255: 20 at 0.05 becomes 20 + 235 × 0.05 =
    // 31.75, rounded to 32.
    const auto mix = [&](int channel) { return qRound(channel + (255 - channel) * opacity); };
    return QColor(mix(ground.red()), mix(ground.green()), mix(ground.blue()));
}

// On each ground the enabled box must differ by at least 60 in some channel. The disabled one must
// differ by less than the enabled one did, yet by at least 60 / 3 = 20.
TEST(SoftStyleTest, AnUncheckedBoxStandsOutOnEveryRowAndADisabledOneLess) {
    // A visible margin: a rim a reader sees at a glance on the dark rows.
    constexpr int visible = 60;
    const struct {
        const char* row;
        QColor colour;
    } rows[] = {
        {"window", colors::windowBackground()},
        {"panel", colors::panel()},
        {"lit window row", whiteOver(colors::windowBackground(), 0.05)},
        {"lit panel row", whiteOver(colors::panel(), 0.05)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        QCheckBox enabled;
        const int active = standOut(enabled, row.colour);
        EXPECT_GE(active, visible);
        QCheckBox disabled;
        disabled.setEnabled(false);
        const int inactive = standOut(disabled, row.colour);
        EXPECT_LT(inactive, active);
        EXPECT_GE(inactive, visible / 3) << "a disabled box still shows where it is";
    }
}

// `standOut` gives only a difference, so the box is drawn again here to compare one pixel with the
// exact tint.
TEST(SoftStyleTest, ACheckedBoxIsFilledWithTheTint) {
    QCheckBox box;
    box.setChecked(true);
    box.resize(box.sizeHint());
    QImage image(box.size(), QImage::Format_ARGB32);
    image.fill(colors::panel());
    box.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    // A point of the fill towards its lower-left corner, clear of the tick.
    EXPECT_EQ(image.pixelColor(indicator.center() + QPoint(-5, 5)).rgb(), colors::talkColor().rgb());
}

// Takes the widget at its current size, so the caller resizes it first.
QImage drawnOn(QWidget& widget, const QColor& ground) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(ground);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Stops at the first pixel that passes; an image without pixels gives false.
bool anyPixel(const QImage& image, const std::function<bool(const QColor&)>& test) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (test(image.pixelColor(x, y))) return true;
        }
    }
    return false;
}

// Green has to lead both other channels by more than 40. A grey such as (200, 200, 200) leads by 0
// and fails, while (40, 120, 70) leads by 50 and passes.
bool greenish(const QColor& pixel) { return pixel.green() - std::max(pixel.red(), pixel.blue()) > 40; }

TEST(SoftStyleTest, ADisabledSliderLosesItsFillAndItsLightHandle) {
    QSlider enabled(Qt::Horizontal);
    QSlider disabled(Qt::Horizontal);
    disabled.setEnabled(false);
    for (QSlider* slider : {&enabled, &disabled}) {
        slider->setRange(0, 100);
        slider->setValue(50);
        slider->resize(200, slider->sizeHint().height());
    }
    const QImage on = drawnOn(enabled, colors::panel());
    const QImage off = drawnOn(disabled, colors::panel());
    // The value 50 of 0 to 100 puts the handle in the middle of the 200 pixels, so this point
    // falls on it in both images.
    const QPoint handle(100, enabled.height() / 2);
    EXPECT_GT(on.pixelColor(handle).lightness(), 200);
    EXPECT_LT(off.pixelColor(handle).lightness(), 130);
    // Shows that the enabled fill is found by this test of colour; without it, the check on the
    // disabled slider could pass for the wrong reason.
    EXPECT_TRUE(anyPixel(on, greenish));
    EXPECT_FALSE(anyPixel(off, greenish));
}

TEST(SoftStyleTest, AComboBoxShowsItsValueInTextColourNotTheButtonsGreen) {
    QComboBox combo;
    combo.addItem(QStringLiteral("Direção"));
    combo.resize(combo.sizeHint());
    const QImage image = drawnOn(combo, colors::panel());
    EXPECT_FALSE(anyPixel(image, greenish));
    // The check above would also pass on a combo box that drew no text at all, so bright pixels
    // are required too.
    EXPECT_TRUE(anyPixel(image, [](const QColor& pixel) { return pixel.lightness() > 170; })) << "the value is drawn";
}

// The handle takes the page's share of the whole: 400 × 100 / (300 + 100) = 100 pixels. At the
// maximum its right edge is 399, not 400, because `right()` is the last pixel inside.
TEST(SoftStyleTest, AScrollBarIsThinWithoutArrowsItsHandleReachingBothEnds) {
    QScrollBar bar(Qt::Horizontal);
    bar.setRange(0, 300);
    bar.setPageStep(100);
    bar.resize(400, bar.sizeHint().height());
    EXPECT_LE(bar.height(), 8);
    QStyleOptionSlider option;
    // Filled by hand because the scroll bar's own `initStyleOption` is protected. `initFrom` sets
    // only what is common to all widgets, such as the rectangle and the state.
    option.initFrom(&bar);
    option.orientation = Qt::Horizontal;
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.pageStep = bar.pageStep();
    for (const int value : {0, 300}) {
        option.sliderPosition = option.sliderValue = value;
        const QRect handle = bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
        EXPECT_EQ(value == 0 ? handle.left() : handle.right(), value == 0 ? 0 : 399);
        EXPECT_EQ(handle.width(), 100);
    }
}

TEST(SoftStyleTest, ButtonSizeIsTheLabelPaddedAndASymbolAlone) {
    QPushButton text(QStringLiteral("Desconectar"));
    const int label = text.fontMetrics().horizontalAdvance(text.text());
    // The label's width is measured from the font, so 2 pixels of difference are allowed. The
    // symbol's width below is made of constants and has to match exactly.
    EXPECT_NEAR(text.sizeHint().width(), label + 2 * SoftButtonStyle::horizontalPadding, 2);
    EXPECT_GE(text.sizeHint().height(), text.fontMetrics().height() + 2 * SoftButtonStyle::verticalPadding);

    QPushButton symbol;
    SoftButtonStyle::setSymbol(symbol, Symbol::chevronLeft);
    EXPECT_EQ(symbol.sizeHint().width(), SoftButtonStyle::symbolSize + 2 * SoftButtonStyle::horizontalPadding);
}

TEST(SoftStyleTest, GroupBoxContentSitsUnderItsTitleInsideThePadding) {
    QGroupBox box(QStringLiteral("Canais"));
    auto* layout = new QVBoxLayout(&box);
    // With the layout's own margins at zero, the offsets measured below come from the group box
    // alone.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QLabel(QStringLiteral("conteúdo"), &box);
    layout->addWidget(content);
    box.resize(300, 200);
    box.show();
    // The layout places the label only once the box is shown and its events are handled; read
    // earlier, the positions would not be final.
    QApplication::processEvents();
    EXPECT_EQ(content->x(), 18);
    // Below the padding of 18 and at least 16 more for the title, so beyond 34. The width that
    // remains is 300 - 36 = 264.
    EXPECT_GT(content->y(), 18 + 16);
    EXPECT_EQ(content->width(), 300 - 2 * 18);
}

// A channel's name may be a box's title: however long, it ends in an ellipsis inside the box.
TEST(SoftStyleTest, AGroupBoxTitleNeverWidensItsBox) {
    // 400 wide letters would need far more than the 200 pixels allowed below, so a title that
    // counted towards the minimum width would fail.
    QGroupBox box(QString(400, QLatin1Char('W')));
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel(QStringLiteral("conteúdo"), &box));
    EXPECT_LT(box.minimumSizeHint().width(), 200);
}

TEST(SoftStyleTest, WithoutAnImageTheBrandMarkIsTheGreenWaveformDisc) {
    BrandMark mark;
    mark.resize(44, 44);
    QImage image(mark.size(), QImage::Format_ARGB32);
    // Starts transparent, so an alpha of 0 in the corner shows that nothing was painted there.
    image.fill(Qt::transparent);
    mark.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // A point of the disc between the waveform's bars is green; the corner stays empty.
    EXPECT_EQ(image.pixelColor(22, 5), colors::green());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Without a display the offscreen platform still lets widgets render. It must be chosen before
    // the QApplication is made, and a platform already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application and so destroyed after it: the folder outlasts whatever Qt
    // keeps there.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QApplication application(argc, argv);
    installSoftStyles();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
