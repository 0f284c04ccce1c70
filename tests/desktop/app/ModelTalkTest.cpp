// The talk flow of the model against a peer on 127.0.0.1 that reads what the model puts on its
// session's Wire.

#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>

#include "core/AudioFrame.h"
#include "desktop/app/TalkPeer.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// Membership takes the right to listen first and the right to talk second, so listenOnly below is
// a channel one hears but may not press.
const Membership both{true, true};
const Membership listenOnly{true, false};

// Each test gets a model of its own, which stays outside a session until connect() gives it a
// peer. Tests act through the model's public methods, then compare sent(), what the peer read,
// with the model's state. Members are destroyed in reverse order, so folder, which holds the
// settings and the log, goes last.
class ModelTalkTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    Diagnostics diagnostics{std::filesystem::path(folder.path().toStdString()) / "diagnostic.log"};
    std::unique_ptr<VeltranoModel> model = std::make_unique<VeltranoModel>(
        AppRole::client, std::make_unique<Settings>(folder.filePath("settings.conf")), diagnostics, "invitation-unused");
    // A model closes its session's Wire when it goes: every model gets a peer of its own.
    std::unique_ptr<TalkPeer> peer;

    // A session as a profile leaves it: talk on "Palco" and "Luz", listen only on "Câmeras", two
    // users to call directly, one of them with a display name.
    void connect() {
        // A second connect() drops the previous peer here, so a test that swaps the model must
        // call connect() again before it reads anything.
        peer = std::make_unique<TalkPeer>();
        ModelTalkProbe::connect(*model, peer->client());
        // "Nada" is left out on purpose: tests use it as the channel the profile does not know.
        model->setPermissions({{"Palco", both}, {"Luz", both}, {"Câmeras", listenOnly}});
        model->setDirectUsers({"bia", "caio"});
        model->setDisplayNames({{"bia", "Bia Souza"}});
    }
    // Hands over only what the peer got since the previous call. A bare sent() in a test therefore
    // discards messages, so that the next comparison starts from empty.
    std::vector<Message> sent() { return peer->sent(*model); }
    // The counter behind the request IDs: an accepted press or a stop raises it by one and sends
    // the new value, and a refused press leaves it as it was.
    std::uint64_t revision() const { return ModelTalkProbe::revision(*model); }
};

// Runs one unlatched press per row and checks either that nothing at all changed or that message,
// state, status and gesture all match the press.
TEST_F(ModelTalkTest, PressDecisions) {
    using Setup = std::function<void(VeltranoModel&)>;
    // A row without a talk is a press that must be refused; its status and directTarget are then
    // not looked at.
    const struct {
        const char* what;
        Setup setup;
        std::string target;
        std::optional<Message> talk;  // requestID filled in by the test
        std::string status;           // after "Abrindo comunicação: "
        std::optional<std::string> directTarget;
    } cases[] = {
        {"not connected", [](VeltranoModel& m) { m.setConnected(false); }, "group:Palco", std::nullopt, {}, {}},
        {"ptt with nothing selected", {}, "ptt", std::nullopt, {}, {}},
        {"ptt sends the selection sorted",
         [](VeltranoModel& m) {
             // Both selections are given out of order. The message and the status must come out
             // sorted, and the status shows "Bia Souza" for bia but plain "caio", who has no
             // display name.
             m.setSelectedGroups({"Palco", "Luz"});
             m.setSelectedUsers({"caio", "bia"});
         },
         "ptt", talkMessage({"Luz", "Palco"}, {"bia", "caio"}, false, 0), "Luz · Palco · Bia Souza · caio", {}},
        {"ptt with users only", [](VeltranoModel& m) { m.setSelectedUsers({"bia"}); }, "ptt",
         talkMessage({}, {"bia"}, false, 0), "Bia Souza", {}},
        {"priority without the administrator right", [](VeltranoModel& m) { m.setSelectedGroups({"Palco"}); },
         "priority", std::nullopt, {}, {}},
        {"priority without channels",
         [](VeltranoModel& m) {
             // With the right granted and a user selected, the missing channel is the one reason
             // left to refuse.
             m.setIsAdmin(true);
             m.setSelectedUsers({"bia"});
         },
         "priority", std::nullopt, {}, {}},
        {"priority to the selected channels only",
         [](VeltranoModel& m) {
             // bia is selected too, and must appear neither in the message nor in the status: a
             // priority call goes to channels alone.
             m.setIsAdmin(true);
             m.setSelectedGroups({"Palco", "Luz"});
             m.setSelectedUsers({"bia"});
         },
         "priority", talkMessage({"Luz", "Palco"}, {}, true, 0), "Chamada prioritária • Luz · Palco", {}},
        {"one channel with the talk right", {}, "group:Palco", talkMessage({"Palco"}, {}, false, 0), "Canal • Palco", {}},
        {"one channel with listen only", {}, "group:Câmeras", std::nullopt, {}, {}},
        {"a channel not in the profile", {}, "group:Nada", std::nullopt, {}, {}},
        {"an empty channel name", {}, "group:", std::nullopt, {}, {}},
        {"channels locked by the central", [](VeltranoModel& m) { m.setLockChannels(true); }, "group:Palco",
         std::nullopt, {}, {}},
        {"locked channels still let the selection talk",
         [](VeltranoModel& m) {
             // This writes the selection directly. With the lock on, selectGroup() would leave it
             // unchanged, as SelectionAndListening shows.
             m.setSelectedGroups({"Palco"});
             m.setLockChannels(true);
         },
         "ptt", talkMessage({"Palco"}, {}, false, 0), "Palco", {}},
        {"a user one may call", {}, "user:bia", talkMessage({}, {"bia"}, false, 0), "Individual • Bia Souza",
         std::string("bia")},
        {"a user one may not call", {}, "user:zé", std::nullopt, {}, {}},
        {"a target of another form", {}, "talkback:Palco", std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model per row keeps the administrator right, lock or selection of one row from
        // deciding the next.
        model = std::make_unique<VeltranoModel>(AppRole::client, std::make_unique<Settings>(folder.filePath("s.conf")),
                                                diagnostics, "invitation-unused");
        connect();
        // Runs after connect(), so that a row can take back what connect() set, as "not connected"
        // does.
        if (c.setup) c.setup(*model);
        // A marker text: if it is still there after the press, the refusal wrote nothing to the
        // status line.
        model->setStatus("antes");
        // Read after the setup and just before the press, so that the difference comes from
        // activate() alone.
        const auto before = revision();

        model->activate(c.target, "mouse:" + c.target, false);

        if (!c.talk) {
            // A refusal leaves no trace: no message, no request ID used up, no pending request and
            // no gesture that a later release could end.
            EXPECT_EQ(sent(), std::vector<Message>{});
            EXPECT_EQ(revision(), before);
            EXPECT_FALSE(model->talkRequested());
            EXPECT_EQ(model->status(), "antes");
            EXPECT_EQ(ModelTalkProbe::gesture(*model).target(), std::nullopt);
            continue;
        }
        auto expected = *c.talk;
        // The table writes 0 because the ID depends on the model's counter: with before at 4, the
        // press must send 5.
        expected.requestID = before + 1;
        EXPECT_EQ(sent(), std::vector<Message>{expected});
        // The press only asks. The request stands at once, while talking() is still false when
        // activate() returns.
        EXPECT_TRUE(model->talkRequested());
        EXPECT_FALSE(model->talking());
        EXPECT_FALSE(model->latched());
        EXPECT_EQ(model->priorityTalking(), c.target == "priority");
        EXPECT_EQ(model->directTarget(), c.directTarget);
        EXPECT_EQ(model->status(), "Abrindo comunicação: " + c.status);
        // The gesture keeps target and source as they were passed in; the source tells a later
        // release whether the press is its own.
        EXPECT_EQ(ModelTalkProbe::gesture(*model).target(), c.target);
        EXPECT_EQ(ModelTalkProbe::gesture(*model).source(), "mouse:" + c.target);
    }
}

// Follows the request IDs through five presses, from start + 1 to start + 5, to show which press
// asks anew and which one stops.
TEST_F(ModelTalkTest, PressingAgainReplacesTheRequestAndALatchedTargetPressedAgainStops) {
    connect();
    const auto start = revision();
    model->activate("group:Palco", "mouse:group:Palco", false);
    // The last argument latches the talk. The new target takes over without a "stop" in between:
    // the peer sees two talks in a row.
    model->activate("user:bia", "mouse:user:bia", true);
    EXPECT_EQ(sent(), (std::vector<Message>{talkMessage({"Palco"}, {}, false, start + 1),
                                            talkMessage({}, {"bia"}, false, start + 2)}));
    EXPECT_TRUE(model->latched());
    EXPECT_EQ(model->directTarget(), "bia");

    // The same latched target again works as a switch: it sends a stop with the next ID, no talk,
    // and clears the direct target and the gesture.
    model->activate("user:bia", "mouse:user:bia", true);
    EXPECT_EQ(sent(), std::vector<Message>{stopMessage(start + 3)});
    EXPECT_FALSE(model->latched());
    EXPECT_FALSE(model->talkRequested());
    EXPECT_EQ(model->directTarget(), std::nullopt);
    EXPECT_EQ(model->status(), "Microfone sem transmissão.");
    EXPECT_EQ(ModelTalkProbe::gesture(*model).target(), std::nullopt);

    // An unlatched press of the same target is a new request, not a release.
    model->activate("group:Palco", "mouse:group:Palco", false);
    model->activate("group:Palco", "mouse:group:Palco", false);
    EXPECT_EQ(sent(), (std::vector<Message>{talkMessage({"Palco"}, {}, false, start + 4),
                                            talkMessage({"Palco"}, {}, false, start + 5)}));
    EXPECT_TRUE(model->talkRequested());
}

TEST_F(ModelTalkTest, StopEndsEverythingWithOrWithoutASession) {
    connect();
    model->setIsAdmin(true);
    model->setSelectedGroups({"Palco"});
    model->activate("priority", "mouse:priority", true);
    model->stopTalk();
    // Read after the stop, so this is the ID the stop itself carries, and the talk before it has
    // one less.
    const auto stopped = revision();
    EXPECT_EQ(sent(), (std::vector<Message>{talkMessage({"Palco"}, {}, true, stopped - 1), stopMessage(stopped)}));
    EXPECT_FALSE(model->talkRequested());
    EXPECT_FALSE(model->latched());
    EXPECT_FALSE(model->priorityTalking());

    // Outside a session nothing is sent, but the state and the line still go back to idle.
    auto alone = std::make_unique<VeltranoModel>(AppRole::client, std::make_unique<Settings>(folder.filePath("a.conf")),
                                                 diagnostics, "invitation-unused");
    // The flags are set by hand, since without a session a press would be refused and leave
    // nothing to stop.
    alone->setTalkRequested(true);
    alone->setLatched(true);
    alone->stopTalk();
    EXPECT_FALSE(alone->talkRequested());
    EXPECT_FALSE(alone->latched());
    EXPECT_EQ(alone->status(), "Microfone sem transmissão.");
}

// The keyboard reaches the talk flow itself: a key press talks, a key-up ends only its own press,
// and never a latched one.
TEST_F(ModelTalkTest, ShortcutsPressAndReleaseThroughTheTalkFlow) {
    connect();
    model->setSelectedGroups({"Luz"});
    // A "group" binding carries its channel in name, while "ptt" needs none and leaves it empty.
    auto bindingFor = [](std::string target, std::string name, std::uint16_t key) {
        auto made = ShortcutBinding::fresh();
        made.target = std::move(target);
        made.name = std::move(name);
        made.keyCode = key;
        made.label = "K";
        return made;
    };
    model->setShortcuts({bindingFor("ptt", "", 38), bindingFor("group", "Palco", 56)});
    model->saveShortcuts();
    // Fixed answers for what the monitor asks its surroundings, so that neither the focus nor the
    // desktop's double-click setting changes the outcome.
    model->shortcutMonitor().textFieldFocused = [] { return false; };
    model->shortcutMonitor().doubleClickInterval = [] { return 400; };
    // The time travels inside the event, so the test sets the gaps between presses by numbers
    // instead of sleeping.
    auto key = [&](ShortcutMonitor::KeyEvent::Kind kind, std::uint16_t code, std::uint64_t time) {
        ShortcutMonitor::KeyEvent event;
        event.kind = kind;
        event.keyCode = code;
        event.characters = "k";
        event.timeMilliseconds = time;
        model->shortcutMonitor().handle(event);
    };
    using Kind = ShortcutMonitor::KeyEvent::Kind;
    const auto start = revision();

    // Held for 100 ms and released: one talk to the selection and the stop that ends it, with
    // consecutive IDs.
    key(Kind::down, 38, 0);
    key(Kind::up, 38, 100);
    EXPECT_EQ(sent(), (std::vector<Message>{talkMessage({"Luz"}, {}, false, start + 1), stopMessage(start + 2)}));

    // A button takes over a held key: the key-up leaves the button's talk alone.
    key(Kind::down, 38, 2000);
    model->activate("group:Palco", "mouse:group:Palco", false);
    key(Kind::up, 38, 2100);
    // Just two talks and no stop: the gesture's source is now the mouse, so the key-up at 2100 has
    // nothing of its own to end.
    EXPECT_EQ(sent(), (std::vector<Message>{talkMessage({"Luz"}, {}, false, start + 3),
                                            talkMessage({"Palco"}, {}, false, start + 4)}));
    EXPECT_TRUE(model->talkRequested());
    // Back to idle before the double press; the bare sent() then discards the stop.
    model->stopTalk();
    sent();

    // A double press latches; the key-up keeps the latched talk.
    key(Kind::down, 56, 4000);
    key(Kind::up, 56, 4050);
    key(Kind::down, 56, 4200);
    key(Kind::up, 56, 4250);
    EXPECT_TRUE(model->latched());
    EXPECT_TRUE(model->talkRequested());
    EXPECT_EQ(ModelTalkProbe::gesture(*model).source(), "key:56");

    // Losing focus keeps a latched talk and ends an unlatched one.
    model->focusLost();
    EXPECT_TRUE(model->talkRequested());
    model->activate("group:Palco", "mouse:group:Palco", false);
    model->focusLost();
    EXPECT_FALSE(model->talkRequested());
}

// Audio captured all the time while the operator presses and lets go: the peer sees no frame
// before a "talk" or between a "stop" and the next "talk".
TEST_F(ModelTalkTest, NoFrameTravelsOutsideItsTalk) {
    connect();
    // The thread below feeds the gate directly, so the test needs no microphone.
    TransmissionGate& gate = ModelTalkProbe::gate(*model);
    // Written by the test's thread and read by the capture thread, hence atomic.
    std::atomic<bool> capturing = true;
    // The thread refers to locals of this test, so it must be joined before they go. Use EXPECT
    // rather than ASSERT up to the join: an early return would destroy a running std::thread,
    // which terminates the program.
    std::thread capture([&] {
        const Bytes frame = AudioFrame::dataOf(std::vector<std::int16_t>(AudioFrame::samples, 1000));
        while (capturing) {
            gate.enqueue(frame);
            // A frame about every 2 ms offers several within each 10 ms talk and some in each 5 ms
            // pause, so both sides of the gate are tried.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int talks = 0;
    int frames = 0;
    // Kept outside tally, because a talk and its frames or its stop may arrive in different
    // batches.
    bool open = false;
    // Replays the messages in the order the peer read them; that order, not the time of capture,
    // decides whether a frame lies inside a talk.
    const auto tally = [&] {
        for (const auto& message : sent()) {
            if (message.type == "talk") {
                open = true;
                ++talks;
            } else if (message.type == "stop") {
                open = false;
            } else if (message.type == "audio") {
                EXPECT_TRUE(open) << "a frame outside a talk, after " << talks << " talks";
                ++frames;
            }
        }
    };
    // Twenty talks at least, and more while no frame has travelled yet: on a busy machine the
    // capture or the gate's thread can sleep through every one of a fixed number of short talks.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int rounds = 0;
    // The first 20 rounds always run. After that the loop goes on only while no frame has been
    // counted, and gives up at the deadline.
    for (; rounds < 20 || (frames == 0 && std::chrono::steady_clock::now() < deadline); ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Even rounds press "Luz" and odd ones "Palco", so each talk has another target than the
        // one before.
        model->activate(rounds % 2 ? "group:Palco" : "group:Luz", "mouse:x", false);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        model->stopTalk();
        // The first 19 rounds pile up unread. From the 20th on each round is tallied, because the
        // loop condition now needs a current frame count.
        if (rounds >= 19) tally();
    }
    capturing = false;
    // Joined before the last tally, so that no new frame is offered while it reads. A frame that
    // came after the final stop is still caught, as open is false by then.
    capture.join();
    tally();

    // One talk per round: none was lost and none was sent twice.
    EXPECT_EQ(talks, rounds);
    EXPECT_GT(frames, 0);
}

TEST_F(ModelTalkTest, SelectionAndListening) {
    connect();
    // selectGroup() toggles: "Palco" goes in, "Luz" joins it, and the second "Palco" takes the
    // first out again, leaving "Luz".
    model->selectGroup("Palco");
    model->selectGroup("Luz");
    model->selectGroup("Palco");
    model->selectUser("bia");
    EXPECT_EQ(model->selectedGroups(), TextSet{"Luz"});
    EXPECT_EQ(model->selectedUsers(), TextSet{"bia"});

    // Each change sends the whole sorted list of channels listened to, not the difference:
    // "Câmeras" joins in front of "Palco", and dropping "Palco" leaves "Câmeras" alone.
    model->setListening("Palco", true);
    model->setListening("Câmeras", true);
    model->setListening("Palco", false);
    model->setListening("Luz", true);
    Message first("listen"), second("listen"), third("listen"), fourth("listen");
    first.groups = std::vector<std::string>{"Palco"};
    second.groups = std::vector<std::string>{"Câmeras", "Palco"};
    third.groups = std::vector<std::string>{"Câmeras"};
    fourth.groups = std::vector<std::string>{"Câmeras", "Luz"};
    EXPECT_EQ(sent(), (std::vector<Message>{first, second, third, fourth}));

    // While a request stands the selection holds still.
    model->activate("ptt", "mouse:ptt", false);
    sent();
    model->selectGroup("Palco");
    model->selectUser("caio");
    EXPECT_EQ(model->selectedGroups(), TextSet{"Luz"});
    EXPECT_EQ(model->selectedUsers(), TextSet{"bia"});
    model->stopTalk();
    sent();

    // Locked channels hold the channel selection and listening, not the users.
    model->setLockChannels(true);
    model->selectGroup("Palco");
    model->setListening("Palco", true);
    model->selectUser("caio");
    EXPECT_EQ(model->selectedGroups(), TextSet{"Luz"});
    EXPECT_EQ(model->listening(), (TextSet{"Câmeras", "Luz"}));
    EXPECT_EQ(model->selectedUsers(), (TextSet{"bia", "caio"}));
    // The refused listening change sends nothing, and neither does selecting a user: a selection
    // stays in the model until a press uses it.
    EXPECT_EQ(sent(), std::vector<Message>{});
}

TEST_F(ModelTalkTest, PriorityListening) {
    connect();
    // The steps build on each other in one model: "Palco" replaces "Câmeras", and "Palco" a second
    // time switches the priority off. The last step expects the text the third one left.
    const struct {
        std::string channel;
        std::optional<std::string> priority;
        std::string status;
    } steps[] = {
        {"Câmeras", "Câmeras", "Prioridade de escuta: Câmeras. Os outros canais abaixam quando ele tiver áudio."},
        {"Palco", "Palco", "Prioridade de escuta: Palco. Os outros canais abaixam quando ele tiver áudio."},
        {"Palco", std::nullopt, "Prioridade de escuta desativada."},
        {"Nada", std::nullopt, "Prioridade de escuta desativada."},  // no listen right: nothing changes
    };
    for (const auto& step : steps) {
        model->togglePriorityListen(step.channel);
        EXPECT_EQ(model->audioLevels().priorityChannel, step.priority) << step.channel;
        EXPECT_EQ(model->status(), step.status) << step.channel;
    }
}

// No session is needed: paging works on the model's own list and index.
TEST_F(ModelTalkTest, Pages) {
    const std::vector<ChannelSet> three{{"A", {"Palco", "", "Luz"}}, {"B", {"Câmeras"}}, {"C", {"Som"}}};
    // The expected index is the sum wrapped by the number of pages: 7 + 1 = 8, and 8 modulo 3 is
    // 2. An empty list has nothing to wrap by, so 4 stays 4.
    const struct {
        const char* what;
        std::vector<ChannelSet> pages;
        int index;
        int step;
        int after;
        std::optional<std::string> shown;
    } cases[] = {
        {"back from the first wraps to the last", three, 0, -1, 2, "C"},
        {"on from the last wraps to the first", three, 2, +1, 0, "A"},
        {"on", three, 0, +1, 1, "B"},
        {"a stale index comes back into range", three, 7, +1, 2, "C"},
        {"no pages: nothing changes", {}, 4, +1, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        model->setPages(c.pages);
        model->setPageIndex(c.index);
        model->changePage(c.step);
        EXPECT_EQ(model->pageIndex(), c.after) << c.what;
        const auto page = model->currentPage();
        EXPECT_EQ(page ? std::optional<std::string>(page->name) : std::nullopt, c.shown) << c.what;
    }
    model->setPages(three);
    model->setPageIndex(9);
    // Dereferenced without a check because three pages are set; with no pages currentPage() is
    // empty, as the last row above shows.
    EXPECT_EQ(model->currentPage()->name, "A") << "a stale index shows the first page";
}

// Clearing takes the selection if there is one, otherwise the page shown, and needs both the
// administrator right and a session.
TEST_F(ModelTalkTest, ClearingChannels) {
    const std::vector<ChannelSet> pages{{"A", {"Palco", "", "Luz"}}, {"B", {"Câmeras"}}};
    // Where a row expects names, they are in sorted order and without the blank tile: page A holds
    // "Palco", "" and "Luz", and the message carries "Luz", "Palco".
    const struct {
        const char* what;
        bool admin;
        bool connected;
        TextSet selection;
        std::vector<ChannelSet> pages;
        std::optional<std::vector<std::string>> cleared;
    } cases[] = {
        {"the selection", true, true, {"Palco", "Câmeras"}, pages, std::vector<std::string>{"Câmeras", "Palco"}},
        {"the filled tiles of the page shown", true, true, {}, pages, std::vector<std::string>{"Luz", "Palco"}},
        {"nothing to clear", true, true, {}, {}, std::nullopt},
        {"not an administrator", false, true, {"Palco"}, pages, std::nullopt},
        {"not connected", true, false, {"Palco"}, pages, std::nullopt},
    };
    connect();
    for (const auto& c : cases) {
        // One model serves all rows, so everything the decision depends on is set anew each time,
        // the page index included.
        model->setConnected(c.connected);
        model->setIsAdmin(c.admin);
        model->setSelectedGroups(c.selection);
        model->setPages(c.pages);
        model->setPageIndex(0);
        model->setStatus("antes");
        model->clearChannels();
        if (!c.cleared) {
            EXPECT_EQ(sent(), std::vector<Message>{}) << c.what;
            EXPECT_EQ(model->status(), "antes") << c.what;
            continue;
        }
        Message clear("clear");
        clear.groups = c.cleared;
        EXPECT_EQ(sent(), std::vector<Message>{clear}) << c.what;
        // Joins exactly two names, so a row that clears must expect two; one name would read past
        // the end of the vector.
        EXPECT_EQ(model->status(), "Limpando: " + (*c.cleared)[0] + " · " + (*c.cleared)[1]) << c.what;
    }
}

TEST_F(ModelTalkTest, ProgramFeed) {
    connect();
    const struct {
        const char* what;
        TextList feeds;
        std::optional<std::string> chosen;
        // Two levels of absence: an empty outer value means no message, while an outer value
        // holding an empty one means a "program" message without a feed, which unsubscribes.
        std::optional<std::optional<std::string>> sent;  // absent: nothing sent
    } cases[] = {
        {"no feeds offered", {}, "PGM", std::nullopt},
        {"the chosen feed", {"PGM", "Retorno"}, "Retorno", std::optional<std::string>("Retorno")},
        {"a feed no longer offered unsubscribes", {"PGM"}, "Retorno", std::optional<std::string>()},
        {"no choice unsubscribes", {"PGM"}, std::nullopt, std::optional<std::string>()},
    };
    for (const auto& c : cases) {
        model->setProgramFeeds(c.feeds);
        // Read, changed and written back as a whole, so that only the chosen feed differs from the
        // levels the model had.
        auto levels = model->audioLevels();
        levels.programFeed = c.chosen;
        model->setAudioLevels(levels);
        // Discards whatever the setup may have sent, so that only subscribeProgram() is measured.
        sent();
        model->subscribeProgram();
        if (!c.sent) {
            EXPECT_EQ(sent(), std::vector<Message>{}) << c.what;
            continue;
        }
        Message program("program");
        program.program = *c.sent;
        EXPECT_EQ(sent(), std::vector<Message>{program}) << c.what;
    }
}

TEST_F(ModelTalkTest, NamesShown) {
    model->setDisplayNames({{"bia", "Bia Souza"}});
    // Given out of order, and bia is also among the heard users: visibleUsers() must merge both
    // lists, sort them and show her once.
    model->setDirectUsers({"caio", "bia"});
    model->setHeardUsers({"ana", "bia"});
    EXPECT_EQ(model->visibleUsers(), (TextList{"ana", "bia", "caio"}));
    EXPECT_EQ(model->shown("bia"), "Bia Souza");
    EXPECT_EQ(model->shown("caio"), "caio");

    // With nothing selected the summary is a prompt to select something, not an empty text.
    EXPECT_EQ(model->targetSummary(), "Selecione canais ou usuários");
    // Canonically equal names sort alike: a decomposed "É" sorts as the composed one, after "F".
    model->setSelectedGroups({"E\u0301co", "F"});
    model->setSelectedUsers({"bia"});
    EXPECT_TRUE(model->hasSelection());
    EXPECT_EQ(model->targetSummary(), "F · E\u0301co · Bia Souza");
}

}  // namespace
