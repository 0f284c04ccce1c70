// mouth-to-ear: a talker's captured signal through the level processor, the transmission gate,
// Opus, the Wire, a central on 127.0.0.1, another client's IncomingAudio, its playout and the
// device, back into capture through the virtual device's loopback; impulse to impulse.
//
// One AudioIO serves both ends on the virtual device: its capture paces the talker (each captured
// frame is replaced by the talker's own signal, so what the listener plays is never sent again) and
// hears the listener's playback through the loopback. Run with a small JACK period (scripts/bench.sh
// audio starts the device so).
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "BusyLoad.h"
#include "audio/AudioIO.h"
#include "audio/TransmissionGate.h"
#include "central/Central.h"
#include "core/AudioLevels.h"
#include "core/Samples.h"
#include "protocol/AudioPackets.h"
#include "protocol/CentralConfiguration.h"
#include "protocol/Transport.h"
#include "protocol/Wire.h"

using namespace veltrano;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int rate = 48000;
constexpr int impulseEvery = 60;  // frames: 1.2 s apart, far longer than the path
constexpr std::int16_t impulseLevel = 30000;
constexpr double opusLookAhead = 0.0065;  // 312 samples at 48 kHz

double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Takes exactly the next message and throws on another type; nothing is skipped or kept for later.
// It therefore suits only the exchanges before audio flows, when a reply is the one message due on
// that wire.
Message expect(Wire& wire, const std::string& type) {
    auto message = wire.receive();
    if (message.type != type) throw std::runtime_error("expected " + type + ", got " + message.type);
    return message;
}

// Returns a wire that is already logged in, so the caller can send requests at once. The login
// offers the codecs supported here, and the "welcome" reply settles which one is used; that choice
// comes back through `codec`.
std::shared_ptr<Wire> join(std::uint16_t port, const std::string& user, const std::string& key, MediaCodec& codec) {
    auto wire = Wire::toCentral("127.0.0.1", port, std::make_shared<const TransportParameters>(parameters({{user, key}})));
    wire->start();
    Message login("login");
    login.user = user;
    login.key = key;
    login.protocolVersion = currentProtocolVersion;
    login.codecs = supportedCodecs(opusCoding());
    wire->send(login);
    codec = negotiatedCodec(expect(*wire, "welcome"), opusCoding());
    return wire;
}

// Works on its own copy, so the caller's order is kept. With an even count it takes the upper
// middle value (3 for 1, 2, 3, 4), and an empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const bench::BusyLoad load(argc, argv);
    double runSeconds = 30;
    // Stopping one short of the end keeps `argv[i + 1]` a real argument; a trailing "--seconds"
    // without a value leaves the default of 30.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) runSeconds = std::atof(argv[i + 1]);

    const auto devices = AudioHardware::devices();
    const auto* mic = AudioHardware::find(devices, "ci_mic");
    const auto* speaker = AudioHardware::find(devices, "ci_speaker");
    if (!mic || !speaker) {
        std::fprintf(stderr, "mouth-to-ear: the virtual audio device is missing (scripts/bench.sh audio starts it)\n");
        return 1;
    }

    // A central with one channel, a talker and a listener.
    const std::string talkerKey = base64Encode(Bytes(pskKeyBytes, 1));
    const std::string earKey = base64Encode(Bytes(pskKeyBytes, 2));
    CentralConfiguration configuration;
    configuration.groupNames = {"PALCO"};
    for (const auto& [name, key] : {std::pair{"talker", talkerKey}, std::pair{"ear", earKey}}) {
        Account account = Account::named(name);
        account.key = key;
        account.groups["PALCO"] = Membership{true, true};
        configuration.accounts.push_back(account);
    }
    {
        // Listening on port 0 lets the system pick an unused port. The block ends before
        // `central.start`, so the probe has let go of the port by the time the central needs it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        configuration.port = probe.serverPort();
    }
    Central central([](const std::string&) {}, [](const std::string& text) {
        std::fprintf(stderr, "mouth-to-ear: central failed: %s\n", text.c_str());
    });
    central.start(configuration);

    MediaCodec talkerCodec{}, earCodec{};
    auto talker = join(configuration.port, "talker", talkerKey, talkerCodec);
    auto ear = join(configuration.port, "ear", earKey, earCodec);
    // Both requests are acknowledged before capture starts. No audio message can then arrive ahead
    // of the "ack" that `expect` waits for, and the first frames find the listener already
    // subscribed.
    Message listen("listen");
    listen.groups = std::vector<std::string>{"PALCO"};
    listen.requestID = 1;
    ear->send(listen);
    expect(*ear, "ack");
    Message talk("talk");
    talk.groups = std::vector<std::string>{"PALCO"};
    talk.requestID = 1;
    talker->send(talk);
    expect(*talker, "ack");

    // One processor for each end, as two separate machines would have, so neither end's state
    // reaches the other. Neither is given settings here, so both run on their defaults.
    AudioLevelProcessor talkerLevels;
    AudioLevelProcessor earLevels;
    TransmissionGate gate;
    gate.setOutgoing(std::make_unique<OutgoingAudio>(talkerCodec, opusCoding()));
    gate.set(talker, true);

    AudioIO audio;
    IncomingAudio incoming(opusCoding());
    std::atomic<bool> receiving{true};
    // The listener's side of each impulse: when its decoded frame was handed to the playout, and
    // how far into that frame it lies (the codec's look-ahead shows here).
    std::mutex handLock;
    std::vector<std::pair<double, double>> handed;  // (hand-over time, offset in seconds)
    // Touched by the receiver thread alone, so it needs no lock, unlike `handed`, which the main
    // thread reads at the end.
    double lastHanded = 0;
    std::thread receiver([&] {
        while (receiving) {
            Message message;
            try {
                message = ear->receive();
            } catch (...) {
                return;
            }
            if (message.type != "audio" || !message.user) continue;
            auto pcm = incoming.pcm(message);
            if (!pcm) continue;
            // Taken before the level processing and `play`, so the time those two need counts
            // towards hand-over -> render, not towards frame complete -> hand-over.
            const double now = seconds(Clock::now());
            // Looks for the first sample of at least 9000 (30000 * 0.3) in the decoded frame,
            // before levels and mix volume change it and before it is moved away. The 0.2 s pause
            // keeps the rest of one impulse from counting as another. A hit at sample 312 gives an
            // offset of 6.5 ms.
            for (int i = 0; i < AudioFrame::samples; ++i)
                if (std::abs(samples::load(pcm->data() + 2 * i)) >= impulseLevel * 0.3 && now - lastHanded > 0.2) {
                    std::lock_guard guard(handLock);
                    handed.emplace_back(now, static_cast<double>(i) / rate);
                    lastHanded = now;
                    break;
                }
            audio.play(earLevels.receive(std::move(*pcm), message.groups, message.directAudio.value_or(false),
                                         message.channelGains, message.priority.value_or(false), now),
                       *message.user);
        }
    });

    // Capture: impulses heard back, and the talker's next frame in place of what was captured.
    std::mutex lock;
    // These and the two counters below are shared by the capture callback and the main thread,
    // under `lock`.
    std::vector<double> mouths, ears;
    long frames = 0;
    // Starts at a full second, so the pause of 9600 samples does not hide the first impulse.
    long sinceHeard = rate;
    // Comes to 6300. The render probe gets the same level, so the speaker side and the capture
    // side look for the same edge.
    const double threshold = impulseLevel * 0.7 * 0.3;  // the listener's mix volume, Opus's smear
    audio.start(std::nullopt, *mic, *speaker, 1, std::nullopt, [&](const Bytes& captured) {
        const double now = seconds(Clock::now());
        std::lock_guard guard(lock);
        for (int i = 0; i < AudioFrame::samples; ++i) {
            ++sinceHeard;
            if (std::abs(samples::load(captured.data() + 2 * i)) >= threshold && sinceHeard > rate / 5) {
                // `now` belongs to the last sample of the frame, so earlier ones are dated back:
                // sample 0 of 960 was captured 959 / 48000 s, or 19.98 ms, before it.
                ears.push_back(now - static_cast<double>(AudioFrame::samples - 1 - i) / rate);
                sinceHeard = 0;
            }
        }
        Bytes frame(AudioFrame::bytes, 0);
        // Frame 0 carries no impulse; the first goes out with frame 60, after 1.2 s of silence has
        // set the whole path running.
        if (frames % impulseEvery == 0 && frames > 0) {
            for (int i = 0; i < 8; ++i) samples::store(frame.data() + 2 * i, impulseLevel);
            // Its first sample was "spoken" a whole frame before the frame was complete.
            mouths.push_back(now - 0.02);
        }
        ++frames;
        gate.enqueue(talkerLevels.microphone(std::move(frame)));
    }, [](const std::string& text) { std::fprintf(stderr, "mouth-to-ear: %s\n", text.c_str()); });
    audio.setRenderProbe(static_cast<std::int16_t>(threshold));

    std::vector<double> rendered;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(runSeconds));
    while (Clock::now() < until) {
        // The coarse sleep does not blur the figures: each probed value is itself a time, not the
        // moment it is fetched here.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (auto at = audio.renderProbed()) rendered.push_back(*at);
    }
    // Read while playout is still running; the name is the user under which the receiver thread
    // plays the frames.
    const int target = audio.speakerTarget("talker").value_or(0);
    // Shut down from the source onwards: the gate lets go of the talker's wire, then capture
    // stops, and only then are the wires closed. Clearing `receiving` cannot wake a thread waiting
    // in `receive`, so the listener's wire is closed before the join.
    gate.set(nullptr, false);
    audio.stop();
    const auto underruns = audio.underruns();
    receiving = false;
    ear->close();
    talker->close();
    receiver.join();
    central.stop();

    std::lock_guard guard(lock);
    // The first time after `t` and within 1.2 s of it, or -1 if there is none. The limit keeps a
    // lost impulse from borrowing the next one's arrival: sent at 10.0 s, it cannot match one
    // heard at 11.25 s.
    const auto after = [](const std::vector<double>& from, double t) {
        auto found = std::find_if(from.begin(), from.end(), [&](double x) { return x > t && x < t + impulseEvery * 0.02; });
        return found == from.end() ? -1.0 : *found;
    };
    std::vector<double> total, network, hold, device, lookAhead;
    int lost = 0;
    std::lock_guard handGuard(handLock);
    for (double mouth : mouths) {
        const double heard = after(ears, mouth);
        const double render = after(rendered, mouth);
        auto hand = std::find_if(handed.begin(), handed.end(), [&](const auto& h) { return h.first > mouth; });
        // An impulse counts only if all its stages were seen in order: mouth, hand-over, render,
        // heard. The hand-over search has no upper limit of its own, so the comparison with
        // `render` rejects one that belongs to a later impulse. One still on its way when the run
        // ends is counted as lost too.
        if (heard < 0 || render < 0 || render > heard || hand == handed.end() || hand->first > render) {
            ++lost;
            continue;
        }
        total.push_back(heard - mouth);
        // For each impulse the parts and the 20 ms frame add up to the total. Spoken at 0, handed
        // over at 23 ms with offset 6.5, rendered at 69.5 and heard at 84.5: 20 + 3 + 6.5 + 40 +
        // 15 = 84.5 ms.
        network.push_back(hand->first - (mouth + 0.02));  // from the frame's completion
        lookAhead.push_back(hand->second);
        // The offset is taken off because the impulse lies that far inside its frame and would
        // come out that much later even with no backlog.
        hold.push_back(render - hand->first - hand->second);
        device.push_back(heard - render);
    }
    if (total.empty()) {
        std::printf("mouth-to-ear: no impulse came through (%zu sent)\n", mouths.size());
        return 1;
    }
    std::sort(total.begin(), total.end());
    const auto ms = [](const std::vector<double>& v) { return median(v) * 1000; };
    // What remains of the median total after the nominal frame, look-ahead and playout target and
    // the measured device time. With a total of 84.5 ms, a target of 2 frames and 15 ms for the
    // device it is 3 ms. It can differ from the measured `network`, and even be negative, since
    // medians need not add up and the real backlog may be shorter than its target.
    const double rest = ms(total) - 20 - opusLookAhead * 1000 - target * 20.0 - ms(device);
    std::printf("mouth-to-ear (%s, %.0f s): n=%zu lost %d  min %.1f ms  median %.1f ms  max %.1f ms  underruns %llu\n",
                toString(talkerCodec), runSeconds, total.size(), lost, total.front() * 1000, ms(total),
                total.back() * 1000, static_cast<unsigned long long>(underruns));
    std::printf("  breakdown of the median            nominal  measured\n");
    std::printf("  20 ms frame                         %5.1f ms\n", 20.0);
    std::printf("  Opus look-ahead                     %5.1f ms  %5.1f ms (the impulse's place in its decoded frame)\n",
                opusLookAhead * 1000, ms(lookAhead));
    std::printf("  playout target (%d frames)           %5.1f ms  %5.1f ms (hand-over -> render)\n", target,
                target * 20.0, ms(hold));
    std::printf("  device round trip                   %5.1f ms  (render -> back, as in audio-latency)\n", ms(device));
    std::printf("  the rest: gate, Opus, Wires, central, IncomingAudio, levels\n");
    std::printf("                                      %5.1f ms  %5.1f ms (frame complete -> hand-over)  target <= 5 ms\n",
                rest, ms(network));
    return 0;
}
