// The long lists of the real window on a virtual display of the test's own (Xvfb), used with the
// display's own keyboard (XTest) as an operator without a mouse uses them: the users page and the
// tally page on the largest configuration, where only the rows in view exist, and the console's
// list of users, which takes the height the window has.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Patience.h"
#include "admin/RightsGrid.h"
#include "admin/VisibleRows.h"
#include "app/VeltranoModel.h"
#include "ui/ContentView.h"
#include "ui/UsersPanel.h"
#include "ui/WindowTabs.h"

#include "desktop/ui/DisplayTestMain.h"
#include "desktop/ui/RealWindowTest.h"
#include "desktop/ui/VirtualKeyboard.h"
#include "desktop/ui/WidgetTesting.h"

using namespace veltrano;

namespace {

const int limit = static_cast<int>(std::chrono::milliseconds(veltrano::testing::patience).count());

// A smaller table whose every control a walk can visit in seconds: more rows than the table shows.
CentralConfiguration twelveAccounts() {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.groupNames = std::vector<std::string>{"Palco", "Luz"};
    for (int index = 1; index <= 12; ++index) {
        Account account = Account::named("conta-" + std::to_string(100 + index).substr(1));
        account.groups["Palco"] = Membership{true, true};
        configuration.accounts.push_back(std::move(account));
    }
    return configuration;
}

class ListsWindowTest : public veltrano::testing::RealWindowTest {
protected:
    VirtualKeyboard keyboard;

    void showList(const CentralConfiguration& configuration, int tab) {
        ASSERT_TRUE(keyboard.usable()) << "no virtual display with XTest";
        makeModel(AppRole::server, "invitation.lists-window-test");
        model->setConfiguration(configuration);
        model->setNavigationTab(tab);
        ASSERT_NO_FATAL_FAILURE(showWindow(tab, QSize(1040, 880)));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    VisibleRows& table(const char* name) {
        VisibleRows* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (found = view->pageWidget()->findChild<VisibleRows*>(name)) != nullptr; }, limit))
            << name;
        return *found;
    }

    // Where the focus is: the control, and what it and the widgets holding it are named for (a row
    // reused for another account is renamed with it).
    static std::pair<QWidget*, QString> focusPlace() {
        QWidget* focused = QApplication::focusWidget();
        QString names;
        for (QWidget* widget = focused; widget; widget = widget->parentWidget()) names += widget->objectName() + '/';
        return {focused, names};
    }
    // Presses and lets go of the key named as X names it (with Shift); true once the focus moved,
    // as `where` tells where it is (by default, by the names of the widgets holding it).
    bool press(const char* key, bool shift = false, std::function<QString()> where = {}) {
        const unsigned code = keyboard.keyCodeOf(key);
        const unsigned shiftCode = keyboard.keyCodeOf("Shift_L");
        if (code == 0 || shiftCode == 0) return false;
        const auto place = [&] { return std::make_pair(focusPlace(), where ? where() : QString()); };
        const auto before = place();
        if (shift) keyboard.key(shiftCode, true);
        keyboard.key(code, true);
        keyboard.key(code, false);
        if (shift) keyboard.key(shiftCode, false);
        return QTest::qWaitFor([&] { return place() != before; }, limit);
    }
    // Types lower-case letters and blanks.
    void type(const std::string& text) {
        for (const char letter : text) {
            const unsigned code = keyboard.keyCodeOf(letter == ' ' ? "space" : std::string(1, letter).c_str());
            keyboard.key(code, true);
            keyboard.key(code, false);
        }
    }

    // The row of `list` the focus is in, while it is in one.
    static std::optional<int> focusedRow(const VisibleRows& list) {
        QWidget* focused = QApplication::focusWidget();
        for (const auto& [index, row] : list.shownRows())
            if (focused && row->isAncestorOf(focused)) return index;
        return std::nullopt;
    }
    // Whether the operator sees all of `widget` (the part of a wider one the table has room for):
    // its row wholly in the table's view and that part in the page's.
    bool wholly(const VisibleRows& list, const QWidget& widget) const {
        const QRect rows = onScreen(*list.viewport());
        QRect shown = onScreen(widget);
        if (shown.width() > rows.width()) shown = QRect(rows.left(), shown.top(), rows.width(), shown.height());
        const QWidget* row = widget.parentWidget();
        while (row && row->parentWidget() != list.widget()) row = row->parentWidget();
        const QRect line = row ? onScreen(*row) : shown;
        return rows.contains(QRect(rows.left(), line.top(), 1, line.height())) && rows.contains(shown) &&
               visiblePage().contains(shown);
    }
    static QImage onDisplay(const QRect& area) {
        return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    }
    // What the display shows of `area` once the application has painted what it had to: the same
    // after another turn of the event loop, whose repaints reach the display before the next grab.
    static QImage settled(const QRect& area) {
        QImage shown = onDisplay(area);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            QTest::qWait(50);
            QImage again = onDisplay(area);
            std::swap(again, shown);
            return again == shown;
        }, limit)) << "the display never stopped changing";
        return shown;
    }
};

// 2-3 px of a row show at the top of the table: Tab from the page's button goes into a row the
// operator sees wholly, and what is typed and Returned renames the account that row shows.
TEST_F(ListsWindowTest, TabGoesIntoARowInViewAndTypingRenamesTheAccountItShows) {
    ASSERT_NO_FATAL_FAILURE(showList(veltrano::testing::largestConfiguration(), tabs::users));
    VisibleRows& list = table("users-table");
    QScrollBar& bar = *list.verticalScrollBar();
    bar.setValue(90 * list.rowHeight());
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.rowWidget(90) != nullptr; }, limit));
    const int bottom = list.rowWidget(90)->mapTo(list.viewport(), QPoint(0, list.rowWidget(90)->height())).y();
    bar.setValue(bar.value() + bottom - 3);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QWidget* row = list.rowWidget(90);
        return row && row->mapTo(list.viewport(), QPoint(0, row->height())).y() == 3;
    }, limit));
    const CentralConfiguration before = *model->configuration();

    auto* edit = view->pageWidget()->findChild<QPushButton*>("editUsers");
    ASSERT_NE(edit, nullptr);
    edit->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(press("Tab"));
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr) << "the focus went to a " << QApplication::focusWidget()->metaObject()->className();
    ASSERT_TRUE(focusedRow(list));
    EXPECT_TRUE(QTest::qWaitFor([&] { return wholly(list, *field); }, limit))
        << field->objectName().toStdString() << " is not wholly in view";
    const std::string id = field->objectName().toStdString().substr(std::string("displayName:").size());

    type("teclado um");
    keyboard.key(keyboard.keyCodeOf("Return"), true);
    keyboard.key(keyboard.keyCodeOf("Return"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const Account& account : model->configuration()->accounts)
            if (account.displayName) return true;
        return false;
    }, limit));
    for (std::size_t index = 0; index < before.accounts.size(); ++index) {
        const Account& account = model->configuration()->accounts[index];
        if (account.id == id) {
            EXPECT_EQ(account.displayName, std::optional<std::string>("teclado um"));
            EXPECT_TRUE(wholly(list, *list.rowWidget(int(index)))) << id << " renamed out of sight";
        } else {
            EXPECT_EQ(nlohmann::json(account), nlohmann::json(before.accounts[index])) << account.id;
        }
    }
}

// PageDown from a row's first control goes a screenful down with the focus, to the last row; End,
// Home and PageUp likewise; Down and Up a row. The focus stays on a control the operator sees,
// and no key changes a value on the way (the tally page's pickers included).
TEST_F(ListsWindowTest, PagingWalksEveryRowWithTheFocusInView) {
    struct Case {
        const char* name;
        int tab;
        const char* list;
        const char* before;  // the button just before the list in the window's order
    };
    const Case cases[] = {
        {"users", tabs::users, "users-table", "editUsers"},
        {"tally", tabs::tally, "tally-users", "applyTally"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(showList(veltrano::testing::largestConfiguration(), c.tab));
        VisibleRows& list = table(c.list);
        const nlohmann::json stored = *model->configuration();
        auto* before = view->pageWidget()->findChild<QPushButton*>(c.before);
        ASSERT_NE(before, nullptr);
        before->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(press("Tab"));
        ASSERT_EQ(focusedRow(list), 0);

        const auto expectSeen = [&](const char* key) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused && focusedRow(list)) << "after " << key << " the focus left the rows";
            EXPECT_TRUE(QTest::qWaitFor([&] { return wholly(list, *focused); }, limit))
                << "after " << key << ", row " << *focusedRow(list) << " is not wholly in view";
        };
        // A screenful a press: well under one press a row.
        const int most = list.rowCount() / 2;
        int presses = 0;
        while (focusedRow(list) && *focusedRow(list) < list.rowCount() - 1 && presses++ < most) {
            const int from = *focusedRow(list);
            ASSERT_TRUE(press("Next")) << "PageDown from row " << from;
            ASSERT_NO_FATAL_FAILURE(expectSeen("PageDown"));
            ASSERT_GT(*focusedRow(list), from);
        }
        ASSERT_EQ(focusedRow(list), list.rowCount() - 1);
        // Off the first control, which may be a text field with Home and End of its own.
        ASSERT_TRUE(press("Tab"));
        ASSERT_EQ(focusedRow(list), list.rowCount() - 1);
        ASSERT_TRUE(press("Home"));
        ASSERT_NO_FATAL_FAILURE(expectSeen("Home"));
        EXPECT_EQ(focusedRow(list), 0);
        ASSERT_TRUE(press("Down"));
        ASSERT_NO_FATAL_FAILURE(expectSeen("Down"));
        EXPECT_EQ(focusedRow(list), 1);
        ASSERT_TRUE(press("End"));
        ASSERT_NO_FATAL_FAILURE(expectSeen("End"));
        EXPECT_EQ(focusedRow(list), list.rowCount() - 1);
        ASSERT_TRUE(press("Up"));
        ASSERT_NO_FATAL_FAILURE(expectSeen("Up"));
        EXPECT_EQ(focusedRow(list), list.rowCount() - 2);
        presses = 0;
        while (focusedRow(list) && *focusedRow(list) > 0 && presses++ < most) {
            const int from = *focusedRow(list);
            ASSERT_TRUE(press("Prior")) << "PageUp from row " << from;
            ASSERT_NO_FATAL_FAILURE(expectSeen("PageUp"));
            ASSERT_LT(*focusedRow(list), from);
        }
        EXPECT_EQ(focusedRow(list), 0);
        EXPECT_EQ(nlohmann::json(*model->configuration()), stored) << "a key changed a value";
        window.reset();
        model.reset();
    }
}

// Tab walks every control of every row down, built before it is reached and in the order shown,
// and out of the table after the last; Shift+Tab walks them all back up and out before the first.
// Every stop is wholly in view, and the keyboard's mark shows on the next row's first control as
// Tab leaves a row's rights.
TEST_F(ListsWindowTest, TabAndShiftTabWalkEveryRowBothWays) {
    ASSERT_NO_FATAL_FAILURE(showList(twelveAccounts(), tabs::users));
    VisibleRows& list = table("users-table");
    auto* edit = view->pageWidget()->findChild<QPushButton*>("editUsers");
    ASSERT_NE(edit, nullptr);
    ASSERT_GT(list.rowCount() * list.rowHeight(), list.viewport()->height()) << "the table must scroll";
    edit->setFocus(Qt::TabFocusReason);

    struct Stop {
        int row;
        QWidget* control;
        int x;
    };
    const auto walk = [&](bool back, std::vector<Stop>& stops) {
        const char* key = back ? "Shift+Tab" : "Tab";
        for (int presses = 0; presses < 400; ++presses) {
            ASSERT_TRUE(press("Tab", back)) << key << " after " << stops.size() << " stops";
            QWidget* focused = QApplication::focusWidget();
            const auto row = focusedRow(list);
            if (!row) return;
            ASSERT_TRUE(QTest::qWaitFor([&] { return wholly(list, *focused); }, limit))
                << focused->objectName().toStdString() << " is not wholly in view";
            stops.push_back({*row, focused, focused->mapTo(list.rowWidget(*row), QPoint(0, 0)).x()});
        }
        FAIL() << key << " never left the table";
    };
    const auto checkOrder = [&](const std::vector<Stop>& stops, int step) {
        ASSERT_FALSE(stops.empty());
        EXPECT_EQ(stops.front().row, step > 0 ? 0 : list.rowCount() - 1);
        EXPECT_EQ(stops.back().row, step > 0 ? list.rowCount() - 1 : 0);
        for (std::size_t at = 1; at < stops.size(); ++at) {
            const Stop& previous = stops[at - 1];
            const Stop& stop = stops[at];
            if (stop.row == previous.row) {
                EXPECT_GT(step * (stop.x - previous.x), 0) << "row " << stop.row << " out of its shown order";
            } else {
                EXPECT_EQ(stop.row, previous.row + step) << "a row skipped";
            }
        }
    };

    std::vector<Stop> down;
    ASSERT_NO_FATAL_FAILURE(walk(false, down));
    ASSERT_NO_FATAL_FAILURE(checkOrder(down, 1));
    EXPECT_EQ(down.size() % std::size_t(list.rowCount()), 0u) << "every row has as many controls";

    std::vector<Stop> up;
    ASSERT_NO_FATAL_FAILURE(walk(true, up));
    ASSERT_NO_FATAL_FAILURE(checkOrder(up, -1));
    EXPECT_EQ(up.size(), down.size());
    EXPECT_EQ(QApplication::focusWidget(), edit);

    // From the rights of one row to the next row's first control: marked there.
    ASSERT_TRUE(press("Tab"));
    ASSERT_TRUE(focusedRow(list));
    while (!qobject_cast<RightsGrid*>(QApplication::focusWidget())) ASSERT_TRUE(press("Tab"));
    ASSERT_TRUE(press("Tab"));
    QWidget* first = QApplication::focusWidget();
    ASSERT_EQ(focusedRow(list), 1);
    const QRect area = onScreen(*first).adjusted(-3, -3, 3, 3);
    const QImage marked = settled(area);
    ASSERT_TRUE(press("Tab", true));
    EXPECT_TRUE(QTest::qWaitFor([&] { return onDisplay(area) != marked; }, limit)) << "no mark on the focused control";
}

// Keyboard alone on the largest table: to row 251 with End and Up, along its rights to "Canal 120"
// with Right, Space switches that right; the screen names the account beside it and the channel
// above it, and Down then Space switches the same channel's right of the next account.
TEST_F(ListsWindowTest, ARightFarDownAndFarRightIsSwitchedByKeyboardKnowingWhichItIs) {
    ASSERT_NO_FATAL_FAILURE(showList(veltrano::testing::largestConfiguration(), tabs::users));
    VisibleRows& list = table("users-table");
    auto* headings = list.findChild<QWidget*>("channelHeadings");
    ASSERT_NE(headings, nullptr);
    const nlohmann::json before = *model->configuration();
    auto* edit = view->pageWidget()->findChild<QPushButton*>("editUsers");
    ASSERT_NE(edit, nullptr);
    edit->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(press("Tab"));
    ASSERT_TRUE(press("Tab"));  // off the display name, whose Home and End are its own
    ASSERT_TRUE(press("End"));
    for (int up = 0; up < 5; ++up) ASSERT_TRUE(press("Up"));
    ASSERT_EQ(focusedRow(list), 250);
    for (int presses = 0; presses < 10 && !qobject_cast<RightsGrid*>(QApplication::focusWidget()); ++presses)
        ASSERT_TRUE(press("Tab"));
    auto* grid = qobject_cast<RightsGrid*>(QApplication::focusWidget());
    ASSERT_NE(grid, nullptr) << QApplication::focusWidget()->objectName().toStdString();
    ASSERT_EQ(focusedRow(list), 250);

    // From the first channel's talk right, two pills a channel.
    const unsigned right = keyboard.keyCodeOf("Right");
    const unsigned space = keyboard.keyCodeOf("space");
    const auto switchedOf = [&](int index) {
        return model->configuration()->accounts[std::size_t(index)].groups.at("Canal 120") == Membership{.listen = true, .talk = false};
    };
    for (int pill = 0; pill < 2 * 119; ++pill) {
        keyboard.key(right, true);
        keyboard.key(right, false);
    }
    keyboard.key(space, true);
    keyboard.key(space, false);
    // What changed, for a failure to say.
    const auto changes = [&] {
        std::string said;
        for (std::size_t index = 0; index < before["accounts"].size(); ++index) {
            const Account& account = model->configuration()->accounts[index];
            if (nlohmann::json(account) == before["accounts"][index]) continue;
            said += " " + account.id;
            for (const auto& [channel, rights] : account.groups)
                if (!rights.talk || !rights.listen) said += " " + channel + (rights.talk ? " talk" : "") + (rights.listen ? " listen" : "");
        }
        return said.empty() ? std::string(" nothing") : said;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return switchedOf(250); }, limit)) << "changed:" << changes();

    // What the screen says of the right just switched: its account at the left, its channel above.
    QWidget* row = list.rowWidget(250);
    ASSERT_NE(row, nullptr);
    grid = row->findChild<RightsGrid*>();
    const QRect pill(grid->mapToGlobal(grid->pillRect(119, true).topLeft()), grid->pillRect(119, true).size());
    EXPECT_TRUE(onScreen(*list.viewport()).contains(pill)) << "the switched right is out of sight";
    auto* account = qobject_cast<QLabel*>(QApplication::widgetAt(QPoint(onScreen(list).left() + 30, pill.center().y())));
    ASSERT_NE(account, nullptr) << "no account beside the right";
    EXPECT_EQ(account->text(), "usuario-251");
    const QPoint heading(pill.center().x(), onScreen(*headings).center().y());
    ASSERT_EQ(QApplication::widgetAt(heading), headings) << "no channel heading above the right";
    EXPECT_EQ(headings->mapFromGlobal(heading).x() / 58, 119);

    ASSERT_TRUE(press("Down"));
    ASSERT_EQ(focusedRow(list), 251);
    keyboard.key(space, true);
    keyboard.key(space, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return switchedOf(251); }, limit)) << "changed:" << changes();
    for (std::size_t index = 0; index < before["accounts"].size(); ++index) {
        if (index == 250 || index == 251) continue;
        EXPECT_EQ(nlohmann::json(model->configuration()->accounts[index]), before["accounts"][index]) << index;
    }
}

// Scrolled to the last rows and the last channels, the table still names every row and every
// channel: at the left edge of each row in view is that row's account, and above a right in view
// is the heading of that right's channel.
TEST_F(ListsWindowTest, TheHeadingsAndTheAccountsStayInViewBothWays) {
    ASSERT_NO_FATAL_FAILURE(showList(veltrano::testing::largestConfiguration(), tabs::users));
    VisibleRows& list = table("users-table");
    for (QScrollBar* bar : {list.verticalScrollBar(), list.horizontalScrollBar()}) bar->setValue(bar->maximum() - 300);
    QTest::qWait(100);
    const QRect rows = onScreen(*list.viewport());
    const QRect whole = onScreen(list);
    auto* headings = list.findChild<QWidget*>("channelHeadings");
    ASSERT_NE(headings, nullptr);
    int rowsSeen = 0;
    for (const auto& [index, row] : list.shownRows()) {
        const QRect line = onScreen(*row);
        if (!rows.contains(QRect(rows.left(), line.top(), 1, line.height()))) continue;
        ++rowsSeen;
        const QString id = QString::fromStdString(model->configuration()->accounts[std::size_t(index)].id);
        auto* label = qobject_cast<QLabel*>(QApplication::widgetAt(QPoint(whole.left() + 30, line.center().y())));
        ASSERT_NE(label, nullptr) << "no account at the left of row " << index;
        EXPECT_TRUE(label->text() == id || label->toolTip() == id) << label->text().toStdString() << " on row " << index;

        auto* grid = row->findChild<RightsGrid*>();
        ASSERT_NE(grid, nullptr);
        const QPoint pill(rows.center().x(), line.center().y());
        const int channel = grid->mapFromGlobal(pill).x() / 58;
        const QPoint heading(pill.x(), onScreen(*headings).center().y());
        QWidget* above = QApplication::widgetAt(heading);
        ASSERT_EQ(above, headings) << "no channel heading above row " << index << "'s rights";
        EXPECT_EQ(headings->mapFromGlobal(heading).x() / 58, channel) << "row " << index;
    }
    EXPECT_GE(rowsSeen, 3);
}

// The console's list of users takes the height the window has: it grows with the window, and a
// taller window shows more names, with no empty band below the panel.
TEST_F(ListsWindowTest, TheConsolesUsersListGrowsWithTheWindow) {
    ASSERT_TRUE(keyboard.usable()) << "no virtual display with XTest";
    makeModel(AppRole::client, "invitation.lists-window-test");
    model->setConnected(true);
    TextList direct;
    for (int index = 1; index <= 255; ++index) direct.push_back("usuario-" + std::to_string(1000 + index).substr(1));
    model->setDirectUsers(direct);
    int previous = 0;
    for (const QSize size : {QSize(1040, 880), QSize(1400, 960)}) {
        SCOPED_TRACE(size.width());
        ASSERT_NO_FATAL_FAILURE(showWindow(tabs::conversation, size));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == size; }, limit));
        QWidget* list = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (list = view->findChild<QWidget*>("userList")) && list->isVisible(); }, limit));
        auto* panel = view->findChild<UsersPanel*>("usersPanel");
        ASSERT_NE(panel, nullptr);
        // The page is laid out at the window's size a few turns of the event loop after it came.
        QRect page;
        QRect side;
        const auto grown = [&] {
            page = visiblePage();
            side = onScreen(*panel);
            // The panel reaches down to the status line at the foot of the page.
            return side.bottom() > page.bottom() - 100 && list->height() > page.height() / 3 && list->height() > previous;
        };
        EXPECT_TRUE(QTest::qWaitFor(grown, limit))
            << "panel ends at " << side.bottom() - page.top() << " of " << page.height() << "; the list is "
            << list->height() << " px, after " << previous;
        previous = list->height();
        window.reset();
    }
}

// The console's users, walked with the keyboard alone: Tab goes through every direct user's
// check box and name down the list and out after the last, Shift+Tab all the way back up, every
// stop wholly in view; PageDown and PageUp go a screenful of users at a time to either end.
TEST_F(ListsWindowTest, TheConsolesUsersAreWalkedByTabAndPaged) {
    ASSERT_TRUE(keyboard.usable()) << "no virtual display with XTest";
    makeModel(AppRole::client, "invitation.lists-window-test");
    model->setConnected(true);
    const auto listOf = [&](int count) {
        TextList users;
        for (int index = 1; index <= count; ++index) users.push_back("usuario-" + std::to_string(1000 + index).substr(1));
        return users;
    };
    model->setDirectUsers(listOf(20));
    ASSERT_NO_FATAL_FAILURE(showWindow(tabs::conversation, QSize(1040, 880)));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    UsersPanel* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (panel = view->findChild<UsersPanel*>("usersPanel")) && panel->isVisible(); }, limit));
    auto* list = panel->findChild<QScrollArea*>("userList");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->rows().empty(); }, limit));

    const auto focusedUser = [&]() -> std::optional<int> {
        QWidget* focused = QApplication::focusWidget();
        for (UserRow* row : panel->rows()) {
            if (!focused || !row->isAncestorOf(focused)) continue;
            const auto& users = panel->users();
            return int(std::find(users.begin(), users.end(), row->user()) - users.begin());
        }
        return std::nullopt;
    };
    const auto seen = [&](QWidget& control) {
        const QRect shown = onScreen(control);
        return onScreen(*list->viewport()).contains(shown) && visiblePage().contains(shown);
    };
    // A row given to another user keeps its widgets: the user tells the places apart.
    const auto where = [&] { return QString::number(focusedUser().value_or(-1)); };
    const auto walk = [&](bool back, std::vector<int>& users) {
        for (int presses = 0; presses < 200; ++presses) {
            ASSERT_TRUE(press("Tab", back, where)) << (back ? "Shift+Tab" : "Tab") << " after " << users.size() << " stops";
            const auto user = focusedUser();
            if (!user) return;
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(QTest::qWaitFor([&] { return seen(*focused); }, limit)) << "user " << *user << " is not wholly in view";
            users.push_back(*user);
        }
        FAIL() << "the keyboard never left the list";
    };
    // Into the list as Tab from the control before it puts the focus there.
    panel->rows().front()->checkBox().setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedUser().has_value(); }, limit));
    std::vector<int> down{*focusedUser()};
    ASSERT_NO_FATAL_FAILURE(walk(false, down));
    std::vector<int> up;
    ASSERT_TRUE(press("Tab", true, where));
    ASSERT_TRUE(focusedUser()) << "Shift+Tab did not come back into the list";
    up.push_back(*focusedUser());
    ASSERT_NO_FATAL_FAILURE(walk(true, up));
    for (const auto* users : {&down, &up}) {
        SCOPED_TRACE(users == &down ? "down" : "up");
        ASSERT_EQ(users->size(), 40u) << "two stops for each of the 20 users";
        for (std::size_t at = 0; at < users->size(); ++at)
            EXPECT_EQ((*users)[at], users == &down ? int(at / 2) : 19 - int(at / 2)) << "stop " << at;
    }

    model->setDirectUsers(listOf(255));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->users().size() == 255; }, limit));
    QTest::qWait(100);  // the list measured again
    panel->rows().front()->checkBox().setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedUser() == 0; }, limit));
    for (const char* key : {"Next", "Prior"}) {
        SCOPED_TRACE(key);
        const bool downward = std::string(key) == "Next";
        int presses = 0;
        while (focusedUser() != (downward ? 254 : 0)) {
            const int from = focusedUser().value_or(-1);
            ASSERT_TRUE(press(key, false, where)) << "from user " << from;
            ASSERT_TRUE(focusedUser()) << "the focus left the list";
            ASSERT_TRUE(downward ? *focusedUser() > from : *focusedUser() < from);
            ASSERT_TRUE(QTest::qWaitFor([&] { return seen(*QApplication::focusWidget()); }, limit));
            ASSERT_LT(++presses, 255 / 3) << "not a screenful at a time";
        }
    }
    ASSERT_TRUE(press("End", false, where));
    EXPECT_EQ(focusedUser(), 254);
    ASSERT_TRUE(press("Home", false, where));
    EXPECT_EQ(focusedUser(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    veltrano::testing::DisplayTestSetup setup;
    setup.screen = "1600x1200x24";
    return veltrano::testing::runDisplayTests(argc, argv, setup);
}
