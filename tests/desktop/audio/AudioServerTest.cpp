// Against the audio server of the test services: jackd's dummy driver under PulseAudio, with the
// CI speaker looped back into the CI microphone and a 16-channel sink. Fails when it is missing.
#include "audio/AudioIO.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "audio/AudioError.h"
#include "core/Samples.h"
#include "desktop/audio/MonitorEnergy.h"
#include "Patience.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;

// These are the server's own names for its sinks and source: device() looks them up in the list,
// and the default-device test puts the same strings into pactl commands. A name changed here must
// change in the server's setup too.
const std::string speakerUid = "ci_speaker";
const std::string micUid = "ci_mic";
const std::string sixteenChannelUid = "Pro_Tools_Audio_Bridge_16_UID";

// Copies the entry out because the list it was found in ends with this call. A missing device
// gives nullopt, which start() is also given by tests that name no device, so a failed lookup
// passed on unchecked would not stand out as one.
std::optional<AudioHardwareDevice> device(const std::string& uid) {
    const auto devices = AudioHardware::devices();
    const auto* found = AudioHardware::find(devices, uid);
    if (!found) return std::nullopt;
    return *found;
}

// A macro and not a function, since ASSERT_TRUE returns only from the function it stands in:
// inside a helper it would leave the test running, and the tests dereference device() without a
// check of their own.
#define REQUIRE_AUDIO_SERVER()                                                                            \
    ASSERT_TRUE(device(speakerUid) && device(micUid) && device(sixteenChannelUid))                               \
        << "the virtual audio device is missing: start it with scripts/services.sh (services_start_audio)" \
           " and export PULSE_SERVER"

// A tone in 20 ms frames, phase continuous.
struct Tone {
    double hertz;
    double amplitude;
    // Counts on across frames and is never reset. At 48000 Hz a 20 ms frame is 960 samples, so the
    // second frame starts at sample 960 and the sine has no jump at the seam.
    long sample = 0;
    Bytes next() {
        Bytes frame(AudioFrame::bytes);
        for (int i = 0; i < AudioFrame::samples; ++i, ++sample)
            samples::store(frame.data() + 2 * i,
                           static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hertz * sample / 48000.0)));
        return frame;
    }
};

// Feeds a tone to the engine in real time, one frame per 20 ms, for as long as it lives.
class Talker {
public:
    // The engine is held by reference, so it must outlive the talker. The tests declare the
    // AudioIO first, which makes the talker the first to be destroyed.
    Talker(AudioIO& audio, double hertz) : thread_([this, &audio, hertz] {
        Tone tone{hertz, 12000};
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            audio.play(tone.next(), "ana");
            next += 20ms;
            // Sleeps until a deadline counted from the start, not for a fixed 20 ms, so time spent
            // in play() does not add up. After a delay the overdue frames follow without a pause
            // until the schedule is met again.
            std::this_thread::sleep_until(next);
        }
    }) {}
    // The loop reads the flag once per frame, so the join normally waits for no more than the rest
    // of a 20 ms period and the call in progress.
    ~Talker() {
        running_ = false;
        thread_.join();
    }

private:
    // Declared before the thread because members are initialised in this order: the loop reads the
    // flag as soon as the thread starts.
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The share of a signal's energy at one frequency (Goertzel over the whole block), 0 ... ~1.
double toneShare(const std::vector<double>& signal, double hertz) {
    double energy = 0;
    for (double x : signal) energy += x * x;
    // Silence has no share to speak of, and dividing by its energy would give NaN.
    if (energy == 0 || signal.empty()) return 0;
    const double w = 2 * M_PI * hertz / 48000.0;
    double re = 0, im = 0;
    for (std::size_t n = 0; n < signal.size(); ++n) {
        re += signal[n] * std::cos(w * static_cast<double>(n));
        im -= signal[n] * std::sin(w * static_cast<double>(n));
    }
    // Scaled so that a pure sine gives 1: with amplitude A over N samples the energy is N·A²/2 and
    // re² + im² is (A·N/2)², so twice the second over N times the first is 1. This holds for whole
    // cycles, and nearly so for long blocks.
    return 2 * (re * re + im * im) / (static_cast<double>(signal.size()) * energy);
}

// An empty result means that nothing was thrown, so a refusal that fails to come shows up as a
// text mismatch. Exceptions other than AudioError pass through and fail the test.
std::string startFailure(const std::function<void()>& work) {
    try {
        work();
    } catch (const AudioError& error) {
        return error.what();
    }
    return {};
}

TEST(AudioServer, ListsTheVirtualDevicesWithTheirChannels) {
    REQUIRE_AUDIO_SERVER();
    EXPECT_EQ(device(speakerUid)->outputs, 2);
    EXPECT_EQ(device(speakerUid)->inputs, 0);
    EXPECT_EQ(device(micUid)->inputs, 1);
    EXPECT_EQ(device(sixteenChannelUid)->outputs, 16);
    EXPECT_EQ(device(sixteenChannelUid)->name, "Pro Tools Audio Bridge 16");
    const auto devices = AudioHardware::devices();
    EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end(),
                               [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST(AudioServer, CapturesFramesAtFiftyPerSecondAndHearsItsOwnToneThroughTheLoopback) {
    REQUIRE_AUDIO_SERVER();
    constexpr std::size_t wanted = 150;  // three seconds of frames
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Bytes> frames;
    std::vector<std::chrono::steady_clock::time_point> times;
    AudioIO audio;
    audio.start(std::nullopt, device(micUid), device(speakerUid), 1, std::nullopt,
                [&](const Bytes& frame) {
                    {
                        std::lock_guard guard(lock);
                        frames.push_back(frame);
                        // Taken on arrival for the pace check below: 149 periods are 2980 ms, a
                        // full ring of 32 frames is 640 ms, and the 2340 ms left lie just above
                        // the bound of 2300 ms.
                        times.push_back(std::chrono::steady_clock::now());
                    }
                    // Notified after the inner block has released the lock, so the woken test can
                    // take it at once.
                    arrived.notify_all();
                },
                [](const std::string&) {});
    {
        Talker talker(audio, 1000);
        std::unique_lock guard(lock);
        // A loaded machine delays the device's clock and the delivery: wait for the frames, not a
        // fixed time.
        ASSERT_TRUE(arrived.wait_for(guard, 60s, [&] { return frames.size() >= wanted; })) << frames.size();
    }
    audio.stop();
    std::lock_guard guard(lock);
    // Never faster than fifty a second: 149 periods of 20 ms, less what the capture ring (32 frames)
    // may have held back at the first and hands on at once.
    EXPECT_GT(times[wanted - 1] - times[0], 2300ms);
    // Checked before the samples are read, since the loop below takes a full frame from each
    // buffer.
    for (const auto& frame : frames) ASSERT_EQ(frame.size(), static_cast<std::size_t>(AudioFrame::bytes));
    // The last second: the tone, at 0.7 of its level, and nothing else of note.
    std::vector<double> heard;
    // At least 150 frames have arrived, so the subtraction cannot wrap. Fifty frames are 48000
    // samples, in which 1000 Hz makes exactly 1000 cycles, as toneShare() needs for a clean
    // result.
    for (std::size_t f = frames.size() - 50; f < frames.size(); ++f)
        for (int i = 0; i < AudioFrame::samples; ++i) heard.push_back(samples::load(frames[f].data() + 2 * i));
    double sum = 0;
    for (double x : heard) sum += x * x;
    // A sine of amplitude 12000 at 0.7 has an RMS of about 5940. Half of that, about 2970, is
    // enough to pass.
    const double rms = std::sqrt(sum / static_cast<double>(heard.size()));
    EXPECT_GT(rms, 12000 * 0.7 / std::sqrt(2.0) * 0.5);
    EXPECT_GT(toneShare(heard, 1000), 0.9);
}

TEST(AudioServer, WritesOnlyTheChosenChannelOfTheSixteenChannelSink) {
    REQUIRE_AUDIO_SERVER();
    // Counted from 1, as start() takes it, while the energies are indexed from 0: channel 5 is
    // energy[4]. The other fifteen must be exactly zero, so even faint leakage fails.
    constexpr int channel = 5;
    AudioIO audio;
    audio.start(device(sixteenChannelUid), std::nullopt, std::nullopt, 0, channel, {}, [](const std::string&) {});
    Talker talker(audio, 440);
    const auto heard = testing::monitorUntilHeard(sixteenChannelUid, channel, 1e9);
    ASSERT_TRUE(heard.read) << heard.error;
    const auto& energy = heard.energy;
    for (int c = 0; c < 16; ++c) {
        if (c == channel - 1)
            EXPECT_GT(energy[static_cast<std::size_t>(c)], 1e9) << "channel " << c + 1;
        else
            EXPECT_EQ(energy[static_cast<std::size_t>(c)], 0) << "channel " << c + 1;
    }
}

TEST(AudioServer, RefusesWhatTheDevicesCannotDo) {
    REQUIRE_AUDIO_SERVER();
    struct Case {
        std::optional<AudioHardwareDevice> input, output;
        int inputChannel;
        std::optional<int> outputChannel;
        std::string expected;
    };
    // Each case breaks one limit: channel 3 of a microphone with one input, a speaker with no
    // inputs, a microphone used as output, and channel 17 of a sink with 16.
    const Case cases[] = {
        {device(micUid), device(speakerUid), 3, std::nullopt, "Nenhum microfone disponível."},
        {device(speakerUid), device(speakerUid), 1, std::nullopt, "Nenhum microfone disponível."},
        {std::nullopt, device(micUid), 0, std::nullopt, "Interface indisponível."},
        {std::nullopt, device(sixteenChannelUid), 0, 17, "Saída física inválida."},
    };
    for (const auto& c : cases) {
        AudioIO audio;
        EXPECT_EQ(startFailure([&] {
                      audio.start(std::nullopt, c.input, c.output, c.inputChannel, c.outputChannel, {}, {});
                  }),
                  c.expected);
    }
}

TEST(AudioServer, ASinkRemovedWhilePlayingReportsTheChange) {
    REQUIRE_AUDIO_SERVER();
    FILE* load = popen("pactl load-module module-null-sink sink_name=veltrano_removable", "r");
    ASSERT_NE(load, nullptr);
    int module = -1;
    // pactl prints the index of the module it loaded, which is what unloads this sink again later.
    ASSERT_EQ(fscanf(load, "%d", &module), 1);
    // Waits for pactl to exit, so the load is complete before the device is looked up.
    pclose(load);
    const auto removable = device("veltrano_removable");
    ASSERT_TRUE(removable);

    std::mutex lock;
    std::condition_variable reported;
    std::vector<std::string> failures;
    AudioIO audio;
    audio.start(std::nullopt, std::nullopt, removable, 0, std::nullopt, {}, [&](const std::string& text) {
        std::lock_guard guard(lock);
        failures.push_back(text);
        reported.notify_all();
    });
    {
        Talker talker(audio, 440);
        // About ten frames of tone, so that the sink is in use when it is removed.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(std::system(("pactl unload-module " + std::to_string(module)).c_str()), 0);
        std::unique_lock guard(lock);
        reported.wait_for(guard, veltrano::testing::patience, [&] { return !failures.empty(); });
    }
    // Called with the lock free, so a failure callback still under way can finish. The wait's own
    // result is not checked: the list of failures decides below.
    audio.stop();
    std::lock_guard guard(lock);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.front(),
              "Dispositivo ou formato de áudio mudou. Conecte novamente para usar a nova configuração.");
}

// A session on the system's default devices was meant to follow them: when the user picks another
// default, the stream (which stays where it is) is reported as changed, as a device that went away is.
TEST(AudioServer, ANewDefaultDeviceEndsASessionOnTheDefault) {
    REQUIRE_AUDIO_SERVER();
    struct Case {
        const char* what;
        int inputChannel;
        std::string change;
        std::string restore;
    };
    const Case cases[] = {
        {"a new default speaker", 0, "pactl set-default-sink " + sixteenChannelUid, "pactl set-default-sink " + speakerUid},
        {"a new default microphone", 1, "pactl set-default-source " + speakerUid + ".monitor",
         "pactl set-default-source " + micUid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex lock;
        std::condition_variable reported;
        std::vector<std::string> failures;
        AudioIO audio;
        // No device is named, which is what ties the session to the defaults. Each pass then
        // changes only one of them, so the report can be put down to that change.
        audio.start(std::nullopt, std::nullopt, std::nullopt, c.inputChannel, std::nullopt, {},
                    [&](const std::string& text) {
                        std::lock_guard guard(lock);
                        failures.push_back(text);
                        reported.notify_all();
                    });
        EXPECT_EQ(std::system(c.change.c_str()), 0);
        {
            std::unique_lock guard(lock);
            reported.wait_for(guard, veltrano::testing::patience, [&] { return !failures.empty(); });
        }
        // Restored before any assertion that could leave the test, so a failed pass does not hand
        // a changed default to the tests after it.
        EXPECT_EQ(std::system(c.restore.c_str()), 0);
        audio.stop();
        std::lock_guard guard(lock);
        ASSERT_FALSE(failures.empty());
        // Only the first report is compared; further ones are allowed.
        EXPECT_EQ(failures.front(),
                  "Dispositivo ou formato de áudio mudou. Conecte novamente para usar a nova configuração.");
    }
}

}  // namespace
}  // namespace veltrano
