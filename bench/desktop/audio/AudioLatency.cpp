// Round trip on the virtual audio device (run it with a small JACK period, see bench/README.md):
// from handing a frame to the engine to the same signal arriving back in capture through the
// speaker -> microphone loopback; beside it a bare libpulse client with the same buffer settings,
// and JACK itself (its own out -> in). Under the impulses runs a continuous tone, so a dropout shows
// as a gap. Impulses are a fixed interval apart, far longer than any round trip: each one captured
// pairs with the last one sent before it, so a lost impulse cannot shift the pairing.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BusyLoad.h"
#include "audio/AudioIO.h"
#include "core/Samples.h"

using namespace veltrano;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int rate = 48000;
constexpr int impulseEvery = 60;  // frames: 1.2 s between impulses
constexpr double toneHertz = 1000;
constexpr double toneLevel = 2000;
constexpr std::int16_t impulseLevel = 30000;
constexpr int impulseLength = 8;  // samples

double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// The signal: a tone with an impulse at the start of every `impulseEvery`-th frame.
struct Signal {
    long sample = 0;
    std::int16_t next() {
        const long frame = sample / AudioFrame::samples;
        const long offset = sample % AudioFrame::samples;
        double value = toneLevel * std::sin(2 * M_PI * toneHertz * static_cast<double>(sample) / rate);
        if (frame % impulseEvery == 0 && offset < impulseLength) value = impulseLevel;
        ++sample;
        return static_cast<std::int16_t>(value);
    }
};

// Finds impulses and gaps in captured samples; times come from the capture clock.
struct Detector {
    Detector(double threshold, double quiet) : threshold(threshold), quiet(quiet) {}
    double threshold;
    double quiet;  // a sample below this in magnitude is silent
    std::vector<double> arrivals;
    int gaps = 0;
    int silentRun = 0;
    long sinceImpulse = 1'000'000;
    bool started = false;

    // `end` is the time the last of `count` samples was captured.
    void feed(const std::int16_t* samples, std::size_t count, double end) {
        for (std::size_t i = 0; i < count; ++i) {
            const int x = samples[i];
            ++sinceImpulse;
            if (std::abs(x) >= threshold && sinceImpulse > rate / 10) {
                arrivals.push_back(end - static_cast<double>(count - 1 - i) / rate);
                sinceImpulse = 0;
                started = true;
            }
            if (!started) continue;
            silentRun = std::abs(x) < quiet ? silentRun + 1 : 0;
            if (silentRun == rate / 1000) ++gaps;  // 1 ms of silence inside the tone
        }
    }
};

struct Figures {
    std::vector<double> delays;  // seconds
    int gaps = 0;
    std::uint64_t underruns = 0;
    int lost = 0;
};

// Pairs each arrival with the last send before it, within one impulse interval.
Figures pair(const std::vector<double>& sends, const std::vector<double>& arrivals, std::size_t wanted) {
    Figures figures;
    const double interval = impulseEvery * 0.02;
    for (double send : sends) {
        auto found = std::find_if(arrivals.begin(), arrivals.end(), [&](double a) { return a > send && a < send + interval; });
        if (found == arrivals.end())
            ++figures.lost;
        else
            figures.delays.push_back(*found - send);
        if (figures.delays.size() == wanted) break;
    }
    return figures;
}

void print(const char* name, Figures f, double hold = 0) {
    std::sort(f.delays.begin(), f.delays.end());
    if (f.delays.empty()) {
        std::printf("%-28s no impulse came back (lost %d)\n", name, f.lost);
        return;
    }
    const auto ms = [&](double s) { return (s - hold) * 1000; };
    std::printf("%-28s n=%zu min %.1f ms  median %.1f ms  max %.1f ms  lost %d  underruns %llu  gaps %d\n", name,
                f.delays.size(), ms(f.delays.front()), ms(f.delays[f.delays.size() / 2]), ms(f.delays.back()), f.lost,
                static_cast<unsigned long long>(f.underruns), f.gaps);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// ---- our engine ----
Figures engine(double runSeconds, std::size_t wanted, int& target, Figures& device, Figures& hold) {
    const auto devices = AudioHardware::devices();
    const auto* mic = AudioHardware::find(devices, "ci_mic");
    const auto* speaker = AudioHardware::find(devices, "ci_speaker");
    if (!mic || !speaker) {
        std::fprintf(stderr, "audio-latency: the virtual audio device is missing (scripts/bench.sh audio starts it)\n");
        std::exit(1);
    }
    std::mutex lock;
    Detector detector{impulseLevel * 0.7 * 0.5, 30};
    std::vector<double> sends;
    Signal signal;
    long handed = 0;
    AudioIO audio;
    // Frames are handed over at the pace of capture: both sides run on the device's clock, as a
    // remote talker's frames do on average, so the playout backlog does not drift with the dummy
    // clock's few per mille.
    const auto handOver = [&] {
        Bytes bytes(AudioFrame::bytes);
        for (int i = 0; i < AudioFrame::samples; ++i) samples::store(bytes.data() + 2 * i, signal.next());
        if (handed % impulseEvery == 0 && handed > 0) sends.push_back(seconds(Clock::now()));
        ++handed;
        audio.play(bytes, "bench");
    };
    audio.start(std::nullopt, *mic, *speaker, 1, std::nullopt,
                [&](const Bytes& frame) {
                    const double now = seconds(Clock::now());
                    std::int16_t samples[AudioFrame::samples];
                    for (int i = 0; i < AudioFrame::samples; ++i) samples[i] = samples::load(frame.data() + 2 * i);
                    std::lock_guard guard(lock);
                    detector.feed(samples, AudioFrame::samples, now);
                    handOver();
                },
                [](const std::string& text) { std::fprintf(stderr, "audio-latency: %s\n", text.c_str()); });
    audio.setRenderProbe(static_cast<std::int16_t>(impulseLevel * 0.7 * 0.5));
    std::vector<double> rendered;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(runSeconds));
    while (Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (auto at = audio.renderProbed()) rendered.push_back(*at);
    }
    target = audio.speakerTarget("bench").value_or(0);
    audio.stop();
    std::lock_guard guard(lock);
    auto figures = pair(sends, detector.arrivals, wanted);
    figures.gaps = detector.gaps;
    figures.underruns = audio.underruns();
    device = pair(rendered, detector.arrivals, wanted);
    hold = pair(sends, rendered, wanted);
    return figures;
}

// ---- a bare libpulse client: one playback and one record stream, the same buffer settings ----
struct Bare {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* out = nullptr;
    pa_stream* in = nullptr;
    Signal signal;
    std::vector<double> sends;
    Detector detector{impulseLevel * 0.5, 30};
    std::atomic<std::uint64_t> underruns{0};
    bool running = true;

    static void write(pa_stream* s, std::size_t bytes, void* self) {
        auto* bare = static_cast<Bare*>(self);
        const double now = seconds(Clock::now());
        while (bytes >= 2) {
            void* data = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(s, &data, &size) < 0 || !data) return;
            size = std::min(size, bytes) & ~std::size_t{1};
            auto* samples = static_cast<std::int16_t*>(data);
            for (std::size_t i = 0; i < size / 2; ++i) {
                const long at = bare->signal.sample;
                if (at % (AudioFrame::samples * impulseEvery) == 0 && at > 0) bare->sends.push_back(now);
                samples[i] = bare->signal.next();
            }
            pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= size;
        }
    }
    static void read(pa_stream* s, std::size_t, void* self) {
        auto* bare = static_cast<Bare*>(self);
        const double now = seconds(Clock::now());
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(s, &data, &size) < 0 || size == 0) return;
            if (data) bare->detector.feed(static_cast<const std::int16_t*>(data), size / 2, now);
            pa_stream_drop(s);
        }
    }
    static void underflow(pa_stream*, void* self) { ++static_cast<Bare*>(self)->underruns; }
    static void state(pa_context*, void* self) { pa_threaded_mainloop_signal(static_cast<Bare*>(self)->loop, 0); }
};

Figures bare(double runSeconds, std::size_t wanted) {
    Bare b;
    b.loop = pa_threaded_mainloop_new();
    b.context = pa_context_new(pa_threaded_mainloop_get_api(b.loop), "bare");
    pa_context_set_state_callback(b.context, &Bare::state, &b);
    pa_context_connect(b.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_start(b.loop);
    pa_threaded_mainloop_lock(b.loop);
    while (pa_context_get_state(b.context) != PA_CONTEXT_READY) pa_threaded_mainloop_wait(b.loop);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
    const auto unset = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    b.out = pa_stream_new(b.context, "bare out", &spec, nullptr);
    pa_stream_set_write_callback(b.out, &Bare::write, &b);
    pa_stream_set_underflow_callback(b.out, &Bare::underflow, &b);
    pa_buffer_attr outAttr{unset, static_cast<std::uint32_t>(AudioIO::outputLatency * rate * 2), unset, unset, unset};
    pa_stream_connect_playback(b.out, "ci_speaker", &outAttr, flags, nullptr, nullptr);
    b.in = pa_stream_new(b.context, "bare in", &spec, nullptr);
    pa_stream_set_read_callback(b.in, &Bare::read, &b);
    pa_buffer_attr inAttr{unset, unset, unset, unset, static_cast<std::uint32_t>(AudioIO::captureFragment * rate * 2)};
    pa_stream_connect_record(b.in, "ci_mic", &inAttr, flags);
    pa_threaded_mainloop_unlock(b.loop);
    std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds));
    pa_threaded_mainloop_lock(b.loop);
    pa_stream_disconnect(b.out);
    pa_stream_disconnect(b.in);
    auto figures = pair(b.sends, b.detector.arrivals, wanted);
    figures.gaps = b.detector.gaps;
    figures.underruns = b.underruns;
    pa_threaded_mainloop_unlock(b.loop);
    pa_threaded_mainloop_stop(b.loop);
    pa_stream_unref(b.out);
    pa_stream_unref(b.in);
    pa_context_disconnect(b.context);
    pa_context_unref(b.context);
    pa_threaded_mainloop_free(b.loop);
    return figures;
}

// JACK's own loop, measured by its own tool with its out wired straight to its in.
void jackItself() {
    std::system("(stdbuf -o0 jack_iodelay >/tmp/veltrano-iodelay.$$ 2>&1 & p=$!; sleep 1; "
                "jack_connect jack_delay:out jack_delay:in; sleep 2; kill $p; wait $p; "
                "tr '\\r' '\\n' </tmp/veltrano-iodelay.$$ | grep -a 'total roundtrip' | tail -1 | "
                "sed 's/^ */JACK itself (own out -> in): /'; rm -f /tmp/veltrano-iodelay.$$) 2>/dev/null");
}

}  // namespace

int main(int argc, char** argv) {
    const bench::BusyLoad load(argc, argv);
    double runSeconds = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) runSeconds = std::atof(argv[i + 1]);
    const std::size_t wanted = 50;
    int target = 0;
    std::printf("audio-latency: %.0f s per client, impulses every %.1f s, up to %zu pairs\n", runSeconds,
                impulseEvery * 0.02, wanted);
    Figures device, held;
    const auto ours = engine(runSeconds, wanted, target, device, held);
    const auto plain = bare(runSeconds, wanted);
    print("engine (hand-over -> back)", ours);
    std::printf("%-28s %d frames\n", "playout target", target);
    print("  hand-over -> render", held);
    print("  render -> back (device)", device);
    print("bare libpulse client", plain);
    std::fflush(stdout);
    jackItself();
    const double beyond = (median(device.delays) - median(plain.delays)) * 1000;
    std::printf("engine device round trip - bare client: %+.1f ms (target <= +3 ms); engine gaps %d, underruns %llu"
                " (target 0)\n",
                beyond, ours.gaps, static_cast<unsigned long long>(ours.underruns));
    return 0;
}
