// The operator window as it opens on a virtual display of the test's own (Xvfb), at the smallest
// size the window allows and at the render size, with the fonts the machine really has: what an
// operator sees without scrolling, what a talk changes on screen, a switch clicked through the
// display's own pointer (XTest), and where the focus is as Tab goes through each page on its keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Patience.h"
#include "app/LoginItem.h"
#include "app/MainWindow.h"
#include "app/VeltranoModel.h"
#include "ui/ContentView.h"
#include "ui/ParticipantConsole.h"
#include "ui/SegmentedPicker.h"
#include "ui/TalkButton.h"
#include "ui/TalkControls.h"

#include "DeliveredInput.h"
#include "DisplayTestMain.h"
#include "RealWindowTest.h"
#include "VirtualKeyboard.h"
#include "VirtualPointer.h"

using namespace veltrano;

namespace {

const int limit = static_cast<int>(std::chrono::milliseconds(veltrano::testing::patience).count());

class OperatorWindowDisplayTest : public veltrano::testing::RealWindowTest {
protected:

    // The real window of `role` at its smallest size.
    void open(AppRole role) {
        makeModel(role, "invitation.window-display-test");
        showWindow(0);
    }
    // The real window of `role` at the render size, for the display's own pointer and keyboard.
    void openForKeyboard(AppRole role, const VirtualPointer& pointer, const VirtualKeyboard& keyboard) {
        ASSERT_TRUE(pointer.usable() && keyboard.usable()) << "no virtual display with XTest";
        makeModel(role, "invitation.window-display-test");
        ASSERT_NO_FATAL_FAILURE(showWindow(0, QSize(1040, 880)));
    }

    // Connected with one channel marked and nothing beside it: the console of a first session.
    void firstSession() {
        model->setInvitation(Invitation("127.0.0.1", 49640, "ana", "", std::nullopt));
        model->setPermissions({{"Palco", Membership{true, true}}});
        model->setPages(ChannelSet::pages(std::nullopt, {"Palco"}));
        model->setSelectedGroups({"Palco"});
        model->setConnected(true);
    }

    // Connected as the fullest console an operator meets: a page of six channels, the administrator
    // bar, a standing talk, direct users and a program feed beside it, a status line of two lines.
    void fillConsole() {
        Invitation access("127.0.0.1", 49640, "ana", "", std::nullopt);
        model->setInvitation(access);
        std::map<std::string, Membership> permissions;
        TextSet names;
        for (const char* channel : {"Palco", "Plateia", "Câmeras", "Luz", "Som", "Direção"}) {
            permissions[channel] = Membership{true, true};
            names.insert(channel);
        }
        model->setPermissions(permissions);
        model->setPages(ChannelSet::pages(std::nullopt, names));
        model->setIsAdmin(true);
        model->setLockChannels(true);
        model->setDirectUsers({"bia", "caio", "duda", "edu"});
        model->setProgramFeeds({"PGM"});
        model->setSelectedGroups({"Palco"});
        model->setConnected(true);
        model->setTalkRequested(true);
        model->setTalking(true);
        model->setTally(TallyState::program);
        model->setStatus("Transmitindo para Palco. Solte a tecla ou o botão para fechar o microfone; "
                         "duplo clique mantém aberto.");
        model->setStartupStatus("Central iniciada na porta 49640.");
    }

    // What the window shows once the model's last change is drawn and laid out.
    struct Screen {
        QImage image;
        std::tuple<bool, int, int> scrollBar;  // shown, value, maximum
        QRect keepOpen;
        std::map<const QWidget*, bool> enabled;  // every visible widget
    };
    Screen settled() {
        view->flush();
        // A layout may ask for another on a later turn of the event loop, each step posted: done
        // once the window draws the same through a few turns, each of which delivers all that was
        // posted before it.
        QImage image;
        int unchanged = 0;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            QCoreApplication::sendPostedEvents();
            QImage now = window->grab().toImage();
            unchanged = now == image ? unchanged + 1 : 0;
            image = std::move(now);
            return unchanged >= 3;
        }, limit)) << "the window keeps changing";
        auto* bar = view->findChild<QScrollArea*>("pageScroll")->verticalScrollBar();
        Screen screen{image, {bar->isVisible(), bar->value(), bar->maximum()},
                      inWindow(view->participant()->talkControls().keepOpenButton()), {}};
        for (const QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget->isVisible()) screen.enabled[widget] = widget->isEnabled();
        }
        return screen;
    }
    static TextSet names(const std::map<std::string, Membership>& permissions) {
        TextSet all;
        for (const auto& [name, membership] : permissions) all.insert(name);
        return all;
    }
    QRect inWindow(const QWidget& widget) const {
        return QRect(widget.mapTo(window.get(), QPoint(0, 0)), widget.size());
    }
    // The bounds of the pixels that differ between `before` and `after` outside every rectangle of
    // `allowed`; empty when there are none.
    static QRect changedOutside(const QImage& before, const QImage& after, const std::vector<QRect>& allowed) {
        if (before.size() != after.size() || before.format() != after.format()) {
            return before.rect().united(after.rect());
        }
        QRect changed;
        for (int y = 0; y < before.height(); ++y) {
            if (std::memcmp(before.constScanLine(y), after.constScanLine(y), before.bytesPerLine()) == 0) continue;
            for (int x = 0; x < before.width(); ++x) {
                if (before.pixel(x, y) == after.pixel(x, y)) continue;
                const QPoint point(x, y);
                if (std::any_of(allowed.begin(), allowed.end(), [&](const QRect& rect) { return rect.contains(point); })) continue;
                changed = changed.united(QRect(point, QSize(1, 1)));
            }
        }
        return changed;
    }
};

TEST_F(OperatorWindowDisplayTest, TheWholeTalkAreaShowsWithoutScrolling) {
    struct Case {
        const char* name;
        AppRole role;
        bool priorityCall;
        QSize window;
        bool statusLine;  // room for the status line too, under the side panel's program section
    };
    const QSize smallest(960, 720), rendered(1040, 880);
    const Case cases[] = {
        {"client", AppRole::client, false, smallest, false},
        {"client hearing a priority call", AppRole::client, true, smallest, false},
        {"combined", AppRole::combined, false, smallest, false},
        {"combined hearing a priority call", AppRole::combined, true, smallest, false},
        {"client at the render size", AppRole::client, false, rendered, true},
        {"combined at the render size", AppRole::combined, true, rendered, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.role);
        window->resize(c.window);
        fillConsole();
        model->setPriorityActive(c.priorityCall);
        model->setLastSpeaker("Bia");
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == c.window; }, limit));
        settled();
        ParticipantConsole* console = view->participant();
        ASSERT_NE(console, nullptr);
        ASSERT_TRUE(console->consolePanel().isVisible());
        ASSERT_EQ(view->findChild<QScrollArea*>("pageScroll")->verticalScrollBar()->value(), 0);

        const QRect page = visiblePage();
        TalkControls& controls = console->talkControls();
        ASSERT_TRUE(controls.endTalkButton().isVisible());
        const QRect disc = onScreen(console->talkButton());
        EXPECT_GE(disc.width(), TalkButton::smallestSide);
        EXPECT_EQ(disc.width(), disc.height());
        std::vector<std::pair<const char*, QRect>> seen = {{"talk disc", disc},
                                                           {"target text", onScreen(controls.targetText())},
                                                           {"Manter aberto", onScreen(controls.keepOpenButton())},
                                                           {"Encerrar fala", onScreen(controls.endTalkButton())}};
        if (c.statusLine) seen.emplace_back("status line", onScreen(console->statusText()));
        for (const auto& [what, rect] : seen) {
            EXPECT_TRUE(page.contains(rect)) << what << " at " << rect.x() << "," << rect.y() << " " << rect.width()
                                             << "x" << rect.height() << " outside the visible page " << page.x() << ","
                                             << page.y() << " " << page.width() << "x" << page.height();
        }
        TearDown();
    }
}

// A talk started and ended moves nothing: the window's pixels change only where the talk shows
// (the talk button, the target text and the talk controls, the status line, the latched banner of
// the talk bar) and on the controls the talk disables; the page's scroll bar stays as it was.
TEST_F(OperatorWindowDisplayTest, StartingOrEndingATalkMovesNothing) {
    enum class Talk { held, latched, tile };  // the talk button held or latched, or a tile held
    struct Case {
        const char* name;
        AppRole role;
        QSize window;
        bool fullest;  // else one channel and nothing beside it
        Talk talk;
    };
    const QSize smallest(960, 720), rendered(1040, 880);
    const Case cases[] = {
        {"client, held", AppRole::client, smallest, true, Talk::held},
        {"client, latched", AppRole::client, smallest, true, Talk::latched},
        {"combined, a tile held", AppRole::combined, smallest, true, Talk::tile},
        {"first session, held", AppRole::client, smallest, false, Talk::held},
        {"first session, latched", AppRole::combined, smallest, false, Talk::latched},
        {"client at the render size, held", AppRole::client, rendered, true, Talk::held},
        {"combined at the render size, latched", AppRole::combined, rendered, true, Talk::latched},
        {"client at the render size, a tile held", AppRole::client, rendered, true, Talk::tile},
        {"first session at the render size, latched", AppRole::client, rendered, false, Talk::latched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.role);
        window->resize(c.window);
        if (c.fullest) {
            fillConsole();
        } else {
            firstSession();
        }
        model->stopTalk();
        // Every channel marked: what the talk button would reach reads long, a tile's talk short.
        if (c.talk == Talk::tile) {
            model->setLockChannels(false);
            model->setSelectedGroups(names(model->permissions()));
        }
        model->setStatus("Conectado. Selecione os destinos e mantenha PTT pressionado para falar.");
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == c.window; }, limit));
        ParticipantConsole* console = view->participant();
        ASSERT_NE(console, nullptr);
        const Screen idle = settled();

        if (c.talk == Talk::tile) {
            model->activate("group:Palco", "mouse:group:Palco", false);
        } else {
            model->activate(TalkButton::target, TalkButton::source, c.talk == Talk::latched);
        }
        ASSERT_TRUE(model->talkRequested());
        model->setTalking(true);
        // Two lines at the smallest size, as a long list of targets or a central's refusal may make it.
        model->setStatus("Transmitindo: " + model->targetSummary() +
                         ". Solte a tecla ou o botão para fechar o microfone; um duplo clique o mantém aberto até "
                         "que um novo clique o feche, e cada destino marcado ouve tudo até lá.");
        const Screen talking = settled();
        ASSERT_TRUE(console->talkControls().endTalkButton().isVisible());
        ASSERT_EQ(view->latchedBanner().isVisible(), c.talk == Talk::latched);

        model->stopTalk();
        const Screen ended = settled();

        std::vector<QRect> talkArea = {inWindow(console->talkButton()), inWindow(console->talkControls()),
                                       inWindow(*console->statusText().parentWidget())};
        if (c.talk == Talk::latched) talkArea.push_back(inWindow(view->latchedBanner()));
        for (const auto& [what, screen] : {std::pair("while talking", &talking), std::pair("after the talk", &ended)}) {
            SCOPED_TRACE(what);
            EXPECT_EQ(screen->scrollBar, idle.scrollBar) << "shown, value, maximum";
            EXPECT_EQ(screen->keepOpen.center(), idle.keepOpen.center());
            std::vector<QRect> allowed = talkArea;
            for (const auto& [widget, enabled] : idle.enabled) {
                const auto now = screen->enabled.find(widget);
                if (now != screen->enabled.end() && now->second != enabled) allowed.push_back(inWindow(*widget));
            }
            const QRect changed = changedOutside(idle.image, screen->image, allowed);
            EXPECT_TRUE(changed.isEmpty()) << "pixels changed at " << changed.x() << "," << changed.y() << " "
                                           << changed.width() << "x" << changed.height();
        }
        TearDown();
    }
}

// The switch does what it says in the application itself: the desktop's autostart entry of this
// copy appears when it is turned on and goes when it is turned off.
TEST_F(OperatorWindowDisplayTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    VirtualPointer pointer;
    ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
    open(AppRole::combined);
    const auto entry = LoginItem::forRole(AppRole::combined).entry();
    ASSERT_FALSE(std::filesystem::exists(entry));
    QCheckBox& toggle = view->startAtLoginToggle();
    for (const bool wanted : {true, false}) {
        const QPoint centre = toggle.mapToGlobal(toggle.rect().center());
        pointer.moveTo(centre.x(), centre.y());
        QTest::qWait(60);
        // A gesture of its own: the display holds the second press back past the double-click interval.
        pointer.button(true, 1, wanted ? 0 : static_cast<unsigned long>(QApplication::doubleClickInterval() + 150));
        pointer.button(false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(entry) == wanted; }, limit)) << wanted;
        EXPECT_TRUE(QTest::qWaitFor([&] { return toggle.isChecked() == wanted; }, limit)) << wanted;
        EXPECT_EQ(model->startAtLogin(), wanted);
    }
}

// Presses Tab through the page on screen until the focus comes round again: every press puts the
// focus on another control, enabled, that looks different on the screen for having it. Returns how
// many controls took it.
std::size_t tabThroughThePage(QWidget& window, VirtualKeyboard& keyboard) {
    const unsigned tabKey = keyboard.keyCodeOf("Tab");
    EXPECT_NE(tabKey, 0u);
    const auto grabScreen = [&] { return window.screen()->grabWindow(0).toImage(); };
    const auto onScreen = [](const QWidget& widget) { return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()); };
    const auto named = [](const QWidget* widget) {
        if (!widget) return std::string("nothing");
        std::string name = widget->metaObject()->className();
        if (!widget->objectName().isEmpty()) name += " " + widget->objectName().toStdString();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) name += " \"" + button->text().toStdString() + "\"";
        return name;
    };
    std::set<const QWidget*> visited;
    for (int press = 1; press <= 60; ++press) {
        QWidget* before = QApplication::focusWidget();
        // Where every control is now, for the one about to take the focus.
        std::map<const QWidget*, QRect> places;
        for (const QWidget* widget : window.findChildren<QWidget*>()) places[widget] = onScreen(*widget);
        const QImage shown = grabScreen();
        keyboard.key(tabKey, true);
        keyboard.key(tabKey, false);
        if (!QTest::qWaitFor([&] { return QApplication::focusWidget() != before; }, limit)) {
            ADD_FAILURE() << "press " << press << ": the focus stayed on " << named(before);
            break;
        }
        QWidget* focused = QApplication::focusWidget();
        if (!focused) {
            ADD_FAILURE() << "press " << press << ": the focus left the window";
            break;
        }
        SCOPED_TRACE("press " + std::to_string(press) + ": " + named(focused));
        if (visited.count(focused)) break;
        visited.insert(focused);
        EXPECT_TRUE(focused->isEnabled());
        // The control as it was drawn before the press and as it is drawn now, wherever the page put it.
        const QImage unfocused = shown.copy(places[focused]);
        EXPECT_TRUE(QTest::qWaitFor([&] { return grabScreen().copy(onScreen(*focused)) != unfocused; }, limit))
            << "nothing on the screen shows that the focus is there";
    }
    return visited.size();
}

// A click on the tab picker's segment `index`, then the pointer out of the window, so that no
// control is drawn hovered. Over once the application has had the click and the pointer's leaving,
// however late a busy display delivers them: the walk that follows compares what is drawn.
void clickTab(QWidget& window, VirtualPointer& pointer, std::size_t index) {
    auto* picker = window.findChild<SegmentedPicker*>("tabPicker");
    const QPoint tab = picker->mapToGlobal(picker->segmentRect(index).center());
    veltrano::testing::DeliveredInput delivered;
    pointer.moveTo(tab.x(), tab.y());
    pointer.button(true);
    pointer.button(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.releases > 0; }, limit)) << "the click never reached the application";
    const QRect screenArea = window.screen()->geometry();
    ASSERT_FALSE(window.frameGeometry().contains(screenArea.bottomRight()));
    pointer.moveTo(screenArea.right(), screenArea.bottom());
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.leaves > 0; }, limit)) << "the pointer never left the window";
}

// The keyboard through the sign-in page, as a new operator meets it: after a click on the page's
// tab, every press of Tab puts the focus on another control that shows it has it.
TEST_F(OperatorWindowDisplayTest, EachTabThroughTheSignInPageShowsWhereTheFocusIs) {
    VirtualPointer pointer;
    VirtualKeyboard keyboard;
    ASSERT_NO_FATAL_FAILURE(openForKeyboard(AppRole::client, pointer, keyboard));
    ASSERT_TRUE(view->participant()->loginPanel() && view->participant()->loginPanel()->isVisible());
    ASSERT_NO_FATAL_FAILURE(clickTab(*window, pointer, 0));
    // The two choices of where the central is, both fields, the connection settings, the
    // invitation and the switch at the least.
    EXPECT_GE(tabThroughThePage(*window, keyboard), 7u);
}

// Every page of the window with the central beside the console, each reached by a click on its tab.
TEST_F(OperatorWindowDisplayTest, EachTabThroughEveryPageShowsWhereTheFocusIs) {
    VirtualPointer pointer;
    VirtualKeyboard keyboard;
    ASSERT_NO_FATAL_FAILURE(openForKeyboard(AppRole::combined, pointer, keyboard));
    auto* picker = view->findChild<SegmentedPicker*>("tabPicker");
    for (std::size_t index = 0; picker->segmentRect(index).isValid(); ++index) {
        SCOPED_TRACE("tab " + std::to_string(index));
        ASSERT_NO_FATAL_FAILURE(clickTab(*window, pointer, index));
        // The start-up switches above every page at the least.
        EXPECT_GE(tabThroughThePage(*window, keyboard), 3u);
    }
}

}  // namespace

int main(int argc, char** argv) { return veltrano::testing::runDisplayTests(argc, argv); }
