// The operator window with a real session: a central on 127.0.0.1 with password login, the window on
// a virtual display of the test's own (Xvfb, started here and stopped by its PID), the operator
// signing in through the sign-in panel and holding the talk button with the display's own pointer
// (XTest), so every press travels the way an operator's does; and a sign-in the central refuses, at
// the smallest window and at the render size. Needs the client session and the talk flow of the
// model, and an audio device for the session (the test command's virtual one).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "app/MainWindow.h"
#include "app/VeltranoModel.h"
#include "central/Central.h"
#include "client/PasswordLogin.h"
#include "style/Palette.h"
#include "ui/ChannelTile.h"
#include "ui/ConnectionBar.h"
#include "ui/ContentView.h"
#include "ui/LoginPanel.h"
#include "ui/ParticipantConsole.h"
#include "ui/PillButton.h"
#include "ui/PressToTalkSurface.h"
#include "ui/SegmentedPicker.h"
#include "ui/TalkButton.h"
#include "ui/TalkControls.h"

#include "DisplayTestMain.h"
#include "Patience.h"
#include "RealWindowTest.h"
#include "VirtualPointer.h"
#include "network/central/CentralHarness.h"

using namespace veltrano;

namespace {

constexpr const char* user = "ana";
constexpr const char* password = "senha-de-teste-longa";
constexpr const char* channel = "Palco";
// Sign-in (key derivation), login and audio start; a talk request and the central's answer; a
// change drawn. Each must come: only a failing run waits the suite's patience.
constexpr int sessionLimit = veltrano::testing::patienceMs;
constexpr int talkLimit = veltrano::testing::patienceMs;

// The virtual display's pointer, aimed at widgets.
class Pointer {
public:
    bool usable() const { return pointer_.usable(); }
    // A press lands where the widget is when the display delivers it, not where it was when the test
    // looked: a change of the model is drawn on the next turn of the event loop, and the layout moves
    // widgets on a turn after that. So the aim waits until the widget stays put and is the one the
    // window finds at that point, scrolled into view first as an operator would.
    void moveTo(QWidget& widget) {
        std::optional<QPoint> last;
        QPoint centre;
        const bool settled = QTest::qWaitFor([&] {
            centre = widget.mapToGlobal(widget.rect().center());
            const bool still = last == centre;
            last = centre;
            if (!still) return false;
            if (shows(widget, centre)) return true;
            if (auto* area = scrollAreaOf(widget)) area->ensureWidgetVisible(&widget);
            return false;
        }, veltrano::testing::patienceMs);
        ASSERT_TRUE(settled) << widget.objectName().toStdString() << " is not on screen";
        pointer_.moveTo(centre.x(), centre.y());
        QTest::qWait(60);
    }
    void press() {
        pointer_.button(true, 1, pause());
        QTest::qWait(60);
    }
    void release() {
        pointer_.button(false);
        QTest::qWait(60);
    }
    void click(QWidget& widget) {
        moveTo(widget);
        press();
        release();
    }
    // The next press starts a gesture of its own: the display holds it back by more than the
    // double-click interval, timed by the display's own clock, which is the one a double click is
    // measured with, so a test process that runs late cannot bring two presses closer.
    void settle() { pause_ = QApplication::doubleClickInterval() + 150; }
    // Both clicks timed by the display too: a busy test process cannot stretch the gap between them.
    void doubleClick(QWidget& widget) {
        moveTo(widget);
        pointer_.button(true, 1, pause());
        pointer_.button(false);
        pointer_.button(true, 1, 30);
        pointer_.button(false);
        QTest::qWait(60);
    }

private:
    static bool shows(QWidget& widget, QPoint global) {
        const QWidget* found = QApplication::widgetAt(global);
        return found && (found == &widget || widget.isAncestorOf(found));
    }
    static QScrollArea* scrollAreaOf(QWidget& widget) {
        for (QWidget* above = widget.parentWidget(); above; above = above->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(above)) return area;
        }
        return nullptr;
    }
    unsigned long pause() { return std::exchange(pause_, 0); }

    VirtualPointer pointer_;
    unsigned long pause_ = 0;
};

// A central on 127.0.0.1 with password login, whose one account is `user` with `password`.
class PasswordCentral {
public:
    PasswordCentral() : central_([](const std::string&) {}, [](const std::string&) {}) {
        CentralConfiguration configuration = CentralConfiguration::empty();
        configuration.name = "Estúdio de teste";
        configuration.passwordSalt = PasswordLogin::salt();
        Account ana = Account::named(user);
        ana.enabled = true;
        ana.groups[channel] = Membership{true, true};
        ana.passwordKey = PasswordLogin::derive(password, user, *configuration.passwordSalt);
        configuration.accounts = {ana};
        veltrano::testing::startOnFreePort(central_, configuration);
        port_ = configuration.port;
    }
    ~PasswordCentral() { central_.stop(); }

    Central& central() { return central_; }
    std::uint16_t port() const { return port_; }

private:
    Central central_;
    std::uint16_t port_ = 0;
};

// The operator's sign-in on the console's form: the central's address in its settings, the user
// and `typed` as the password, then "Entrar" with the display's pointer.
void enterSignIn(ParticipantConsole& console, Pointer& pointer, std::uint16_t port, const char* typed) {
    LoginPanel* panel = console.loginPanel();
    ASSERT_NE(panel, nullptr);
    if (!panel->settingsExpanded()) panel->findChild<QPushButton*>("connectionSettings")->click();
    const auto type = [&](const char* name, const QString& text) {
        auto* field = panel->findChild<QLineEdit*>(name);
        field->clear();
        QTest::keyClicks(field, text);
    };
    type("localHost", "127.0.0.1");
    type("localPort", QString::number(port));
    type("loginUser", user);
    type("loginPassword", typed);
    pointer.click(*panel->findChild<QPushButton*>("loginEnter"));
}

class OperatorWindowSessionTest : public veltrano::testing::RealWindowTest {
protected:
    std::unique_ptr<PasswordCentral> passwordCentral;
    Central* central = nullptr;
    Pointer pointer;

    void SetUp() override {
        ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
        passwordCentral = std::make_unique<PasswordCentral>();
        central = &passwordCentral->central();

        makeModel(AppRole::client, "invitation.window-session-test");
        ASSERT_NO_FATAL_FAILURE(showWindow(0, QSize(1040, 880)));
        window->trayAvailable = [] { return true; };
        signIn(passwordCentral->port());
    }

    void TearDown() override {
        RealWindowTest::TearDown();
        passwordCentral.reset();
    }

    ParticipantConsole& console() { return *view->participant(); }
    PressToTalkSurface& talkSurface() { return console().talkButton().surface(); }

    void signIn(std::uint16_t port) {
        LoginPanel* panel = console().loginPanel();
        ASSERT_NO_FATAL_FAILURE(enterSignIn(console(), pointer, port, password));
        // The panel's own part: the central's record read and the key derived, the invitation handed over.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->invitation().has_value(); }, sessionLimit))
            << panel->error();
        EXPECT_TRUE(model->invitation()->passwordLogin.value_or(false));
        EXPECT_EQ(model->host(), "127.0.0.1");
        EXPECT_EQ(model->connectionPort(), std::to_string(port));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->connected(); }, sessionLimit)) << model->status();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return console().consolePanel().isVisible() && !console().signInBlock().isVisible();
        }, veltrano::testing::patienceMs)) << "the console did not replace the sign-in";

        model->selectGroup(channel);
        ASSERT_TRUE(QTest::qWaitFor([&] { return talkSurface().pressEnabled(); }, veltrano::testing::patienceMs)) << "nothing selected";
    }

    bool talkingWithin() { return QTest::qWaitFor([&] { return model->talking(); }, talkLimit); }
    bool endedWithin() {
        return QTest::qWaitFor([&] { return !model->talkRequested() && !model->talking(); }, talkLimit);
    }
};

TEST_F(OperatorWindowSessionTest, HoldingTheTalkButtonOpensATalkAtTheCentral) {
    pointer.moveTo(talkSurface());
    pointer.press();
    ASSERT_TRUE(talkingWithin()) << model->status();
    EXPECT_EQ(model->gesture().source(), std::optional<std::string>(TalkButton::source));
    EXPECT_TRUE(QTest::qWaitFor([&] { return console().talkButton().showsTalking(); }, veltrano::testing::patienceMs));
    pointer.release();
    EXPECT_TRUE(endedWithin());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !console().talkButton().showsTalking(); }, veltrano::testing::patienceMs));
}

TEST_F(OperatorWindowSessionTest, TheConsoleShowsThePageTheProfileGives) {
    const auto page = model->currentPage();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(console().pageName().text().toStdString(), page->name);
    const auto items = console().gridItems();
    ASSERT_EQ(items.size(), page->channels.size());
    for (std::size_t slot = 0; slot < items.size(); ++slot) {
        EXPECT_EQ(items[slot]->objectName().toStdString(), page->channels[slot].empty() ? "blankTile" : "channelTile") << slot;
    }
    EXPECT_EQ(console().participantName().text().toStdString(), user);
}

TEST_F(OperatorWindowSessionTest, ADoubleClickKeepsTheMicrophoneOpenUntilClosed) {
    pointer.doubleClick(talkSurface());
    ASSERT_TRUE(talkingWithin());
    // A double click taken for two clicks opens and ends two talks and never latches.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->latched() && model->talkRequested(); }, talkLimit))
        << model->status();
    TalkControls& controls = console().talkControls();
    EXPECT_TRUE(QTest::qWaitFor([&] { return controls.keepOpenButton().text() == "Fechar microfone"; },
                                veltrano::testing::patienceMs))
        << controls.keepOpenButton().text().toStdString();
    pointer.click(controls.keepOpenButton());
    EXPECT_TRUE(endedWithin());
    EXPECT_FALSE(model->latched());
}

TEST_F(OperatorWindowSessionTest, KeepOpenClosesAMicrophoneLatchedByAnotherControl) {
    model->activate(std::string("group:") + channel, std::string("mouse:group:") + channel, true);
    ASSERT_TRUE(talkingWithin());
    TalkControls& controls = console().talkControls();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controls.keepOpenButton().text() == "Fechar microfone"; },
                                veltrano::testing::patienceMs))
        << controls.keepOpenButton().text().toStdString();
    pointer.click(controls.keepOpenButton());
    EXPECT_TRUE(endedWithin());
    QTest::qWait(300);
    EXPECT_FALSE(model->talkRequested()) << "a new talk was opened instead";
}

TEST_F(OperatorWindowSessionTest, ChangingTabEndsAHeldTalkButNotALatchedOne) {
    pointer.moveTo(talkSurface());
    pointer.press();
    ASSERT_TRUE(talkingWithin());
    view->setTab(tabs::network);
    EXPECT_TRUE(endedWithin());
    pointer.release();
    view->setTab(tabs::conversation);
    QTest::qWait(100);

    // A new gesture, not the second click of the last one.
    pointer.settle();
    pointer.doubleClick(talkSurface());
    ASSERT_TRUE(talkingWithin());
    view->setTab(tabs::network);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->latchedBanner().isHidden(); }, veltrano::testing::patienceMs));
    EXPECT_TRUE(view->latchedText().text().startsWith(QStringLiteral("PTT TRAVADO · ")));
    QTest::qWait(300);
    EXPECT_TRUE(model->talkRequested()) << "the change of tab ended the latched talk";
    pointer.click(view->endTransmission());
    EXPECT_TRUE(endedWithin());
}

TEST_F(OperatorWindowSessionTest, ClosingTheWindowOrLosingTheForegroundEndsAHeldTalk) {
    pointer.moveTo(talkSurface());
    pointer.press();
    ASSERT_TRUE(talkingWithin());
    window->close();
    EXPECT_TRUE(endedWithin());
    pointer.release();

    window->bringForward();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    pointer.settle();
    pointer.moveTo(talkSurface());
    pointer.press();
    ASSERT_TRUE(talkingWithin());
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(endedWithin());
    pointer.release();
}

ChannelTile* tileOf(ParticipantConsole& console, const std::string& name) {
    for (QWidget* item : console.gridItems()) {
        if (auto* tile = dynamic_cast<ChannelTile*>(item); tile && tile->channel() == name) return tile;
    }
    return nullptr;
}

TEST_F(OperatorWindowSessionTest, HoldingATileTalksOnThatChannelAtTheCentral) {
    // A listener of the channel at the central: what reaches it was routed there as the channel's talk.
    std::atomic<int> heard{0};
    central->addAudioBridge("__io_palco", "group", channel, false, true, [&](const Bytes&, const std::string&) { ++heard; });
    model->selectGroup(channel);  // nothing marked: the tile talks on its own channel regardless
    ChannelTile* tile = tileOf(console(), channel);
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->surface().pressEnabled(); }, veltrano::testing::patienceMs));

    pointer.moveTo(tile->surface());
    pointer.press();
    ASSERT_TRUE(talkingWithin()) << model->status();
    EXPECT_EQ(model->gesture().target(), std::optional<std::string>(std::string("group:") + channel));
    EXPECT_EQ(model->gesture().source(), std::optional<std::string>(tile->source()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.load() > 5; }, talkLimit)) << "the central routed nothing to the channel";
    pointer.release();
    EXPECT_TRUE(endedWithin());
    // What was on its way at the release may arrive late on a busy machine; a talk still open
    // keeps sending 50 frames a second, so the channel never falls quiet for half a second.
    int last = heard.load();
    QElapsedTimer quiet;
    quiet.start();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        if (const int now = heard.load(); now != last) {
            last = now;
            quiet.restart();
        }
        return quiet.elapsed() >= 500;
    }, veltrano::testing::patienceMs)) << "audio still reaches the channel after the release";
    central->removeAudioBridge("__io_palco");
}

TEST_F(OperatorWindowSessionTest, ATilesFalarMarksTheChannelForTheTalkButton) {
    ChannelTile* tile = tileOf(console(), channel);
    ASSERT_NE(tile, nullptr);
    ASSERT_EQ(model->selectedGroups(), TextSet{channel});
    pointer.click(tile->markButton());
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->selectedGroups().empty(); }, veltrano::testing::patienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !talkSurface().pressEnabled(); }, veltrano::testing::patienceMs)) << "the talk button has nothing to talk to";
    pointer.click(tile->markButton());
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->selectedGroups() == TextSet{channel}; }, veltrano::testing::patienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tile->markButton().look().fill == colors::talkColor(); },
                                veltrano::testing::patienceMs));

    // The talk button now talks to the marked channel, and "Falar" stays put while it does.
    pointer.moveTo(talkSurface());
    pointer.press();
    ASSERT_TRUE(talkingWithin());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tile->markButton().isEnabled(); }, veltrano::testing::patienceMs));
    pointer.release();
    EXPECT_TRUE(endedWithin());
}

// The sign-in view's orange reason is for ends the operator did not ask for: "Desconectar" shows
// none, a central that goes away does.
TEST_F(OperatorWindowSessionTest, OnlyAnEndTheOperatorDidNotAskForShowsAReason) {
    QLabel& reason = console().sessionEndReason();
    pointer.click(console().connectionBar().disconnectButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return console().signInBlock().isVisible(); }, talkLimit)) << model->status();
    EXPECT_TRUE(QTest::qWaitFor([&] { return console().statusText().text() == "Desconectado."; },
                                veltrano::testing::patienceMs))
        << console().statusText().text().toStdString();
    EXPECT_FALSE(reason.isVisible()) << reason.text().toStdString();

    pointer.settle();
    pointer.click(console().connectionBar().reconnectButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->connected(); }, sessionLimit)) << model->status();
    central->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return console().signInBlock().isVisible() && reason.isVisible(); }, talkLimit))
        << model->status();
    EXPECT_FALSE(reason.text().isEmpty());
}

// The sign-in form against a central that refuses the password typed, in a window of a given size.
class OperatorWindowSignInTest : public veltrano::testing::RealWindowTest {
protected:
    PasswordCentral central;
    Pointer pointer;

    static std::string described(const QRect& rect) {
        return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
               std::to_string(rect.height());
    }
    // Where the labels on screen that show `text` are.
    std::vector<QRect> showing(const std::string& text) const {
        std::vector<QRect> found;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().toStdString() == text) found.push_back(onScreen(*label));
        }
        return found;
    }
};

// A refused password: why shows without scrolling, with the form beside it to try again, at the
// smallest window and at the render size, try after try.
TEST_F(OperatorWindowSignInTest, ARefusedPasswordShowsWhyWithoutScrolling) {
    ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
    for (const QSize size : {QSize(960, 720), QSize(1040, 880)}) {
        SCOPED_TRACE(size.width());
        makeModel(AppRole::client, "invitation.window-sign-in-test");
        ASSERT_NO_FATAL_FAILURE(showWindow(0, size));
        ParticipantConsole& console = *view->participant();
        // Attempts that have ended, however briefly they ran.
        int ended = 0;
        bool joining = false;
        QObject::connect(model.get(), &VeltranoModel::joiningChanged, [&] {
            if (joining && !model->joining()) ++ended;
            joining = model->joining();
        });
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            pointer.settle();
            ASSERT_NO_FATAL_FAILURE(enterSignIn(console, pointer, central.port(), "senha-errada"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return ended == attempt; }, sessionLimit)) << model->status();
            const std::string failure = model->status();
            ASSERT_TRUE(failure.starts_with("Não foi possível entrar.")) << failure;
            ASSERT_TRUE(QTest::qWaitFor([&] { return console.loginPanel() && console.loginPanel()->isVisible(); }, talkLimit));

            // Once the form is back and laid out at its full height (the scroll area fits the
            // page a few turns after it grows, squeezing it meanwhile).
            const auto passwordField = [&]() -> QWidget& {
                return *console.loginPanel()->findChild<QLineEdit*>("loginPassword");
            };
            const auto enterButton = [&]() -> QWidget& {
                return *console.loginPanel()->findChild<QPushButton*>("loginEnter");
            };
            const auto inView = [&] {
                const QRect page = visiblePage();
                const auto shown = showing(failure);
                const bool laidOut = passwordField().height() >= passwordField().sizeHint().height() &&
                                     enterButton().height() >= enterButton().sizeHint().height();
                return laidOut &&
                       std::any_of(shown.begin(), shown.end(), [&](const QRect& rect) { return page.contains(rect); }) &&
                       page.contains(onScreen(passwordField())) && page.contains(onScreen(enterButton()));
            };
            const auto where = [&] {
                std::string text = "visible page " + described(visiblePage()) + "; the failure";
                for (const QRect& rect : showing(failure)) text += " " + described(rect);
                return text + "; password field " + described(onScreen(passwordField())) + "; Entrar " +
                       described(onScreen(enterButton()));
            };
            EXPECT_TRUE(QTest::qWaitFor(inView, talkLimit)) << where();
        }
        RealWindowTest::TearDown();
    }
}

}  // namespace

int main(int argc, char** argv) {
    veltrano::testing::DisplayTestSetup setup;
    setup.environment = veltrano::testing::awayFromMdns;
    return veltrano::testing::runDisplayTests(argc, argv, setup);
}
