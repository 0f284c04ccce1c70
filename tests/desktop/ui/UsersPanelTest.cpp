/*
 * Checks the users panel from both sides of the model it is built on. A test sets state on the
 * shared model, calls settle() so the queued redraws run, and then reads the rows, labels and
 * pickers. In the other direction, a press, a click or a chosen feed acts on the panel and is read
 * back from the model. Reading the panel before settle() would show its state from before the
 * change.
 */
#include "WidgetTesting.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include <algorithm>
#include <functional>
#include <map>

#include "style/ElidedLabel.h"
#include "style/Palette.h"
#include "style/StatusDot.h"
#include "ui/PressToTalkSurface.h"
#include "ui/UsersPanel.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// The panel holds on to the model given to its constructor, so the model is declared first: it is
// built before the panel and destroyed after it.
class UsersPanelTest : public ViewTest {
protected:
    std::unique_ptr<VeltranoModel> shared = model(AppRole::client);
    UsersPanel panel{*shared};

    void SetUp() override {
        // The size matters to the tests: the width decides which names wrap onto a second line,
        // the height how many rows fit on screen.
        panel.resize(240, 700);
        panel.show();
        shared->setConnected(true);
        settle();
    }
};

TEST_F(UsersPanelTest, RowsPerDirectOrHeardOnlyOnlineAndSpeaking) {
    struct Case {
        const char* user;
        bool direct;
        bool online;
        bool speaking;
    };
    // Each user differs in a way that separates the flags: bia is direct but offline, davi speaks
    // without being direct, and eva is merely heard, with every flag off.
    const Case cases[] = {
        {"ana", true, true, false},  {"bia", true, false, false},  {"caio", true, true, true},
        {"davi", false, true, true}, {"eva", false, false, false},
    };
    TextList direct;
    TextSet heard, online, speaking;
    // Both arms of the conditional below must have the same type. push_back returns nothing and
    // insert returns a pair, hence the cast to void.
    for (const auto& c : cases) {
        (c.direct ? direct.push_back(c.user) : void(heard.insert(c.user)));
        if (c.online) online.insert(c.user);
        if (c.speaking) speaking.insert(c.user);
    }
    shared->setDirectUsers(direct);
    shared->setHeardUsers(heard);
    shared->setOnline(online);
    shared->setSpeakingUsers(speaking);
    settle();
    // Three direct users and two heard ones, with no name in both groups, make five rows.
    ASSERT_EQ(panel.rows().size(), 5u);
    EXPECT_TRUE(panel.emptyLabel().isHidden());
    for (const auto& c : cases) {
        UserRow* row = panel.row(c.user);
        ASSERT_NE(row, nullptr) << c.user;
        // Being direct alone decides whether a row can be used: davi is online and speaking, yet
        // his check box and name stay disabled.
        EXPECT_EQ(row->checkBox().isEnabled(), c.direct) << c.user;
        EXPECT_EQ(row->surface().pressEnabled(), c.direct) << c.user;
        EXPECT_EQ(row->onlineDot().color(), c.online ? colors::talkColor() : colors::gray()) << c.user;
        // The name's colour follows speaking, not being online: ana is online and silent, so her
        // dot is green while her name keeps the primary text colour.
        EXPECT_EQ(row->nameLabel().palette().color(QPalette::WindowText),
                  c.speaking ? colors::talkColor() : colors::primaryText()) << c.user;
        EXPECT_EQ(row->speakingMark().isHidden(), !c.speaking) << c.user;
        EXPECT_EQ(row->highlighted(), c.speaking) << c.user;
    }

    // While a talk request stands every check box waits; the names stay pressable to let go.
    shared->setTalkRequested(true);
    settle();
    for (const auto& c : cases) {
        EXPECT_FALSE(panel.row(c.user)->checkBox().isEnabled()) << c.user;
        EXPECT_EQ(panel.row(c.user)->surface().pressEnabled(), c.direct) << c.user;
    }
}

TEST_F(UsersPanelTest, NamesChecksAndTheEmptyList) {
    EXPECT_TRUE(panel.rows().empty());
    EXPECT_FALSE(panel.emptyLabel().isHidden());
    EXPECT_EQ(panel.emptyLabel().text().toStdString(), UsersPanel::emptyText);

    shared->setDirectUsers({"cam1"});
    shared->setDisplayNames({{"cam1", "Câmera 1 · Grua"}});
    settle();
    UserRow* row = panel.row("cam1");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameLabel().text().toStdString(), "Câmera 1 · Grua");
    // The tool tip names the user by id even when a display name is set, while the label shows the
    // display name.
    EXPECT_EQ(row->checkBox().toolTip().toStdString(), "Incluir cam1 no PTT dos selecionados");
    QTest::mouseClick(&row->checkBox(), Qt::LeftButton);
    // The click reaches the model at once; the row's own checked state is read after the redraw.
    EXPECT_EQ(shared->selectedUsers(), TextSet{"cam1"});
    settle();
    EXPECT_TRUE(row->checked());
}

// A name takes up to two lines, and narrower beside the speaking mark: each row is as tall as its
// name needs there, and the next row starts below it.
TEST_F(UsersPanelTest, EachRowIsAsTallAsItsNameNeeds) {
    shared->setDirectUsers({"a", "b", "c", "d"});
    shared->setDisplayNames({{"b", "Câmera 1 · Grua com um nome bem comprido"}, {"c", "Produção e roteiro"}});
    shared->setSpeakingUsers({"c"});
    settle();
    const auto rows = panel.rows();
    ASSERT_EQ(rows.size(), 4u);
    // "a" and "d" have no display name and fit on one line. "b" has a long name, and "c" is
    // speaking, so its name shares the width with the mark.
    const std::size_t lines[] = {1, 2, 2, 1};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The cast is unchecked: it relies on the row's name label really being an ElidedLabel,
        // which is what offers shownLines().
        ElidedLabel& name = static_cast<ElidedLabel&>(rows[i]->nameLabel());
        EXPECT_EQ(static_cast<std::size_t>(name.shownLines().size()), lines[i]) << rows[i]->user();
        EXPECT_GE(name.height(), name.heightForWidth(name.width())) << rows[i]->user();
        EXPECT_EQ(rows[i]->height(), rows[i]->heightForWidth(rows[i]->width())) << rows[i]->user();
        if (i > 0) {
            // QRect::bottom() is the last pixel inside the rectangle: a row at y 0 with height 30
            // ends at 29, so the next may start at 30 without a gap.
            EXPECT_GT(rows[i]->y(), rows[i - 1]->geometry().bottom()) << rows[i]->user();
        }
    }
}

TEST_F(UsersPanelTest, RowsAreKeptPerUserSoAHeldNameSurvivesChanges) {
    shared->setDirectUsers({"bia"});
    settle();
    UserRow* bia = panel.row("bia");
    ASSERT_NE(bia, nullptr);
    bia->surface().press(false);
    // The gesture's target is set by the press itself, before any redraw.
    EXPECT_EQ(shared->gesture().target(), std::optional<std::string>("user:bia"));
    settle();
    EXPECT_FALSE(bia->directMark().isHidden());
    EXPECT_TRUE(bia->highlighted());

    // Someone heard sorts in front of her, speaking changes, the last voice changes.
    shared->setHeardUsers({"ana"});
    shared->setSpeakingUsers({"ana"});
    shared->setLastSpeaker("ana");
    settle();
    ASSERT_EQ(panel.rows().size(), 2u);
    EXPECT_EQ(panel.rows()[0]->user(), "ana");
    // Compares pointers, not names: the widget that was at index 0 must be the very one now at
    // index 1, since a new widget would lose the press.
    EXPECT_EQ(panel.rows()[1], bia);
    EXPECT_TRUE(bia->surface().pressed());
    EXPECT_TRUE(shared->talkRequested());
    EXPECT_EQ(panel.lastSpeaker().text().toStdString(), "ana");

    // Her row going ends the press it held, and with it her talk.
    shared->setDirectUsers({});
    settle();
    // The row is gone from the list here, so the bia pointer is not used again.
    EXPECT_EQ(panel.row("bia"), nullptr);
    EXPECT_FALSE(shared->talkRequested());
}

// However long the list, a change that concerns one user redraws that user's row alone and moves
// no other on screen: the work of a redraw follows what changed, not the square of the rows.
TEST_F(UsersPanelTest, AChangeOfOneUserRedrawsThatRowAlone) {
    TextSet heard;
    // Starting at 100 keeps three digits in every name, u100 to u299, so text order matches number
    // order. "a" then sorts before them all, "z" after, and "u150b" between u150 and u151.
    for (int i = 0; i < 200; ++i) heard.insert("u" + std::to_string(100 + i));
    shared->setHeardUsers(heard);
    settle();
    ASSERT_EQ(panel.users().size(), 200u);
    // Taken once, before any step, and not updated: it holds the widgets of the users that had
    // rows at the start, and later rows are compared with these alone.
    std::map<std::string, UserRow*> first;
    for (UserRow* row : panel.rows()) first[row->user()] = row;
    // The rows built are the users on screen, in the list's order, each below the one before; a
    // user still on screen keeps the widget it had.
    const auto inPlace = [&](const char* what) {
        const TextList users = shared->visibleUsers();
        ASSERT_EQ(panel.users(), users) << what;
        const auto rows = panel.rows();
        ASSERT_FALSE(rows.empty()) << what;
        // Index in the full list of the first row built. If that user is not in the list, this
        // equals users.size() and the bound check in the loop fails before anything is read past
        // the end.
        const auto start = std::find(users.begin(), users.end(), rows.front()->user()) - users.begin();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_LT(start + static_cast<std::ptrdiff_t>(i), static_cast<std::ptrdiff_t>(users.size())) << what;
            EXPECT_EQ(rows[i]->user(), users[static_cast<std::size_t>(start) + i]) << what;
            EXPECT_FALSE(rows[i]->visibleRegion().isEmpty()) << what << ": " << rows[i]->user();
            if (i > 0) {
                EXPECT_GT(rows[i]->y(), rows[i - 1]->geometry().bottom()) << what << ": " << rows[i]->user();
            }
            const auto kept = first.find(rows[i]->user());
            if (kept != first.end()) {
                EXPECT_EQ(rows[i], kept->second) << what << ": " << rows[i]->user();
            }
        }
    };

    struct Step {
        const char* what;
        std::function<void()> change;
        std::size_t redrawn;
    };
    // The steps build on each other: heard is captured by reference and keeps growing, and each
    // setter replaces the whole set. Passing {"u170", "m"} after {"u170"} therefore changes only
    // m. A user who leaves has no row to redraw, and the last voice has a label of its own, so
    // both expect 0.
    const Step steps[] = {
        {"heard, sorting first", [&] { heard.insert("a"); shared->setHeardUsers(heard); }, 1},
        {"heard, sorting last", [&] { heard.insert("z"); shared->setHeardUsers(heard); }, 1},
        {"heard, in the middle", [&] { heard.insert("u150b"); shared->setHeardUsers(heard); }, 1},
        {"speaking", [&] { shared->setSpeakingUsers({"u120"}); }, 1},
        {"online", [&] { shared->setOnline({"u130"}); }, 1},
        {"selected", [&] { shared->setSelectedUsers({"u140"}); }, 1},
        {"display name", [&] { shared->setDisplayNames({{"u160", "Sessenta"}}); }, 1},
        {"direct, heard before", [&] { shared->setDirectUsers({"u170"}); }, 1},
        {"direct, another and new", [&] { shared->setDirectUsers({"u170", "m"}); }, 1},
        {"a direct user goes", [&] { shared->setDirectUsers({"u170"}); }, 0},
        {"the last voice", [&] { shared->setLastSpeaker("u180"); }, 0},
    };
    for (const auto& step : steps) {
        // The counter runs on through the whole test, so only its difference across a step counts.
        const auto before = panel.rowRedraws();
        step.change();
        settle();
        EXPECT_EQ(panel.rowRedraws() - before, step.redrawn) << step.what;
        inPlace(step.what);
    }
    // The 200 first users plus "a", "z" and "u150b". "u170" was already heard and is not listed
    // twice, and "m" has gone again, so scrolling to it finds no row.
    EXPECT_EQ(panel.users().size(), 203u);
    EXPECT_EQ(panel.scrollTo("m"), nullptr);
    EXPECT_EQ(panel.scrollTo("u160")->nameLabel().text().toStdString(), "Sessenta");
}

// Every account of the largest central to call and as many voices heard besides: rows are built
// for the users on screen alone, scrolling hands them on instead of building more, and a held name
// keeps its row and its talk while the list scrolls away from it.
TEST_F(UsersPanelTest, ALongListBuildsRowsOnlyForTheUsersOnScreen) {
    TextList direct;
    TextSet heard;
    // Gives operador100 to operador355 and ouvido100 to ouvido355, 512 users in all.
    for (int i = 0; i < 256; ++i) {
        direct.push_back("operador" + std::to_string(100 + i));
        heard.insert("ouvido" + std::to_string(100 + i));
    }
    shared->setDirectUsers(direct);
    shared->setHeardUsers(heard);
    settle();
    const auto onScreen = [&](const char* what) {
        const auto rows = panel.rows();
        EXPECT_LT(rows.size(), 24u) << what;
        for (UserRow* row : rows) EXPECT_FALSE(row->visibleRegion().isEmpty()) << what << ": " << row->user();
        return rows;
    };
    const auto top = onScreen("at the top");
    ASSERT_FALSE(top.empty());
    // Direct users come before the heard ones and in the order they were given, so the first rows
    // match the start of direct.
    for (std::size_t i = 0; i < top.size(); ++i) EXPECT_EQ(top[i]->user(), direct[i]);

    UserRow* held = panel.scrollTo("operador200");
    ASSERT_NE(held, nullptr);
    held->surface().press(false);
    ASSERT_TRUE(shared->talkRequested());
    settle();
    UserRow* last = panel.scrollTo("ouvido355");
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->visibleRegion().isEmpty());
    // With 20 rows at the top, for example, fewer than 60 may be built for the 512 users, even
    // after two long jumps.
    EXPECT_LT(panel.rowsBuilt(), 3 * top.size());
    const auto bottom = panel.rows();
    // Allows one row more than at the top, no further.
    EXPECT_LT(bottom.size(), top.size() + 2);
    EXPECT_EQ(panel.row("operador200"), held);
    EXPECT_TRUE(held->surface().pressed());
    EXPECT_TRUE(shared->talkRequested());

    // The one who speaks turns green where the list shows them, and no other row is drawn.
    const auto before = panel.rowRedraws();
    shared->setSpeakingUsers({"ouvido355"});
    settle();
    EXPECT_EQ(panel.rowRedraws() - before, 1u);
    EXPECT_TRUE(last->highlighted());
    // Letting go of the name ends the talk even though its user was scrolled out of view.
    held->surface().release();
    EXPECT_FALSE(shared->talkRequested());
}

TEST_F(UsersPanelTest, ProgramFeedChoiceAndLevel) {
    EXPECT_TRUE(panel.programSection().isHidden());
    struct Selection {
        std::optional<std::string> chosen;
        TextList feeds;
        const char* shown;
    };
    // A stored feed that is not on offer, like "Antigo", is shown the same way as no choice: as an
    // empty text.
    const Selection selections[] = {
        {std::nullopt, {"PGM"}, ""},
        {"PGM", {"PGM", "Retorno"}, "PGM"},
        {"Antigo", {"PGM"}, ""},
    };
    for (const auto& s : selections) EXPECT_EQ(UsersPanel::programSelection(s.chosen, s.feeds), s.shown);
    // Halves round away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3.
    const std::pair<double, double> roundings[] = {{-12.4, -12}, {2.5, 3}, {-2.5, -3}, {0.4, 0}, {-40, -40}};
    for (const auto& [dragged, stored] : roundings) EXPECT_EQ(UsersPanel::wholeDecibels(dragged), stored) << dragged;

    shared->setProgramFeeds({"PGM", "Retorno"});
    settle();
    EXPECT_FALSE(panel.programSection().isHidden());
    QComboBox& picker = panel.programPicker();
    // The "off" entry at index 0 comes before the two feeds, so "Retorno" is index 2.
    ASSERT_EQ(picker.count(), 3);
    EXPECT_EQ(picker.itemText(0).toStdString(), "Desligado");
    EXPECT_EQ(picker.currentIndex(), 0);
    EXPECT_FALSE(panel.programLevelRow().isEnabled());
    // The slider counts in tenths of a decibel, because it holds whole numbers only.
    EXPECT_EQ(panel.programLevel().value(), -60) << "-6 dB before any level was set";

    picker.setCurrentIndex(2);
    // Qt emits activated when a user picks an entry, not when code sets the index, so the test
    // emits it itself.
    Q_EMIT picker.activated(2);
    settle();
    EXPECT_EQ(shared->audioLevels().programFeed, std::optional<std::string>("Retorno"));
    EXPECT_TRUE(panel.programLevelRow().isEnabled());
    panel.programLevel().setValue(-124);
    // -124 on the slider is -12.4 dB, which is stored as the whole -12.
    EXPECT_EQ(shared->audioLevels().programDB, std::optional<double>(-12));

    // A feed the central no longer offers shows as off while its level stays adjustable.
    shared->setProgramFeeds({"PGM"});
    settle();
    EXPECT_EQ(picker.currentIndex(), 0);
    EXPECT_TRUE(panel.programLevelRow().isEnabled());

    picker.setCurrentIndex(0);
    // The index was already 0, so this signal alone carries the choice of "off". It clears the
    // stored feed, and only then is the level row disabled.
    Q_EMIT picker.activated(0);
    settle();
    EXPECT_FALSE(shared->audioLevels().programFeed.has_value());
    EXPECT_FALSE(panel.programLevelRow().isEnabled());
}

TEST_F(UsersPanelTest, AnOpenFeedListStaysOpenThroughRedraws) {
    shared->setProgramFeeds({"PGM"});
    settle();
    QComboBox& picker = panel.programPicker();
    picker.showPopup();
    settle();
    ASSERT_TRUE(picker.view()->isVisible());
    // These three changes redraw parts of the panel while leaving the feeds as they were;
    // refilling the picker here could close the open list.
    shared->setLastSpeaker("ana");
    shared->setOnline({"ana"});
    shared->setSpeakingUsers({"ana"});
    settle();
    EXPECT_TRUE(picker.view()->isVisible());
    EXPECT_EQ(picker.count(), 2);
    picker.hidePopup();
}

}  // namespace
