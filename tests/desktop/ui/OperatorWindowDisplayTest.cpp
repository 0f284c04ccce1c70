// The operator window as it opens on a virtual display of the test's own (Xvfb), at the smallest
// size the window allows, with the fonts the machine really has: what an operator sees without
// scrolling, and a switch clicked through the display's own pointer (XTest).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Patience.h"
#include "app/LoginItem.h"
#include "app/MainWindow.h"
#include "app/VeltranoModel.h"
#include "ui/ContentView.h"
#include "ui/ParticipantConsole.h"
#include "ui/TalkButton.h"
#include "ui/TalkControls.h"

#include "DisplayTestMain.h"
#include "RealWindowTest.h"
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

    // The part of the page the operator sees: the scroll area's viewport, inside the window.
    QRect visiblePage() const {
        auto* scroll = view->findChild<QScrollArea*>("pageScroll");
        const QRect viewport(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
        return viewport.intersected(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    }
    static QRect onScreen(const QWidget& widget) { return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()); }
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
        QTest::qWait(200);  // redraw and layout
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

}  // namespace

int main(int argc, char** argv) { return veltrano::testing::runDisplayTests(argc, argv); }
