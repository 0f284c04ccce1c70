/*
 * Tests ChannelTile and its three controls: the surface held to talk, the button that marks the
 * channel and the toggle for listening and priority. The tile is a view of the shared model, so
 * tests either change the model and read the tile, or act on a control and read the model. Talk is
 * owned by a gesture with a target and a source, and the source decides whose release may end it.
 * The last test puts tiles into a ParticipantConsole to see when a tile, and the press on it,
 * outlives a change of pages.
 */
#include "WidgetTesting.h"

#include <QElapsedTimer>
#include <QLabel>

#include "style/Palette.h"
#include "ui/ChannelTile.h"
#include "ui/ParticipantConsole.h"
#include "ui/ListenToggle.h"
#include "ui/PillButton.h"
#include "ui/PressToTalkSurface.h"

#include "Patience.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

constexpr const char* palco = "Palco";

class ChannelTileTest : public ViewTest {
protected:
    std::unique_ptr<VeltranoModel> shared = model(AppRole::client);

    // Gives a shown tile on the shared model. The caller owns it as a local, so it is gone before
    // the fixture destroys the model it refers to.
    std::unique_ptr<ChannelTile> tile(const std::string& channel = palco) {
        auto made = std::make_unique<ChannelTile>(*shared, channel);
        made->resize(220, 100);
        made->show();
        settle();
        return made;
    }
};

TEST_F(ChannelTileTest, EnablingPerRightsLockAndTalkRequest) {
    struct Case {
        const char* name;
        bool connected;
        std::optional<Membership> rights;  // listen, talk
        bool lock;
        bool talkRequested;
        bool hold;
        bool mark;
        bool listen;
    };
    // Holding to talk needs a connection, the talk right and no lock; marking needs the right and
    // no lock but works offline. A standing talk request closes the mark button and leaves the
    // surface open, since a press there can also end a talk. Listening depends on the listen right
    // alone.
    const Case cases[] = {
        {"every right", true, Membership{true, true}, false, false, true, true, true},
        {"not connected", false, Membership{true, true}, false, false, false, true, true},
        {"channel not in the permissions", true, std::nullopt, false, false, false, false, false},
        {"listen only", true, Membership{true, false}, false, false, false, false, true},
        {"talk only", true, Membership{false, true}, false, false, true, true, false},
        {"channels locked", true, Membership{true, true}, true, false, false, false, true},
        {"a talk request stands", true, Membership{true, true}, false, true, true, false, true},
    };
    // One tile serves all cases, so it has to follow later changes of the model and not just read
    // it when built.
    auto shown = tile();
    for (const auto& c : cases) {
        shared->setConnected(c.connected);
        // A case without rights still gets permissions, for another channel, so what is tested is
        // a missing entry and not an empty map.
        shared->setPermissions(c.rights ? Permissions{{palco, *c.rights}} : Permissions{{"Outro", Membership{true, true}}});
        shared->setLockChannels(c.lock);
        shared->setTalkRequested(c.talkRequested);
        settle();
        EXPECT_EQ(shown->surface().pressEnabled(), c.hold) << c.name;
        EXPECT_EQ(shown->markButton().isEnabled(), c.mark) << c.name;
        EXPECT_EQ(shown->listenToggle().usable(), c.listen) << c.name;
        // Without the right the toggle takes no hits at all: a click falls through to the tile.
        EXPECT_EQ(shown->listenToggle().testAttribute(Qt::WA_TransparentForMouseEvents), !c.listen) << c.name;
    }
}

TEST_F(ChannelTileTest, LabelsAndColoursFollowTheModel) {
    struct Case {
        std::string channel;
        TextMap abbreviations;
        const char* shown;
    };
    // Without an abbreviation the first four letters are shown in capitals, counted as characters
    // and not bytes: "câmeras" gives "CÂME" although "â" takes two bytes in UTF-8. A given
    // abbreviation is trimmed, and one of blanks alone counts as none, so "Direção" falls back to
    // "DIRE".
    const Case cases[] = {
        {"prod", {}, "PROD"},
        {"câmeras", {}, "CÂME"},
        {"Direção", {{"Direção", " DIR "}}, "DIR"},
        {"Direção", {{"Direção", "   "}}, "DIRE"},
    };
    for (const auto& c : cases) {
        shared->setAbbreviations(c.abbreviations);
        auto shown = tile(c.channel);
        EXPECT_EQ(shown->abbreviation().toStdString(), c.shown) << c.channel;
        EXPECT_EQ(shown->nameLabel().text().toStdString(), c.channel);
    }

    shared->setPermissions({{palco, Membership{true, true}}});
    auto shown = tile();
    EXPECT_EQ(shown->markButton().look().fill, colors::withOpacity(Qt::white, 0.06));
    EXPECT_EQ(shown->listenToggle().look().text.toStdString(), "Ouvir");
    shared->setSelectedGroups({palco});
    shared->setListening(TextSet{palco});
    // This is a copy, so the priority takes effect when setAudioLevels() hands it back.
    auto levels = shared->audioLevels();
    levels.priorityChannel = palco;
    shared->setAudioLevels(levels);
    settle();
    EXPECT_EQ(shown->markButton().look().fill, colors::talkColor());
    EXPECT_EQ(shown->markButton().look().ink, QColor(Qt::black));
    EXPECT_EQ(shown->listenToggle().look().fill, colors::listenColor());
    // Priority replaces the usual listening text and adds a star and an underline, while the fill
    // stays that of a heard channel.
    EXPECT_EQ(shown->listenToggle().look().text.toStdString(), "Prior.");
    EXPECT_EQ(shown->listenToggle().look().symbol, Symbol::starFill);
    EXPECT_TRUE(shown->listenToggle().look().underline.isValid());
}

TEST_F(ChannelTileTest, ATapSwitchesListeningAndAOneSecondHoldThePriority) {
    struct Case {
        const char* name;
        int holdMilliseconds;
        int wander;  // pixels the pointer moves while held
        bool lock;
        bool heardBefore;
        bool priorityBefore;
        bool heardAfter;
        bool priorityAfter;
    };
    // A tap flips listening and leaves the priority; a long hold flips the priority and leaves
    // listening. The lock stops the tap but not the hold. Moving 20 pixels turns even a 1300 ms
    // press into a tap, while 6 pixels are tolerated.
    const Case cases[] = {
        {"click on a channel not heard", 40, 0, false, false, false, true, false},
        {"click on a heard channel", 40, 0, false, true, false, false, false},
        {"click with channels locked", 40, 0, true, false, false, false, false},
        {"hold on another channel", 1300, 0, false, true, false, true, true},
        {"hold on the priority channel", 1300, 0, false, false, true, false, false},
        {"hold with channels locked", 1300, 0, true, false, false, false, true},
        {"hold that wanders is a click", 1300, 20, false, false, false, true, false},
        {"a little wander still holds", 1300, 6, false, false, false, false, true},
    };
    shared->setConnected(true);
    shared->setPermissions({{palco, Membership{true, true}}});
    auto shown = tile();
    ListenToggle& toggle = shown->listenToggle();
    const QPoint centre = toggle.rect().center();
    for (const auto& c : cases) {
        const bool tap = c.holdMilliseconds < ListenToggle::longPressMilliseconds;
        // A busy machine may hold a tap as long as a long press: such a try tells nothing and is
        // made again. A hold lasts until its long press has taken effect, however late that comes.
        for (int attempt = 1;; ++attempt) {
            // Each attempt sets the starting state anew, because the try before it may have
            // switched something. The case's own lock comes last.
            shared->setLockChannels(false);
            shared->setListening(c.heardBefore ? TextSet{palco} : TextSet{});
            auto levels = shared->audioLevels();
            levels.priorityChannel = c.priorityBefore ? std::optional<std::string>(palco) : std::nullopt;
            shared->setAudioLevels(levels);
            shared->setLockChannels(c.lock);
            settle();

            QElapsedTimer held;
            // The clock starts before the press and is read after the release, so it can't show
            // less than the real hold.
            held.start();
            QTest::mousePress(&toggle, Qt::LeftButton, {}, centre);
            if (c.wander) QTest::mouseMove(&toggle, centre + QPoint(c.wander, 0));
            QTest::qWait(c.holdMilliseconds);
            if (!tap) {
                // Waits with the button still down, so the priority has to change before the
                // release. For the hold that wanders, no change is expected and the wait is over
                // at once.
                EXPECT_TRUE(QTest::qWaitFor([&] { return (shared->audioLevels().priorityChannel == palco) == c.priorityAfter; },
                                            patienceMs))
                    << c.name;
            }
            QTest::mouseRelease(&toggle, Qt::LeftButton, {}, centre + QPoint(c.wander, 0));
            const auto lasted = held.elapsed();
            settle();
            // Only a tap that lasted too long is repeated. The twentieth try is judged whatever
            // its length, so the loop ends.
            if (tap && lasted >= ListenToggle::longPressMilliseconds && attempt < 20) continue;
            EXPECT_EQ(shared->listening().count(palco) > 0, c.heardAfter) << c.name;
            EXPECT_EQ(shared->audioLevels().priorityChannel == palco, c.priorityAfter) << c.name;
            break;
        }
    }
}

TEST_F(ChannelTileTest, AHoldTalksOnTheChannelAndItsReleaseEndsOnlyItsOwnTalk) {
    shared->setConnected(true);
    shared->setPermissions({{palco, Membership{true, true}}, {"Luz", Membership{true, true}}});
    auto shown = tile();
    PressToTalkSurface& surface = shown->surface();

    // The argument says whether the press is the second of a double click. Talk starts within the
    // call, so no settle() is needed before reading the model.
    surface.press(false);
    EXPECT_TRUE(shared->talkRequested());
    EXPECT_EQ(shared->gesture().target(), std::optional<std::string>("group:Palco"));
    // The source is the target with "mouse:" in front, which sets this press apart from a key or
    // another control aimed at the same channel.
    EXPECT_EQ(shared->gesture().source(), std::optional<std::string>("mouse:group:Palco"));
    settle();
    EXPECT_FALSE(shown->markButton().isEnabled());
    surface.release();
    EXPECT_FALSE(shared->talkRequested());

    // Another control took the gesture over: the tile's release leaves that talk alone.
    surface.press(false);
    // The gesture's source is now "key:12", which no longer matches the tile's own, so the release
    // below has nothing to end.
    shared->activate("group:Luz", "key:12", false);
    surface.release();
    EXPECT_TRUE(shared->talkRequested());
    EXPECT_EQ(shared->gesture().source(), std::optional<std::string>("key:12"));
    // Ends the key's talk so that the double click starts from silence.
    shared->stopTalk();

    // A double click keeps the channel open; the next press on the tile ends it.
    surface.press(false);
    surface.release();
    surface.press(true);
    surface.release();
    EXPECT_TRUE(shared->talkRequested());
    // Latched means that the talk outlasts the release of the second press.
    EXPECT_TRUE(shared->latched());
    surface.press(false);
    EXPECT_FALSE(shared->talkRequested());
    // The release that belongs to the ending press must not bring the talk back.
    surface.release();
    EXPECT_FALSE(shared->talkRequested());
}

TEST_F(ChannelTileTest, FalarTogglesTheMark) {
    shared->setConnected(true);
    shared->setPermissions({{palco, Membership{true, true}}});
    auto shown = tile();
    QTest::mouseClick(&shown->markButton(), Qt::LeftButton);
    EXPECT_EQ(shared->selectedGroups(), TextSet{palco});
    QTest::mouseClick(&shown->markButton(), Qt::LeftButton);
    EXPECT_TRUE(shared->selectedGroups().empty());
}

TEST_F(ChannelTileTest, TheGridKeepsATileWhileItsSlotShowsTheSameChannel) {
    shared->setConnected(true);
    shared->setPermissions({{palco, Membership{true, true}}, {"Luz", Membership{true, true}}, {"Som", Membership{true, true}}});
    // The third slot is empty but still takes a place in the grid, hence three items.
    shared->setPages({ChannelSet{"Estúdio", {palco, "Luz", ""}}});
    ParticipantConsole console(*shared, standardParts());
    console.resize(1000, 900);
    console.show();
    settle();
    const auto before = console.gridItems();
    ASSERT_EQ(before.size(), 3u);
    // The cast gives null for an item that isn't a ChannelTile, so it is asserted before use.
    auto* held = dynamic_cast<ChannelTile*>(before[0]);
    ASSERT_NE(held, nullptr);
    held->surface().press(false);
    ASSERT_TRUE(shared->talkRequested());

    // The central changes the page's other slots: the held tile stays, and so does its talk.
    shared->setPages({ChannelSet{"Estúdio", {palco, "Som", "Luz"}}});
    settle();
    const auto after = console.gridItems();
    ASSERT_EQ(after.size(), 3u);
    // The same pointer means the same widget: a rebuilt tile would have lost the press it was
    // holding.
    EXPECT_EQ(after[0], held);
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(dynamic_cast<ChannelTile*>(after[1])->channel(), "Som");
    EXPECT_TRUE(held->surface().pressed());
    EXPECT_TRUE(shared->talkRequested());

    // Its own slot changing ends the press it held.
    shared->setPages({ChannelSet{"Estúdio", {"Luz"}}});
    settle();
    EXPECT_EQ(console.gridItems().size(), 1u);
    EXPECT_FALSE(shared->talkRequested());
}

}  // namespace
