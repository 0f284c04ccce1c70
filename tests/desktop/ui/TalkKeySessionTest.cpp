// The talk key of the operator window as an operator meets it: the window and its model on a
// virtual display of the test's own, the space bar bound to the talk selection and pressed through
// the display's own keyboard (XTest) with the server's auto-repeat on, a few busy processes beside
// it, and every message the client sends read on its way into a real central. Needs the client
// session and the talk flow of the model, and an audio device for the session (the test command's
// virtual one).
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "app/ShortcutMonitor.h"
#include "app/VeltranoModel.h"
#include "desktop/app/TalkPeer.h"
#include "ui/ChannelTile.h"
#include "ui/ContentView.h"
#include "ui/ParticipantConsole.h"
#include "ui/PillButton.h"
#include "ui/TalkControls.h"

#include "DisplayTestMain.h"
#include "Patience.h"
#include "VirtualKeyboard.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

constexpr const char* user = "ana";
constexpr const char* channel = "Palco";
// Login and audio start; a talk request on its way to the central. Each must come: only a failing
// run waits the suite's patience.
constexpr int sessionLimit = patienceMs;
constexpr int talkLimit = patienceMs;
constexpr unsigned space = ShortcutMonitor::spaceKeyCode;
// An operator's ordinary key repeat: the first after 250 ms, then 30 a second.
constexpr unsigned repeatDelay = 250;  // ms
constexpr unsigned repeatsPerSecond = 30;
// Never forwarded: it only shows that everything the client sent before it has arrived.
constexpr const char* marker = "marker";

// Processes that spin for as long as the test runs, one for every processor the test may use, so
// the window's threads compete for the processor as on a busy studio machine. Ended by their PIDs,
// or by the kernel when the test process dies first (a sanitizer's abort, ctest's kill on a
// timeout), so that none spins on after it.
class BusyProcesses {
public:
    BusyProcesses() {
        cpu_set_t usable;
        CPU_ZERO(&usable);
        const int count = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 2;
        const pid_t parent = getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // The signal comes when the thread that forked ends: the test's main thread, which
                // lives as long as the process. A parent gone before the request took hold sends
                // none, hence the check after it.
                if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyProcesses() {
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

private:
    std::vector<pid_t> pids_;
};

// Stands between the client and the central on 127.0.0.1, with the account's own key on both
// sides, forwarding every message each way and noting the types of those the central receives,
// in order.
class CentralTap {
public:
    CentralTap(std::uint16_t centralPort, const std::string& identity, const std::string& key)
        : centralPort_(centralPort), keys_(keys({{identity, key}})), listener_(keys_) {}

    ~CentralTap() {
        if (client_) client_->close();
        if (central_) central_->close();
    }

    std::uint16_t port() const { return listener_.port(); }

    // Takes the client's connection, once it came, and opens the central's.
    bool join() {
        if (!runUntil([&] { return (client_ = listener_.next(std::chrono::milliseconds(10))) != nullptr; },
                      std::chrono::milliseconds(sessionLimit))) {
            return false;
        }
        central_ = Wire::toCentral("127.0.0.1", centralPort_, keys_);
        central_->start();
        pump(client_, central_, true);
        pump(central_, client_, false);
        return true;
    }

    int count(const std::string& type) const {
        return static_cast<int>(std::count(received_.begin(), received_.end(), type));
    }

    // The talk and stop messages, in the order the central got them.
    std::vector<std::string> talkAndStop() const {
        std::vector<std::string> kept;
        std::copy_if(received_.begin(), received_.end(), std::back_inserter(kept),
                     [](const std::string& type) { return type == "talk" || type == "stop"; });
        return kept;
    }

    // Audio frames the central got between the first talk message and the stop after it.
    int framesOfFirstTalk() const {
        const auto talk = std::find(received_.begin(), received_.end(), "talk");
        return static_cast<int>(std::count(talk, std::find(talk, received_.end(), "stop"), "audio"));
    }

    // Everything the model sent so far has reached the central.
    bool flushed(VeltranoModel& model) {
        const int before = count(marker);
        ModelTalkProbe::send(model, Message(marker));
        return QTest::qWaitFor([&] { return count(marker) > before; }, talkLimit);
    }

private:
    void pump(const std::shared_ptr<Wire>& from, const std::shared_ptr<Wire>& to, bool intoCentral) {
        std::weak_ptr<Wire> source = from, sink = to;
        from->receive(
            &context_,
            [this, source, sink, intoCentral](Message message) {
                if (intoCentral) received_.push_back(message.type);
                auto out = sink.lock();
                auto in = source.lock();
                if (!out || !in) return;
                if (message.type != marker) out->submit(message, message.type == "audio", [](std::exception_ptr) {});
                pump(in, out, intoCentral);
            },
            [](std::exception_ptr) {});
    }

    std::uint16_t centralPort_;
    std::shared_ptr<const TransportParameters> keys_;
    LoopbackCentral listener_;
    QObject context_;
    std::shared_ptr<Wire> client_;
    std::shared_ptr<Wire> central_;
    std::vector<std::string> received_;
};

// The key-downs and key-ups of the space bar that the window system delivers to the application's
// windows, seen before any other filter of the application takes them. Every down after the first
// of a hold is one of the server's repeats.
struct SpaceKeys : QObject {
    int downs = 0;
    int ups = 0;
    SpaceKeys() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched->isWindowType() && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
            static_cast<QKeyEvent*>(event)->nativeScanCode() == space) {
            ++(event->type() == QEvent::KeyPress ? downs : ups);
        }
        return false;
    }
    int repeats() const { return std::max(downs - 1, 0); }
};

CentralConfiguration studio() {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.name = "Estúdio de teste";
    Account ana = account(user, {{channel, both}});
    ana.enabled = true;
    configuration.accounts = {ana};
    return configuration;
}

class TalkKeySessionTest : public ::testing::Test {
protected:
    VirtualKeyboard keyboard;
    BusyProcesses busy;
    QTemporaryDir folder;
    Diagnostics diagnostics{folder.filePath("diagnostic.log").toStdString()};
    RunningCentral central{studio()};
    std::unique_ptr<CentralTap> tap;
    std::unique_ptr<VeltranoModel> model;
    std::unique_ptr<MainWindow> window;
    ContentView* view = nullptr;

    void SetUp() override {
        ASSERT_TRUE(keyboard.usable()) << "no virtual display with XTest";
        ASSERT_TRUE(keyboard.repeatKeys(repeatDelay, repeatsPerSecond)) << "the display keeps its own key repeat";
        const Account& ana = central.accountOf(user);
        tap = std::make_unique<CentralTap>(central.port(), user, ana.key);

        model = std::make_unique<VeltranoModel>(AppRole::client, std::make_unique<Settings>(folder.filePath("settings.conf")),
                                                diagnostics, "invitation.talk-key-session-test");
        ShortcutBinding spaceBar = ShortcutBinding::fresh();
        spaceBar.target = "ptt";
        spaceBar.keyCode = space;
        spaceBar.label = "Espaço";
        model->setShortcuts({spaceBar});
        model->saveShortcuts();

        window = std::make_unique<MainWindow>(title(AppRole::client));
        window->trayAvailable = [] { return true; };
        view = new ContentView(*model, 0);
        window->setCentralWidget(view);
        window->resize(1040, 880);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

        const Invitation invitation("127.0.0.1", tap->port(), user, ana.key, std::nullopt);
        model->setInvitation(invitation);
        model->setHost(invitation.host);
        model->setConnectionPort(std::to_string(invitation.port));
        model->join();
        ASSERT_TRUE(tap->join()) << "the client never came";
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->connected(); }, sessionLimit)) << model->status();
        model->selectGroup(channel);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->selectedGroups() == TextSet{channel}; }, talkLimit));
    }

    void TearDown() override {
        window.reset();
        model.reset();
        tap.reset();
    }

    ParticipantConsole& console() { return *view->participant(); }

    // Space held until the window has had `repeats` of the server's repeats and `also` holds, then
    // let go. A busy display repeats late, and a hold of a fixed length may then see none. `after`
    // holds the key-down back in the display, timed by its own clock.
    void holdSpace(int repeats, const std::function<bool()>& also = [] { return true; }, unsigned long after = 0) {
        SpaceKeys keys;
        keyboard.key(space, true, after);
        const bool repeated = QTest::qWaitFor([&] { return keys.repeats() >= repeats && also(); }, patienceMs);
        keyboard.key(space, false);
        ASSERT_TRUE(repeated) << keys.repeats() << " repeats of the held key reached the window; what else the hold "
                              << "waited for " << (also() ? "came" : "never came");
    }

    // The client has let go of the talk and sent all it had to.
    bool settled() {
        return QTest::qWaitFor([&] { return !model->talkRequested() && !model->talking(); }, talkLimit) &&
               tap->flushed(*model);
    }
};

TEST_F(TalkKeySessionTest, HoldingTheTalkKeyUnderKeyRepeatTalksOnceAndStopsOnce) {
    SpaceKeys keys;
    // Held through a second of repeats, and until audio of the talk has reached the central.
    ASSERT_NO_FATAL_FAILURE(holdSpace(int(repeatsPerSecond), [&] { return tap->framesOfFirstTalk() > 0; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tap->count("talk") > 0; }, talkLimit)) << model->status();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !keyboard.isDown(space); }, talkLimit));
    ASSERT_TRUE(settled()) << "still talking after the key was let go";
    EXPECT_EQ(tap->talkAndStop(), (std::vector<std::string>{"talk", "stop"}));
    EXPECT_GT(tap->framesOfFirstTalk(), 0) << "no audio reached the central during the hold";
    EXPECT_FALSE(model->latched());
    EXPECT_TRUE(view->latchedBanner().isHidden());
    // The server's repeats came as presses alone: Qt's guess at release and press pairs, which
    // fails on a busy machine, never had to be made.
    EXPECT_GE(keys.repeats(), int(repeatsPerSecond));
    EXPECT_EQ(keys.ups, 1);
}

TEST_F(TalkKeySessionTest, TwoQuickPressesOfTheTalkKeyKeepTheMicrophoneOpen) {
    // Both presses timed by the display: a busy test process cannot stretch the gap between them.
    keyboard.key(space, true);
    keyboard.key(space, false, 80);
    keyboard.key(space, true, 120);
    keyboard.key(space, false, 80);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tap->count("talk") == 2 && model->latched(); }, talkLimit))
        << model->status();
    ASSERT_TRUE(tap->flushed(*model));
    EXPECT_EQ(tap->talkAndStop(), (std::vector<std::string>{"talk", "stop", "talk"}));
    EXPECT_TRUE(model->talkRequested());

    model->stopTalk();
    ASSERT_TRUE(settled());
    EXPECT_EQ(tap->talkAndStop(), (std::vector<std::string>{"talk", "stop", "talk", "stop"}));
}

ChannelTile* tileOf(ParticipantConsole& console, const std::string& name) {
    for (QWidget* item : console.gridItems()) {
        if (auto* tile = dynamic_cast<ChannelTile*>(item); tile && tile->channel() == name) return tile;
    }
    return nullptr;
}

TEST_F(TalkKeySessionTest, TheTalkKeyNeverOperatesTheFocusedControl) {
    ChannelTile* tile = tileOf(console(), channel);
    ASSERT_NE(tile, nullptr);
    struct Case {
        const char* what;
        QAbstractButton* control;
    };
    const Case cases[] = {
        {"a check box", &view->autoConnectToggle()},
        {"a channel's \"Falar\"", &tile->markButton()},
        {"a push button", &console().talkControls().keepOpenButton()},
    };
    int talks = 0;
    for (const auto& [what, control] : cases) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(control->isVisible() && control->isEnabled());
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }, talkLimit));
        QSignalSpy pressed(control, &QAbstractButton::pressed);
        QSignalSpy clicked(control, &QAbstractButton::clicked);
        const bool checked = control->isChecked();

        // Held until the server's repeats reach the window too; the press held back in the display
        // past the double-click interval since the last case's, by the display's own clock, which
        // times both presses, so that it is no second press of that one.
        ASSERT_NO_FATAL_FAILURE(holdSpace(3, [] { return true; }, QApplication::doubleClickInterval() + 150));
        ++talks;
        ASSERT_TRUE(QTest::qWaitFor([&] { return tap->count("talk") == talks; }, talkLimit)) << model->status();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !keyboard.isDown(space); }, talkLimit));
        ASSERT_TRUE(settled());
        EXPECT_EQ(tap->count("stop"), talks);

        EXPECT_EQ(pressed.count(), 0);
        EXPECT_EQ(clicked.count(), 0);
        EXPECT_EQ(control->isChecked(), checked);
        EXPECT_FALSE(model->autoConnect());
        EXPECT_EQ(model->selectedGroups(), TextSet{channel});
        EXPECT_FALSE(model->latched());
    }
}

}  // namespace

int main(int argc, char** argv) {
    veltrano::testing::DisplayTestSetup setup;
    setup.environment = veltrano::testing::awayFromMdns;
    return veltrano::testing::runDisplayTests(argc, argv, setup);
}
