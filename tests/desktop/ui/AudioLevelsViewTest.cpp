/*
 * Tests AudioLevelsView against a client model in both directions: moving a slider has to change
 * shared->audioLevels(), and changing the model has to change the widgets. The conversions from
 * number to text and to stored step are static, so they are checked straight from tables of
 * values. The widget tests call settle() between a model change and reading the widgets, while the
 * stored levels can be read right after a move.
 */
#include "WidgetTesting.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>
#include <limits>

#include "ui/AudioLevelsView.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

class AudioLevelsViewTest : public ViewTest {
protected:
    // The model is declared before the view because members are built in this order and destroyed
    // in reverse: the view holds on to *shared and must not outlive it.
    std::unique_ptr<VeltranoModel> shared = model(AppRole::client);
    AudioLevelsView view{*shared};

    void SetUp() override {
        view.resize(900, 1200);
        view.show();
        settle();
    }
};

TEST_F(AudioLevelsViewTest, LevelAndReserveTexts) {
    // The text turns to mute at -60 and below, so -59 is the lowest level shown as a number. -0.4
    // rounds to negative zero, which still has to read "+0 dB", and NaN is shown as zero too.
    const std::pair<double, const char*> levels[] = {
        {-61, "Mudo"},   {-60, "Mudo"},   {-59, "-59 dB"}, {-6, "-6 dB"},
        {-0.4, "+0 dB"}, {-0.0, "+0 dB"}, {0, "+0 dB"},    {0.4, "+0 dB"},
        {12, "+12 dB"},  {std::numeric_limits<double>::quiet_NaN(), "+0 dB"},
    };
    for (const auto& [value, text] : levels) EXPECT_EQ(AudioLevelsView::levelText(value).toStdString(), text) << value;

    // No reserve, a reserve of zero and a fraction of a millisecond share one text.
    const std::pair<std::optional<double>, const char*> reserves[] = {
        {std::nullopt, "Automática"}, {0.0, "Automática"}, {0.5, "Automática"}, {240.0, "240 ms"}, {500.0, "500 ms"},
    };
    for (const auto& [value, text] : reserves) EXPECT_EQ(AudioLevelsView::reserveText(value).toStdString(), text);

    // Steps are 20 ms wide and a half goes up: 233 / 20 = 11.65 gives 12 steps, or 240, and 229 /
    // 20 = 11.45 gives 11, or 220. 10 is exactly half a step and becomes 20, while 9.9 falls back
    // to 0.
    const std::pair<double, double> steps[] = {{233, 240}, {5, 0}, {9.9, 0}, {10, 20}, {229, 220}, {500, 500}};
    for (const auto& [dragged, stored] : steps) EXPECT_EQ(AudioLevelsView::reserveStep(dragged), stored) << dragged;
}

// A change that could not be stored is said on the page, under the title, where the sliders are.
TEST_F(AudioLevelsViewTest, AFailedSaveShowsOnThePage) {
    EXPECT_TRUE(view.statusText().isHidden());
    shared->setLevelsStatus("Não foi possível salvar as preferências.");
    settle();
    ASSERT_TRUE(view.statusText().isVisible());
    EXPECT_EQ(view.statusText().text().toStdString(), "Não foi possível salvar as preferências.");
    // Both positions are mapped to the view because y() is relative to each widget's own parent;
    // the smaller y is the higher one.
    EXPECT_LT(view.statusText().mapTo(&view, QPoint()).y(), view.microphone().mapTo(&view, QPoint()).y());
    shared->setLevelsStatus("");
    settle();
    EXPECT_TRUE(view.statusText().isHidden());
}

TEST_F(AudioLevelsViewTest, SlidersStoreWholeDecibelsAndTwentyMillisecondSteps) {
    EXPECT_EQ(view.reserve().valueText().text().toStdString(), "Automática");
    EXPECT_EQ(view.reserve().slider().value(), 0);
    EXPECT_EQ(view.microphone().valueText().text().toStdString(), "+0 dB");

    view.microphone().moveTo(-12.4);
    // Read without settle(): the move itself stores the rounded level.
    EXPECT_EQ(shared->audioLevels().microphoneDB, -12);
    view.output().moveTo(-60);
    settle();
    EXPECT_EQ(view.output().valueText().text().toStdString(), "Mudo");
    view.microphone().moveTo(-20);
    settle();
    EXPECT_EQ(view.microphone().valueText().text().toStdString(), "-20 dB") << "the microphone is never muted";
    // The slider counts tenths of a decibel, so -200 is -20 dB. The lowest microphone position
    // therefore stays far above the -60 at which the text becomes mute.
    EXPECT_EQ(view.microphone().slider().minimum(), -200);

    view.reserve().moveTo(233);
    settle();
    EXPECT_EQ(shared->audioLevels().bufferMs, std::optional<double>(240));
    EXPECT_EQ(view.reserve().valueText().text().toStdString(), "240 ms");
    view.reserve().moveTo(5);
    settle();
    // A move down to zero stores a 0 and not an absent value, though both read as automatic.
    EXPECT_EQ(shared->audioLevels().bufferMs, std::optional<double>(0));
    EXPECT_EQ(view.reserve().valueText().text().toStdString(), "Automática");
}

TEST_F(AudioLevelsViewTest, ChannelRowsPerRightsAndSupport) {
    // Each channel has a different mix of rights, and one right is enough for a row. The rows come
    // out sorted by name, whatever order the rights are given in.
    shared->setPermissions({{"Luz", Membership{.listen = true, .talk = false}},
                            {"Palco", Membership{.listen = true, .talk = true}},
                            {"Externa", Membership{.listen = false, .talk = true}}});
    settle();
    EXPECT_EQ(view.channelBoxes(), (std::vector<std::string>{"Externa", "Luz", "Palco"}));
    EXPECT_FALSE(view.unsupportedNote().isHidden());
    // Until channel levels are supported, even a right that is held opens no slider. The
    // microphone and the reserve do not depend on that support.
    for (const char* channel : {"Externa", "Luz", "Palco"}) {
        EXPECT_FALSE(view.receive(channel)->isEnabled()) << channel;
        EXPECT_FALSE(view.send(channel)->isEnabled()) << channel;
    }
    EXPECT_TRUE(view.microphone().isEnabled());
    EXPECT_TRUE(view.reserve().isEnabled());

    shared->setSupportsChannelLevels(true);
    settle();
    EXPECT_TRUE(view.unsupportedNote().isHidden());
    // With support, the receive slider follows the listen right and the send slider the talk
    // right.
    const std::tuple<const char*, bool, bool> rows[] = {{"Externa", false, true}, {"Luz", true, false}, {"Palco", true, true}};
    for (const auto& [channel, listen, talk] : rows) {
        EXPECT_EQ(view.receive(channel)->isEnabled(), listen) << channel;
        EXPECT_EQ(view.send(channel)->isEnabled(), talk) << channel;
        EXPECT_EQ(view.receive(channel)->valueText().text().toStdString(), "+0 dB") << channel;
    }

    // Moving one row creates the channel's entry with the other value at 0 dB.
    view.receive("Palco")->moveTo(-6.6);
    // Asserted first, since at() throws for a missing key. -6.6 is stored as the whole decibel -7.
    ASSERT_EQ(shared->audioLevels().channels.count("Palco"), 1u);
    EXPECT_EQ(shared->audioLevels().channels.at("Palco").receiveDB, -7);
    EXPECT_EQ(shared->audioLevels().channels.at("Palco").sendDB, 0);
    settle();
    EXPECT_EQ(view.receive("Palco")->valueText().text().toStdString(), "-7 dB");

    // The reserve is moved as well, so the reset has a general value to undo besides the entry for
    // Palco.
    view.reserve().moveTo(300);
    QTest::mouseClick(&view.resetButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(shared->audioLevels(), AudioLevelSettings{});
    EXPECT_EQ(view.receive("Palco")->valueText().text().toStdString(), "+0 dB");
    EXPECT_EQ(view.reserve().valueText().text().toStdString(), "Automática");
}

}  // namespace
