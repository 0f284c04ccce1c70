// The engine on an in-process fake of the audio server: what it opens, how it mixes into the output
// channels, how capture becomes frames, and how device changes are judged.
#include "audio/AudioIO.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "FakeAudioBackend.h"
#include "Patience.h"
#include "audio/RealtimeScheduling.h"
#include "core/Samples.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;

Bytes frameOf(std::int16_t value) {
    Bytes frame(AudioFrame::bytes);
    for (int i = 0; i < AudioFrame::samples; ++i) samples::store(frame.data() + 2 * i, value);
    return frame;
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = veltrano::testing::patience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct AudioIOTest : ::testing::Test {
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<std::string> diagnostics;
    std::vector<Bytes> frames;
    AudioIO audio{[this](const std::string& line) {
                      // The process's one note of its audio scheduling is not what these tests read.
                      if (line.starts_with("Áudio em")) return;
                      std::lock_guard guard(lock);
                      diagnostics.push_back(line);
                  },
                  [this] { return std::make_unique<FakeAudioBackend>(server); }};

    const AudioHardwareDevice quad{1, "quad", "Quad", 2, 4, "quad", "quad_in"};

    AudioIOTest() {
        server->sinks["quad"] = {1, "quad", "Quad", 4, false};
        server->sources["quad_in"] = {2, "quad_in", "Quad in", 2, false};
        server->defaultSink = "quad";
        server->defaultSource = "quad_in";
    }

    void start(std::optional<AudioHardwareDevice> device, int inputChannel, std::optional<int> outputChannel) {
        audio.start(device, std::nullopt, std::nullopt, inputChannel, outputChannel,
                    [this](const Bytes& frame) {
                        std::lock_guard guard(lock);
                        frames.push_back(frame);
                    },
                    [this](const std::string& text) {
                        std::lock_guard guard(lock);
                        failures.push_back(text);
                    });
    }
    // A start that gives up waiting for its device, as its caller hears it.
    static void expectGivesUp(const std::function<void()>& starting) {
        try {
            starting();
            ADD_FAILURE() << "the start did not give up";
        } catch (const AudioError& failure) {
            EXPECT_STREQ(failure.what(), AudioIO::hungText);
        }
    }
    // Plays one speaker until its sound reaches the render, or for `limit` where it should not; the
    // first rendered sample frame.
    std::vector<std::int16_t> heard(std::int16_t value, std::chrono::milliseconds limit) {
        for (int i = 0; i < 3; ++i) audio.play(frameOf(value), "ana");
        std::vector<std::int16_t> out;
        eventually([&] {
            out = server->pull(1);
            return std::any_of(out.begin(), out.end(), [](std::int16_t s) { return s != 0; });
        }, limit);
        return out;
    }
};

TEST_F(AudioIOTest, OutputChannelChoosesTheLayoutAndTheVolume) {
    struct Case {
        std::optional<int> outputChannel;
        bool ownLayout;
        std::vector<std::int16_t> expected;
    };
    const Case cases[] = {
        {std::nullopt, false, {7000}},        // the server spreads one channel, at 0.7
        {0, false, {0}},                      // muted
        {2, true, {0, 7000, 0, 0}},           // channel 2 of the device only
    };
    for (const auto& c : cases) {
        start(quad, 0, c.outputChannel);
        EXPECT_EQ(server->ownLayout, c.ownLayout);
        const bool sounds = std::any_of(c.expected.begin(), c.expected.end(), [](std::int16_t s) { return s != 0; });
        EXPECT_EQ(heard(10000, sounds ? std::chrono::milliseconds(veltrano::testing::patience) : 1s), c.expected);
        audio.stop();
    }
}

TEST_F(AudioIOTest, ALayoutTheServerDidNotKeepFailsTheStart) {
    server->keepsLayout = false;
    try {
        start(quad, 0, 3);
        FAIL() << "started";
    } catch (const AudioError& error) {
        EXPECT_STREQ(error.what(), "O driver não manteve o mapa de canais solicitado.");
    }
    EXPECT_TRUE(server->closed);
}

TEST_F(AudioIOTest, CapturesTheChosenChannelInFrames) {
    start(quad, 2, std::nullopt);
    ASSERT_TRUE(server->inputOpen);
    std::vector<std::int16_t> piece(1024 * 2);
    for (std::size_t f = 0; f < 1024; ++f) {
        piece[2 * f] = 1;
        piece[2 * f + 1] = 2;
    }
    for (int i = 0; i < 15; ++i) server->push(piece, 2);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return frames.size() == 16;
    }));
    std::lock_guard guard(lock);
    for (const auto& frame : frames) {
        ASSERT_EQ(frame.size(), static_cast<std::size_t>(AudioFrame::bytes));
        EXPECT_EQ(samples::load(frame.data()), 2);
    }
}

TEST_F(AudioIOTest, WithoutAnInputChannelNothingIsCaptured) {
    start(quad, 0, std::nullopt);
    EXPECT_FALSE(server->inputOpen);
}

// The policy of every thread of this process with the given name (the kernel keeps 15 bytes).
std::vector<int> policiesOf(const std::string& name) {
    std::vector<int> policies;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string shown;
        std::getline(comm, shown);
        if (shown != name) continue;
        const int policy = ::sched_getscheduler(static_cast<pid_t>(std::stoi(task.path().filename().string())));
        if (policy >= 0) policies.push_back(policy & ~SCHED_RESET_ON_FORK);
    }
    return policies;
}

// Whether this process may give a thread real time by itself (a superuser, an RLIMIT_RTPRIO).
bool mayUseRealTime() {
    bool granted = false;
    std::thread([&] {
        granted = RealtimeScheduling::systemMeans().direct(RealtimeScheduling::currentThread(), RealtimeScheduling::priority);
    }).join();
    return granted;
}

// The engine's own threads of live audio ask for real time once it has started: the playout's
// queue and the capture's hand-over. Without the right to it, nothing is asked of the test machine.
TEST_F(AudioIOTest, TheAudioThreadsRunInRealTimeWhereTheSystemAllowsIt) {
    if (!mayUseRealTime()) GTEST_SKIP() << "this process may not use real-time scheduling (and no rtkit is reached here)";
    start(quad, 1, std::nullopt);
    const auto allRealtime = [](const std::string& name) {
        const auto policies = policiesOf(name);
        return !policies.empty() &&
               std::all_of(policies.begin(), policies.end(), [](int policy) { return policy == SCHED_FIFO; });
    };
    EXPECT_TRUE(eventually([&] { return allRealtime("veltrano.playba") && allRealtime("veltrano.captur"); }));
}

// The first means that grants wins; what was had is said once per process.
TEST(RealtimeSchedulingTest, TheFirstMeansThatGrantsWins) {
    using Grant = RealtimeScheduling::Grant;
    struct Case {
        bool direct, rtkit, high;
        Grant expected;
    };
    const Case cases[] = {
        {true, true, true, Grant::realtime},
        {false, true, true, Grant::realtimeByRtkit},
        {false, false, true, Grant::highPriorityByRtkit},
        {false, false, false, Grant::none},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, int>> asked;
        RealtimeScheduling::Means means;
        means.direct = [&](pid_t, int priority) {
            asked.emplace_back("direct", priority);
            return c.direct;
        };
        means.rtkitRealtime = [&](pid_t, int priority) {
            asked.emplace_back("rtkit", priority);
            return c.rtkit;
        };
        means.rtkitHighPriority = [&](pid_t, int nice) {
            asked.emplace_back("high", nice);
            return c.high;
        };
        EXPECT_EQ(RealtimeScheduling::raise(1234, means), c.expected);
        EXPECT_EQ(asked.front(), (std::pair<std::string, int>("direct", RealtimeScheduling::priority)));
        EXPECT_EQ(asked.size(), static_cast<std::size_t>(c.direct ? 1 : c.rtkit ? 2 : 3));
    }
    EXPECT_EQ(RealtimeScheduling::describe(Grant::none), "Áudio em prioridade normal: o sistema não concedeu tempo real.");
}

TEST_F(AudioIOTest, ChangesAreJudgedOnceSettled) {
    start(quad, 1, std::nullopt);
    server->fire();  // a harmless notification
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !diagnostics.empty();
    }));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(diagnostics.front(), "Notificação de áudio estável; sessão mantida.");
        EXPECT_TRUE(failures.empty());
    }
    server->unchanged = false;
    server->fire();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !failures.empty();
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(failures.front(), "Dispositivo ou formato de áudio mudou. Conecte novamente para usar a nova configuração.");
}

TEST_F(AudioIOTest, AChangeNoticedBeforeStopIsNotJudgedAfterIt) {
    start(quad, 1, std::nullopt);
    server->unchanged = false;
    server->fire();
    audio.stop();
    // A new start in the meantime: the old notice belongs to the old generation.
    start(quad, 1, std::nullopt);
    std::this_thread::sleep_for(AudioIO::settleDelay + 250ms);
    std::lock_guard guard(lock);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(diagnostics.empty());
}

TEST_F(AudioIOTest, RefusesMissingDevicesAndChannels) {
    struct Case {
        std::optional<AudioHardwareDevice> device;
        int inputChannel;
        std::optional<int> outputChannel;
        const char* expected;
    };
    const AudioHardwareDevice outputOnly{3, "quad", "Quad", 0, 4, "quad", {}};
    const AudioHardwareDevice inputOnly{4, "quad_in", "Quad in", 2, 0, {}, "quad_in"};
    const Case cases[] = {
        {quad, 3, std::nullopt, "Nenhum microfone disponível."},
        {outputOnly, 1, std::nullopt, "Nenhum microfone disponível."},
        {inputOnly, 1, std::nullopt, "Interface indisponível."},
        {quad, 0, 5, "Saída física inválida."},
    };
    for (const auto& c : cases) {
        try {
            start(c.device, c.inputChannel, c.outputChannel);
            ADD_FAILURE() << c.expected;
            audio.stop();
        } catch (const AudioError& error) {
            EXPECT_STREQ(error.what(), c.expected);
        }
    }
}


// A server that answers the engine's start only when the test lets it, and then captures at once:
// the first frames are ready while the late start is still on its way out.
class LateServerBackend final : public ForwardingBackend {
public:
    LateServerBackend(std::shared_ptr<FakeServer> server, std::shared_future<void> answer,
                      std::shared_ptr<std::atomic<int>> delivered)
        : ForwardingBackend(server), server_(server), answer_(std::move(answer)), delivered_(std::move(delivered)) {}

    std::optional<AudioEndpoint> sink(const std::string& name) override {
        answer_.wait();
        return ForwardingBackend::sink(name);
    }
    void openInput(const AudioEndpoint& source, Capture capture) override {
        ForwardingBackend::openInput(source, std::move(capture));
        const std::vector<std::int16_t> piece(1024 * 2, 1);
        for (int i = 0; i < 3; ++i) server_->push(piece, 2);
        // Time for a frame to reach `onFrame`, should the engine hand it on.
        eventually([&] { return delivered_->load() > 0; }, 2s);
    }

private:
    std::shared_ptr<FakeServer> server_;
    std::shared_future<void> answer_;
    std::shared_ptr<std::atomic<int>> delivered_;
};

TEST_F(AudioIOTest, AStartItsCallerGaveUpOnDeliversNoFrameAndCountsAsHungUntilTheDeviceLetsGo) {
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    auto delivered = std::make_shared<std::atomic<int>>(0);
    std::promise<void> letGo;
    auto hung = std::make_shared<HungEngines>([&letGo] { letGo.set_value(); });
    auto engine = AudioIO::make({}, [&] { return std::make_unique<LateServerBackend>(server, answered, delivered); }, hung);

    expectGivesUp([&] {
        engine->start(quad, std::nullopt, std::nullopt, 1, std::nullopt, [delivered](const Bytes&) { ++*delivered; },
                      [](const std::string&) {});
    });
    EXPECT_TRUE(engine->hung());
    EXPECT_TRUE(hung->any());

    answer.set_value();
    ASSERT_EQ(letGo.get_future().wait_for(veltrano::testing::patience), std::future_status::ready);
    EXPECT_FALSE(hung->any());
    EXPECT_EQ(delivered->load(), 0);
    std::lock_guard guard(server->lock);
    EXPECT_TRUE(server->closed);
}

// A server whose settled check of a change answers only when the test lets it: the engine's queue
// is held meanwhile, as by a server that takes seconds to say what changed.
class SlowCheckBackend final : public ForwardingBackend {
public:
    SlowCheckBackend(std::shared_ptr<FakeServer> server, std::shared_future<void> answer,
                     std::shared_ptr<std::atomic<bool>> asked)
        : ForwardingBackend(std::move(server)), answer_(std::move(answer)), asked_(std::move(asked)) {}

    bool unchanged() override {
        *asked_ = true;
        answer_.wait();
        return ForwardingBackend::unchanged();
    }

private:
    std::shared_future<void> answer_;
    std::shared_ptr<std::atomic<bool>> asked_;
};

TEST_F(AudioIOTest, AStartThatRunsOnlyAfterItsCallerGaveUpLeavesTheEngineStoppedAndEndsItsHungCount) {
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    auto asked = std::make_shared<std::atomic<bool>>(false);
    auto letGoes = std::make_shared<std::atomic<int>>(0);
    auto hung = std::make_shared<HungEngines>([letGoes] { ++*letGoes; });
    auto engine = AudioIO::make({}, [&] { return std::make_unique<SlowCheckBackend>(server, answered, asked); }, hung);
    const auto startOf = [](AudioIO& started) {
        started.start(std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, [](const Bytes&) {},
                      [](const std::string&) {});
    };
    startOf(*engine);

    // A change whose check holds the queue past the start limit, and a start queued behind it.
    server->fire();
    ASSERT_TRUE(eventually([&] { return asked->load(); }));
    expectGivesUp([&] { startOf(*engine); });
    EXPECT_TRUE(engine->hung());
    EXPECT_TRUE(hung->any());

    // The check settles; the start's work runs with nobody waiting for it.
    answer.set_value();
    ASSERT_TRUE(eventually([&] { return letGoes->load() > 0; })) << "the hung count stayed up";
    EXPECT_FALSE(hung->any());
    EXPECT_EQ(letGoes->load(), 1);
    {
        // Nobody would ever stop what it left open.
        std::lock_guard guard(server->lock);
        EXPECT_TRUE(server->closed);
    }

    // The owner's next engine, as the next join makes it, starts.
    engine.reset();
    auto next = AudioIO::make({}, [&] { return std::make_unique<FakeAudioBackend>(server); }, hung);
    EXPECT_NO_THROW(startOf(*next));
    EXPECT_FALSE(hung->any());
    next->stop();
}

TEST_F(AudioIOTest, AStartOfARunningEngineRestartsIt) {
    start(quad, 1, std::nullopt);
    start(quad, 2, std::nullopt);
    // The second start's capture is the one that delivers, from channel 2.
    std::vector<std::int16_t> interleaved(static_cast<std::size_t>(AudioFrame::samples) * 2);
    for (std::size_t i = 0; i < interleaved.size(); i += 2) interleaved[i + 1] = 9;
    server->push(interleaved, 2);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !frames.empty();
    }));
    audio.stop();
    std::lock_guard guard(lock);
    EXPECT_EQ(samples::load(frames.front().data()), 9);
}

// A steady talker and a device on the engine's own clock, both driven by the test: each 20 ms step
// one numbered frame arrives and the device reads its share, so a minute of audio takes a moment
// and never depends on how loaded the machine is. Frame n carries 10 × (n + 1), heard at 0.7 of it.
class SteadyTalk {
public:
    SteadyTalk(double pace, int frames) : device_{*server_, pace}, heard_(static_cast<std::size_t>(frames)) {
        audio_.start(std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt, [](const Bytes&) {},
                     [](const std::string&) {});
    }

    // One step of the talk: frame `n` (none: the talker is quiet), in before the device's next read.
    void step(std::optional<int> n) {
        if (n) {
            audio_.play(frameOf(static_cast<std::int16_t>(10 * (*n + 1))), "ana");
            audio_.speakerTarget("ana");  // waits for the playback queue
        }
        for (const std::int16_t sample : device_.next()) {
            const auto number = static_cast<std::size_t>(sample / 7 - 1);
            if (sample > 0 && sample % 7 == 0 && number < heard_.size()) ++heard_[number];
        }
        clock_ = clock_ + 0.02;
    }
    void talk(int from, int to) {
        for (int n = from; n < to; ++n) step(n);
    }
    void quiet(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds / 0.02); ++i) step(std::nullopt);
    }
    // The engine's clock jumps ahead with nothing read: only the report's period passes.
    void wait(double seconds) { clock_ = clock_ + seconds; }
    // Talks on from frame `n` until the report holds `lines` lines; the frame after the last step.
    // The report looks on the engine's 20 ms timer: a millisecond of the machine's time a step keeps
    // the talk's clock from outrunning it.
    int talkUntilReported(int n, std::size_t lines) {
        while (reported().size() < lines && n < static_cast<int>(heard_.size())) {
            step(n++);
            std::this_thread::sleep_for(1ms);
        }
        return n;
    }

    // Frames heard whole, and the longest run of frames not heard whole between the first and the last.
    int played() const { return static_cast<int>(std::count(heard_.begin(), heard_.end(), AudioFrame::samples)); }
    int longestLoss() const {
        int longest = 0, run = 0;
        for (const int samples : heard_) {
            run = samples == AudioFrame::samples ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        return longest;
    }
    std::vector<std::string> reported() {
        std::lock_guard guard(lock_);
        return lines_;
    }
    FakeServer& server() { return *server_; }

private:
    std::shared_ptr<FakeServer> server_ = headphoneServer();
    std::atomic<double> clock_{100};
    std::mutex lock_;
    std::vector<std::string> lines_;  // the playout's report
    AudioIO audio_{[this](const std::string& line) {
                       if (!line.starts_with("Reprodução")) return;
                       std::lock_guard guard(lock_);
                       lines_.push_back(line);
                   },
                   [this] { return std::make_unique<FakeAudioBackend>(server_); }, [this] { return clock_.load(); }};
    PacedOutput device_;
    std::vector<int> heard_;  // samples heard of each frame, by its number
};

// The participant's minimum playout delay, given back when the test ends.
struct PlayoutMinimum {
    const double before = PlayoutPolicy::shared().minimumMilliseconds();
    explicit PlayoutMinimum(double milliseconds) { PlayoutPolicy::shared().setMinimum(milliseconds); }
    ~PlayoutMinimum() { PlayoutPolicy::shared().setMinimum(before); }
};

std::optional<int> droppedIn(const std::string& line) {
    std::smatch found;
    if (!std::regex_search(line, found, std::regex("quadros descartados (\\d+)"))) return std::nullopt;
    return std::stoi(found[1]);
}

// A device whose clock runs 1 % slow or fast, at the shortest playout delay and at a long one, and
// one 2 % slow (a server holding the stream back after underruns) at a long delay, as a loaded
// network raises it. The device can play all but its own shortfall: the playout loses no more, never
// two frames in a row (a backlog let to creep to its limit goes whole, target + 8 frames at once, and
// under a raised target that is several times the shortfall), and the report says how many went.
TEST(SteadyTalkTest, ADeviceOffTheTalkersPaceLosesSingleFramesAndTheLogSaysHowMany) {
    struct Case {
        double pace;
        double minimumMilliseconds;
    };
    const Case cases[] = {{0.99, 0}, {1.01, 0}, {0.99, 400}, {0.98, 400}};
    constexpr int frames = 2000;  // 40 s
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pace " << c.pace << ", minimum " << c.minimumMilliseconds << " ms");
        PlayoutMinimum minimum(c.minimumMilliseconds);
        SteadyTalk talk(c.pace, frames);
        talk.talk(0, frames);
        talk.quiet(3);  // what is left plays out
        EXPECT_GE(talk.played(), frames * (std::min(c.pace, 1.0) - 0.01));
        EXPECT_LE(talk.longestLoss(), 1);

        talk.wait(PlayoutReport::period + 1);
        const int lost = frames - talk.played();
        EXPECT_TRUE(veltrano::testing::eventually([&] {
            const auto lines = talk.reported();
            return !lines.empty() && droppedIn(lines.back()) == lost;
        })) << "lost " << lost << ", reported: " << (talk.reported().empty() ? "nothing" : talk.reported().back());
    }
}

// While audio flows, one line each period at most, and only when a count moved: a talk that went
// well leaves no line; an underrun of the server brings one with the device's pace and the speaker's
// backlog against its target; a count that moves soon after waits for the next period.
TEST(SteadyTalkTest, TheLogHearsOfPlaybackOncePerPeriodWhenACountMoved) {
    SteadyTalk talk(1.0, 6000);
    talk.talk(0, 2000);  // 40 s: more than a period, and nothing went wrong
    EXPECT_TRUE(talk.reported().empty());

    talk.server().underruns = 3;
    const int seenAt = talk.talkUntilReported(2000, 1);
    auto lines = talk.reported();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Reprodução a 50,0 blocos/s: saída vazia 3, mixer sem quadro 0, "
                                                      "filas reiniciadas 0, quadros descartados 0; fila/alvo ana [23]/2\\.")))
        << lines[0];

    // The line came from a look at most two steps before it was seen; the next look is a period later.
    talk.server().underruns = 5;
    const int withinPeriod = seenAt + static_cast<int>((PlayoutReport::period - 1) / 0.02);
    talk.talk(seenAt, withinPeriod);
    EXPECT_EQ(talk.reported().size(), 1u);
    talk.talkUntilReported(withinPeriod, 2);
    lines = talk.reported();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("saída vazia 5,"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace veltrano
