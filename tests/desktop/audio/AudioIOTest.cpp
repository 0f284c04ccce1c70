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
    // Plays one speaker until its sound reaches the render; the first rendered sample frame.
    std::vector<std::int16_t> heard(std::int16_t value) {
        for (int i = 0; i < 3; ++i) audio.play(frameOf(value), "ana");
        std::vector<std::int16_t> out;
        eventually([&] {
            out = server->pull(1);
            return std::any_of(out.begin(), out.end(), [](std::int16_t s) { return s != 0; });
        }, 1s);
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
        EXPECT_EQ(heard(10000), c.expected);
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
    EXPECT_TRUE(eventually([&] { return allRealtime("veltrano.playba") && allRealtime("veltrano.captur"); }, 20s));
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

}  // namespace
}  // namespace veltrano
