// The engine on an in-process fake of the audio server: what it opens, how it mixes into the output
// channels, how capture becomes frames, and how device changes are judged.
#include "audio/AudioIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FakeAudioBackend.h"
#include "Patience.h"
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

}  // namespace
}  // namespace veltrano
