// central-load: the central under a production-sized load, against a bare TLS forwarder.
//
// The central (and the baseline forwarder) run in a child process of their own, so that their CPU
// time is read from /proc without the clients' share. The clients are project Wires in this
// process: talkers send 20 ms Opus frames at the capture's pace, listeners read on threads of their
// own and time every frame from the talker's submit to their receive.
//
// Modes (run with no arguments for the standard table):
//   central-load [--seconds T] [--clients N] [--talkers M]   the table: pass-through and codecs
//   central-load --soak SECONDS                              64 clients, RSS over time, losses
//   central-load --only central|baseline|codecs8|codecs63|baseline63 [--seconds T]   one run, for profiling
//   central-load --serve-central CONFIG.json                 (child) a central; "ready PORT"
//   central-load --serve-baseline ROUTES                     (child) the forwarder; "ready PORT"

#include "core/AudioFrame.h"
#include "core/OpusCodec.h"
#include "central/Central.h"
#include "protocol/CentralConfiguration.h"
#include "protocol/Frame.h"
#include "protocol/Message.h"
#include "protocol/Transport.h"
#include "protocol/VeltranoError.h"
#include "protocol/Wire.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSocketNotifier>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unordered_map>

using namespace veltrano;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------- children

int serveCentral(const char* path) {
    CentralConfiguration configuration = loadConfiguration(path);
    // The first callback drops whatever text it is given. The second ends the process at once with
    // status 1, after naming the failure on the error channel, which the parent forwards to its
    // own.
    Central central([](const std::string&) {}, [](const std::string& text) {
        std::fprintf(stderr, "central failure: %s\n", text.c_str());
        std::_Exit(1);
    });
    central.start(configuration);
    // Printed after start has returned, because the parent begins connecting clients as soon as it
    // has read this line. The flush matters: standard output is a pipe here, so the line would
    // otherwise stay in the buffer and the parent would wait until its deadline.
    std::printf("ready %u\n", static_cast<unsigned>(configuration.port));
    std::fflush(stdout);
    // The parent closes our standard input to stop us.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        // End of file or a read error gives zero or less and ends the event loop. Bytes that do
        // arrive are read and dropped, so that the notifier does not keep firing for them.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) QCoreApplication::exit(0);
    });
    const int status = QCoreApplication::exec();
    central.stop();
    return status;
}

// The baseline: one thread, TLS-PSK, and each frame a talker sends written as it is to each of the
// talker's listeners. A frame equal to the readiness probe goes back to its sender.
class Forwarder : public QTcpServer {
public:
    // Takes the keys by shared pointer and the routes by value. The probe is encoded once here,
    // length header included, so that forward can compare raw bytes without decoding a message.
    Forwarder(std::shared_ptr<const TransportParameters> parameters, std::map<std::string, std::vector<std::string>> routes)
        : parameters(std::move(parameters)), routes(std::move(routes)), probe(encodeFrame(Message("ping"))) {}

protected:
    // What is kept for one connection: the identity it gave in the TLS handshake, which selects
    // its route, and the bytes received that do not yet make up a whole frame.
    struct Peer {
        std::string identity;
        std::string buffer;
    };

    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        socket->setSslConfiguration(tlsConfiguration());
        socket->setSocketDescriptor(descriptor);
        applySocketOptions(*socket);
        // The handlers below keep this pointer. It stays valid while other connections come and
        // go, because a std::map does not move its elements; it dies when the disconnected handler
        // erases the entry.
        auto* peer = &peers[socket];
        connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, this, [this, peer](QSslPreSharedKeyAuthenticator* a) {
            peer->identity = a->identity().toStdString();
            // An identity that is not in the parameters gets no key set, so its handshake cannot
            // agree on a shared secret and the socket does not reach the encrypted handler.
            if (const auto* key = parameters->find(peer->identity))
                a->setPreSharedKey(QByteArray(reinterpret_cast<const char*>(key->key.data()), static_cast<qsizetype>(key->key.size())));
        });
        // A peer becomes a possible listener here and not earlier, so forward does not write to a
        // socket whose handshake is still running.
        connect(socket, &QSslSocket::encrypted, this, [this, socket, peer] { byName[peer->identity] = socket; });
        connect(socket, &QSslSocket::readyRead, this, [this, socket, peer] { forward(*socket, *peer); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket, peer] {
            // The order counts. The handlers are cut off first, so none can run later with a dead
            // peer pointer. The name is erased while peer still exists, since the identity is
            // stored in the entry that the next line destroys. The socket is deleted later because
            // it is still emitting this signal.
            socket->disconnect(this);
            byName.erase(peer->identity);
            peers.erase(socket);
            socket->deleteLater();
        });
        socket->startServerEncryption();
    }

    // Splits the byte stream into frames, each a four-byte big-endian length followed by that many
    // bytes. One read may hold several frames or end in the middle of one, so the rest waits in
    // the peer's buffer for the next call.
    void forward(QSslSocket& socket, Peer& peer) {
        const QByteArray bytes = socket.readAll();
        peer.buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        std::size_t at = 0;
        while (peer.buffer.size() - at >= 4) {
            const auto* p = reinterpret_cast<const unsigned char*>(peer.buffer.data() + at);
            const std::size_t length = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
            // The frame is not complete yet, so it stays in the buffer. With 10 bytes held and a
            // first length of 3, one frame of 7 bytes is handled, then the 3 left are too few even
            // for a header and the loop ends with at equal to 7.
            if (peer.buffer.size() - at < 4 + length) break;
            const char* frame = peer.buffer.data() + at;
            const auto size = static_cast<qint64>(4 + length);
            // The echo answers a client that is joining. As encrypted has already put that client
            // in byName, getting the probe back also tells it that frames routed to it will now
            // find its socket.
            if (length + 4 == probe.size() && std::equal(probe.begin(), probe.end(), reinterpret_cast<const std::uint8_t*>(frame))) {
                socket.write(frame, size);
            } else if (auto route = routes.find(peer.identity); route != routes.end()) {
                for (const auto& listener : route->second) {
                    // A listener that has not joined yet or has already left is passed over, and
                    // the others still get the frame.
                    auto target = byName.find(listener);
                    if (target != byName.end()) target->second->write(frame, size);
                }
            }
            at += 4 + length;
        }
        // Done once after the loop instead of once per frame, so the remaining bytes are moved a
        // single time however many frames were handled.
        peer.buffer.erase(0, at);
    }

    std::shared_ptr<const TransportParameters> parameters;
    // Talker's identity to the identities of its listeners. A peer without an entry may send, but
    // its frames go nowhere unless they equal the probe.
    std::map<std::string, std::vector<std::string>> routes;
    Bytes probe;
    std::map<QSslSocket*, Peer> peers;
    // Holds peers whose handshake is complete, by identity. The sockets belong to the server as
    // their Qt parent; these are plain pointers, removed when the socket disconnects.
    std::map<std::string, QSslSocket*> byName;
};

// ROUTES: "key IDENTITY BASE64" lines, then "route TALKER LISTENER..." lines.
int serveBaseline(const char* path) {
    std::ifstream file(path);
    std::vector<std::pair<std::string, std::string>> keys;
    std::map<std::string, std::vector<std::string>> routes;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string kind, first;
        // An empty line leaves kind empty and so matches neither branch, as does a line of an
        // unknown kind. Words are split at white space, so identities must not contain any.
        words >> kind >> first;
        if (kind == "key") {
            std::string key;
            words >> key;
            keys.emplace_back(first, key);
        } else if (kind == "route") {
            for (std::string name; words >> name;) routes[first].push_back(name);
        }
    }
    Forwarder forwarder(std::make_shared<const TransportParameters>(parameters(keys)), std::move(routes));
    // Port 0 lets the system choose a free port, which is why the ready line reports serverPort
    // and not a number known beforehand.
    if (!forwarder.listen(QHostAddress::LocalHost, 0)) return 1;
    std::printf("ready %u\n", static_cast<unsigned>(forwarder.serverPort()));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) QCoreApplication::exit(0);
    });
    return QCoreApplication::exec();
}

// ---------------------------------------------------------------- measuring a child

struct Child {
    QProcess process;
    std::uint16_t port = 0;

    // Starts this same program again in one of its serving modes and waits up to 15 seconds for
    // the ready line. On false the process may still be running; QProcess kills it when the Child
    // is destroyed.
    bool start(const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), arguments);
        if (!process.waitForStarted(5000)) return false;
        QByteArray output;
        const auto deadline = Clock::now() + 15s;
        while (Clock::now() < deadline) {
            process.waitForReadyRead(100);
            // The output is gathered across reads because the line may arrive in pieces. Requiring
            // the newline after the word keeps a port from being taken half read: in "ready
            // 40431\n" the newline is at 11, so 11 - 0 - 6 = 5 digits are taken from position 6.
            output += process.readAllStandardOutput();
            const auto at = output.indexOf("ready ");
            if (at >= 0 && output.indexOf('\n', at) > at) {
                port = static_cast<std::uint16_t>(output.mid(at + 6, output.indexOf('\n', at) - at - 6).toUInt());
                return true;
            }
        }
        return false;
    }

    // Seconds of CPU, user and system, of every thread of the process so far.
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(process.processId()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The second field is the program's name in parentheses and may itself hold spaces or
        // parentheses, so counting starts after the last closing one. What follows is field 3, the
        // process state, hence the loop's first index. Fields 14 and 15 are user and system time
        // in clock ticks: at 100 ticks a second, 250 and 50 make 3.0 seconds.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // A line of /proc/PID/status in kB ("VmHWM", "VmRSS").
    long statusKb(const std::string& key) const {
        // The key is matched together with its colon, so a longer key with the same beginning does
        // not match. The conversion skips the blanks before the number and stops at the unit after
        // it. Zero means the line or the process was not there.
        std::ifstream status("/proc/" + std::to_string(process.processId()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
        return 0;
    }

    // Closing the child's standard input ends its event loop, so it can shut down in order; after
    // 10 seconds it is killed. Figures from /proc must be read before this call, since the entries
    // vanish with the process.
    void stop() {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000)) process.kill();
        process.waitForFinished(2000);
    }
};

// ---------------------------------------------------------------- the load

// A voice-like test signal: a gliding tone whose level breathes, with a little noise.
Bytes voiceFrame(int index) {
    std::vector<std::int16_t> samples(AudioFrame::samples);
    // Seeded from the index, so the same frame number gives the same samples in every run and the
    // runs compared carry the same sound.
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(index);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Time runs on from frame to frame: frame 1 starts at sample 960, which is 0.02 s, so the
        // tone's phase does not jump at the boundary.
        const double t = (index * 960.0 + static_cast<double>(i)) / 48000.0;
        const double hertz = 180.0 + 120.0 * std::sin(2 * M_PI * 0.3 * t);
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 600.0;
        // The level moves between 0.2 and 1.0, and the two sines together stay within 1.3. The
        // peak is therefore at most 6000 * 1.3 plus 300 of noise, 8100, well inside 16 bits, so no
        // clipping is needed.
        samples[i] = static_cast<std::int16_t>(6000.0 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) *
                                                   (std::sin(2 * M_PI * hertz * t) + 0.3 * std::sin(4 * M_PI * hertz * t)) +
                                               hiss);
    }
    return AudioFrame::dataOf(samples);
}

// Latencies in microsecond buckets up to 50 ms, and beyond.
struct Histogram {
    static constexpr std::size_t buckets = 50000;
    // One bucket more than the constant says: the last one gathers whatever took 50 ms or longer.
    std::vector<std::uint32_t> counts = std::vector<std::uint32_t>(buckets + 1, 0);
    std::int64_t maxNs = 0;
    std::uint64_t total = 0;

    void add(std::int64_t ns) {
        // A negative time counts as zero and a long one lands in the last bucket, so the index
        // stays in range. For example 1,234,567 ns goes to bucket 1234. The maximum is kept apart
        // in full precision, as the buckets cannot tell how far beyond 50 ms a frame was.
        ++counts[std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(ns, 0) / 1000), buckets)];
        maxNs = std::max(maxNs, ns);
        ++total;
    }
    void merge(const Histogram& other) {
        for (std::size_t i = 0; i <= buckets; ++i) counts[i] += other.counts[i];
        maxNs = std::max(maxNs, other.maxNs);
        total += other.total;
    }
    // Finds the bucket that holds the wanted rank and returns its middle. With three frames and p
    // = 0.5 the rank is 2, the second fastest; if that is in bucket 1234 the result is 1.2345 ms.
    // In the last bucket the result is about 50 ms whatever the real value. With no frames it is
    // 0.
    double percentileMs(double p) const {
        const auto wanted = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(total)));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i <= buckets; ++i) {
            seen += counts[i];
            if (seen >= wanted && seen > 0) return (static_cast<double>(i) + 0.5) / 1000.0;
        }
        return 0;
    }
};

// One run's shape. The defaults are the standard load, and callers name just the fields that
// differ; designated initializers must keep the order in which the fields are declared here.
struct Scenario {
    std::string name;
    int clients = 64;
    int talkers = 16;
    int channels = 8;
    int seconds = 10;
    bool baseline = false;   // forwarder instead of central
    bool mixedCodecs = false; // every other listener offers only opus24
    bool oneChannel = false;  // every listener hears talker 0 on C0
};

// What a run measured. Readers must look at failure first: when it is not empty the run ended
// early and the figures are not filled in.
struct Outcome {
    std::uint64_t sent = 0, expected = 0, delivered = 0, refusedAtTalker = 0;
    double cpuSeconds = 0, wallSeconds = 0;
    long peakRssKb = 0;
    Histogram latency;
    std::vector<std::pair<int, long>> rssSamples;  // (second, kB), soak only
    std::string failure;
    double cpuPerDelivered() const { return delivered ? cpuSeconds / static_cast<double>(delivered) : 0; }
    double coreShare() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds : 0; }
};

// The same name serves as TLS identity, login, account and word in the routes file, so both
// servers and the clients must get it from here. Examples are u07, u42 and u100.
std::string userName(int i) {
    return (i < 10 ? "u0" : "u") + std::to_string(i);
}
std::string channelName(int c) { return "C" + std::to_string(c); }

// Who listens to what: client j to C(j mod K) and C(j+1 mod K); talker i talks on C(i mod K).
std::vector<std::string> listensTo(const Scenario& s, int j) {
    if (s.oneChannel) return {channelName(0)};
    // With 8 channels client 7 hears C7 and C0. With a single channel both entries are C0, and
    // listenersOf still counts the client once because it looks for a match and does not count
    // matches.
    return {channelName(j % s.channels), channelName((j + 1) % s.channels)};
}
std::string talksOn(const Scenario& s, int i) { return s.oneChannel ? channelName(0) : channelName(i % s.channels); }

// The one source for both the forwarder's routes and the expected count, so the two cannot
// disagree. In the standard load a channel has 16 clients listening, and a talker hears its own
// channel, so leaving it out gives 15 listeners for each talker.
std::vector<int> listenersOf(const Scenario& s, int talker) {
    std::vector<int> listeners;
    for (int j = 0; j < s.clients; ++j) {
        if (j == talker) continue;
        const auto channels = listensTo(s, j);
        if (std::find(channels.begin(), channels.end(), talksOn(s, talker)) != channels.end()) listeners.push_back(j);
    }
    return listeners;
}

struct Pool {
    std::vector<Bytes> packets;
    std::unordered_map<std::string, int> index;
};

// Encodes 500 consecutive frames, ten seconds of sound, with one encoder so that its state carries
// over. A packet equal to an earlier one is left out: readers recognise a frame by its bytes, so a
// packet must stand for one position. The pool can thus be smaller than 500, and users must take
// its size from packets.
Pool makePool() {
    Pool pool;
    auto encoder = veltrano::OpusEncoder::create(48000);
    if (!encoder) throw std::runtime_error("no Opus encoder");
    for (int i = 0; i < 500; ++i) {
        auto packet = encoder->encode(voiceFrame(i));
        if (!packet.ok()) throw std::runtime_error("Opus encode failed");
        const std::string key(packet.value().begin(), packet.value().end());
        if (!pool.index.contains(key)) {
            pool.index[key] = static_cast<int>(pool.packets.size());
            pool.packets.push_back(packet.value());
        }
    }
    return pool;
}

// Takes the very next message, so joining is a strict exchange of question and answer. A different
// message arriving in between ends the run as a failure with that message's type and error text.
Message expect(Wire& wire, const std::string& type) {
    auto message = wire.receive();
    if (message.type != type) throw std::runtime_error("expected " + type + ", got " + message.type + " " + message.error.value_or(""));
    return message;
}

// Runs one scenario from start to end: start the server in a child process, join the clients one
// after another, start a reader thread for each, send at a fixed pace from this thread, read the
// child's figures, then close and count. With soakSampleSeconds above zero it also records the
// child's memory at that interval.
Outcome run(const Scenario& s, const Pool& pool, int soakSampleSeconds = 0) {
    Outcome outcome;
    QTemporaryDir directory;
    std::vector<std::string> keys;
    // A key is one byte value repeated over the whole length, 1 for client 0, 2 for client 1 and
    // so on. Account, login and TLS parameters all take it from this list.
    for (int j = 0; j < s.clients; ++j) keys.push_back(base64Encode(Bytes(pskKeyBytes, static_cast<std::uint8_t>(j + 1))));

    Child child;
    if (!s.baseline) {
        CentralConfiguration configuration;
        std::vector<std::string> groups;
        for (int c = 0; c < s.channels; ++c) groups.push_back(channelName(c));
        configuration.groupNames = groups;
        for (int j = 0; j < s.clients; ++j) {
            Account account = Account::named(userName(j));
            account.key = keys[static_cast<std::size_t>(j)];
            // Accounts get both rights on every channel, so the rights restrict nothing; who hears
            // whom is decided by the listen and talk messages sent while joining.
            for (const auto& g : groups) account.groups[g] = Membership{true, true};
            configuration.accounts.push_back(account);
        }
        QTcpServer probe;  // a free port, and port + 2 for the login-info service (unused here)
        probe.listen(QHostAddress::LocalHost, 0);
        configuration.port = probe.serverPort();
        // Released before the child starts, as the central has to bind this port itself.
        probe.close();
        const auto path = directory.filePath("central.json").toStdString();
        saveConfiguration(configuration, path);
        if (!child.start({"--serve-central", QString::fromStdString(path)})) {
            outcome.failure = "the central did not start";
            return outcome;
        }
    } else {
        const auto path = directory.filePath("routes").toStdString();
        std::ofstream routes(path);
        for (int j = 0; j < s.clients; ++j) routes << "key " << userName(j) << ' ' << keys[static_cast<std::size_t>(j)] << '\n';
        for (int i = 0; i < s.talkers; ++i) {
            routes << "route " << userName(i);
            for (int l : listenersOf(s, i)) routes << ' ' << userName(l);
            routes << '\n';
        }
        // Closed explicitly so that the file is complete on disk before the child opens it.
        routes.close();
        if (!child.start({"--serve-baseline", QString::fromStdString(path)})) {
            outcome.failure = "the forwarder did not start";
            return outcome;
        }
    }

    // Clients join: the central's login, channels and talk; the forwarder's readiness echo.
    std::vector<std::shared_ptr<Wire>> wires;
    try {
        for (int j = 0; j < s.clients; ++j) {
            auto wire = Wire::toCentral("127.0.0.1", child.port,
                                        std::make_shared<const TransportParameters>(parameters({{userName(j), keys[static_cast<std::size_t>(j)]}})));
            wire->start();
            if (s.baseline) {
                wire->send(Message("ping"));
                expect(*wire, "ping");
            } else {
                Message login("login");
                login.user = userName(j);
                login.key = keys[static_cast<std::size_t>(j)];
                // Talkers are left out, so the sound sent is the same with and without mixed
                // codecs. With one talker and 9 clients the narrow ones are 2, 4, 6 and 8, half of
                // the 8 listeners; with 64 clients they are 31 of 63.
                const bool narrow = s.mixedCodecs && j % 2 == 0 && j >= s.talkers;
                login.protocolVersion = narrow ? 6 : 7;
                login.codecs = narrow ? std::vector<std::string>{"opus24"} : std::vector<std::string>{"opus48", "opus24"};
                wire->send(login);
                expect(*wire, "welcome");
                Message listen("listen");
                listen.groups = listensTo(s, j);
                listen.requestID = 1;
                wire->send(listen);
                expect(*wire, "ack");
                if (j < s.talkers) {
                    Message talk("talk");
                    talk.groups = std::vector<std::string>{talksOn(s, j)};
                    talk.requestID = 2;
                    wire->send(talk);
                    expect(*wire, "ack");
                }
            }
            wires.push_back(wire);
        }
    } catch (const std::exception& error) {
        // The list holds the clients that had fully joined; the one that failed is released as the
        // exception leaves the loop. No reader thread exists yet, so closing the wires and
        // stopping the child is enough.
        outcome.failure = std::string("joining: ") + renderError(error);
        for (auto& wire : wires) wire->close();
        child.stop();
        return outcome;
    }

    const int framesPerTalker = s.seconds * 50;
    // The submit time of each talker's frames, by frame number. The arrays get their full size
    // before a reader starts and are not resized, so the threads need no lock, just atomic
    // elements.
    std::vector<std::unique_ptr<std::atomic<std::int64_t>[]>> sendNs;
    for (int i = 0; i < s.talkers; ++i) {
        sendNs.emplace_back(new std::atomic<std::int64_t>[static_cast<std::size_t>(framesPerTalker)]);
    }
    // Filled before the readers start and not changed afterwards, which lets them search it at the
    // same time without a lock.
    std::map<std::string, int> talkerIndex;
    for (int i = 0; i < s.talkers; ++i) talkerIndex[userName(i)] = i;

    // Listeners: each frame is placed in its talker's sequence by its packet (frames of the pool
    // repeat every pool size); a packet not from the pool (re-encoded) counts as the next one.
    struct Reader {
        std::thread thread;
        Histogram latency;
        std::uint64_t delivered = 0;
        // For each talker, the number of the first frame not yet accounted for. It belongs to this
        // reader's thread alone until the thread is joined, as do the histogram and the count.
        std::vector<int> nextOf;
    };
    const auto P = static_cast<int>(pool.packets.size());
    std::vector<std::unique_ptr<Reader>> readers;
    for (int j = 0; j < s.clients; ++j) {
        auto reader = std::make_unique<Reader>();
        reader->nextOf.assign(static_cast<std::size_t>(s.talkers), 0);
        // The thread keeps this plain pointer. It stays valid when the vector of readers grows,
        // because the vector moves the owning pointers and not the Reader objects.
        Reader* r = reader.get();
        Wire* wire = wires[static_cast<std::size_t>(j)].get();
        reader->thread = std::thread([r, wire, &pool, &talkerIndex, &sendNs, P, framesPerTalker] {
            for (;;) {
                Message message;
                try {
                    // An exception from receive is the loop's one way out. Closing the wires at
                    // the end of the run is what brings it about, and without that the join would
                    // wait for ever.
                    message = wire->receive();
                } catch (...) {
                    return;
                }
                // Taken before the message is looked up, so the cost of finding its place is not
                // counted as latency. The clock's count is used as nanoseconds throughout.
                const auto now = Clock::now().time_since_epoch().count();
                if (message.type != "audio" || !message.user) continue;
                auto talker = talkerIndex.find(*message.user);
                if (talker == talkerIndex.end()) continue;
                int& next = r->nextOf[static_cast<std::size_t>(talker->second)];
                int k = next;
                if (message.opus) {
                    auto found = pool.index.find(std::string(message.opus->begin(), message.opus->end()));
                    // The first position from next onwards whose packet is this one. With P = 500,
                    // next = 498 and pool index 2, (2 - 498) % 500 is -496, and adding 500 gives
                    // 4, so k is 502 and frames 498 to 501 are skipped as not received. The
                    // addition is needed because the remainder of a negative number is negative in
                    // C++. It holds for gaps shorter than the pool.
                    if (found != pool.index.end()) k = next + ((found->second - next % P) % P + P) % P;
                }
                // A position past the end has no submit time stored and would read outside the
                // array.
                if (k >= framesPerTalker) continue;
                next = k + 1;
                ++r->delivered;
                r->latency.add(now - sendNs[static_cast<std::size_t>(talker->second)][static_cast<std::size_t>(k)].load(std::memory_order_acquire));
            }
        });
        readers.push_back(std::move(reader));
    }

    // Talkers at the capture's pace, evenly spread over the 20 ms.
    std::vector<Message> templates;
    for (int i = 0; i < s.talkers; ++i) {
        Message audio("audio");
        // The forwarder passes bytes on unchanged, and readers ignore audio that names no user, so
        // here the talker has to fill the name in itself. In a central run the message leaves
        // without one.
        if (s.baseline) {  // shaped like what the central sends each listener
            audio.user = userName(i);
            audio.groups = std::vector<std::string>{talksOn(s, i)};
            audio.directAudio = false;
            audio.channelGains = std::map<std::string, double>{{talksOn(s, i), 0.0}};
        }
        templates.push_back(audio);
    }
    std::atomic<std::uint64_t> refused{0};
    // Lets the work of joining die down, so that it does not fall into the measured span. The CPU
    // time used until then is read next and subtracted at the end.
    std::this_thread::sleep_for(300ms);
    const double cpuBefore = child.cpuSeconds();
    // A little ahead of now, so that the first frame too waits for its moment instead of starting
    // late.
    const auto start = Clock::now() + 20ms;
    // The division is in whole milliseconds: 16 talkers are 1 ms apart, the last sending 15 ms
    // into each period. The lower bound of 1 avoids dividing by zero when there are no talkers.
    const auto spacing = 20ms / std::max(1, s.talkers);
    for (int k = 0; k < framesPerTalker; ++k) {
        for (int i = 0; i < s.talkers; ++i) {
            // Waits for a moment computed from the start, not for a length of time. A late wake-up
            // therefore does not shift the frames after it, and the average pace holds over a long
            // soak.
            std::this_thread::sleep_until(start + k * 20ms + i * spacing);
            Message& audio = templates[static_cast<std::size_t>(i)];
            audio.opus = pool.packets[static_cast<std::size_t>(k % P)];
            // Stored before the frame is submitted, because a listener may receive it before
            // submit has returned. The release here pairs with the acquire in the reader.
            sendNs[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
            // A refused frame is counted and does not stop the run. It still counts as sent and
            // expected, so it shows up among the lost ones as well. The counter is atomic as the
            // callback may run on another thread.
            wires[static_cast<std::size_t>(i)]->submit(audio, true, [&refused](std::exception_ptr) { ++refused; });
            ++outcome.sent;
        }
        // At 50 frames a second an interval of 10 gives a sample at k = 0, 500, 1000 and so on,
        // labelled as seconds 0, 10 and 20.
        if (soakSampleSeconds > 0 && k % (50 * soakSampleSeconds) == 0) {
            outcome.rssSamples.emplace_back(k / 50, child.statusKb("VmRSS"));
        }
    }
    std::this_thread::sleep_for(500ms);  // the last frames arrive
    // The span includes the half second of waiting above, so a run of 10 seconds is divided by
    // about 10.5 when the share of a core is worked out. The CPU time covers the same stretch.
    outcome.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.cpuSeconds = child.cpuSeconds() - cpuBefore;
    // The highest resident size since the child started, joining included, unlike the CPU time,
    // which covers just the load.
    outcome.peakRssKb = child.statusKb("VmHWM");
    if (soakSampleSeconds > 0) outcome.rssSamples.emplace_back(s.seconds, child.statusKb("VmRSS"));

    // All wires are closed before the first join, as a reader returns when its wire does. Counts
    // and histograms are merged after the join, when no thread writes to them any more.
    for (auto& wire : wires) wire->close();
    for (auto& reader : readers) {
        reader->thread.join();
        outcome.delivered += reader->delivered;
        outcome.latency.merge(reader->latency);
    }
    // Released after the joins because the readers used plain pointers to these wires, and before
    // the refused counter is read, since their callbacks refer to it.
    wires.clear();
    child.stop();
    outcome.refusedAtTalker = refused;
    // In the standard ten-second run each talker sends 500 frames to 15 listeners, so 16 talkers
    // make 16 * 500 * 15 = 120,000 expected deliveries.
    for (int i = 0; i < s.talkers; ++i)
        outcome.expected += static_cast<std::uint64_t>(framesPerTalker) * listenersOf(s, i).size();
    return outcome;
}

std::string verdict(bool met) { return met ? "met" : "NOT met"; }

void printOutcome(const char* label, const Outcome& o) {
    // The lost column stops at zero: with unsigned counts, more deliveries than expected would
    // otherwise wrap round to a huge number.
    std::printf("| %s | %llu | %llu | %llu | %.2f | %.1f %% | %.3f / %.3f / %.3f | %.1f |\n", label,
                static_cast<unsigned long long>(o.sent), static_cast<unsigned long long>(o.delivered),
                static_cast<unsigned long long>(o.expected - std::min(o.expected, o.delivered)), o.cpuPerDelivered() * 1e6,
                100 * o.coreShare(), o.latency.percentileMs(0.5), o.latency.percentileMs(0.99),
                static_cast<double>(o.latency.maxNs) / 1e6, static_cast<double>(o.peakRssKb) / 1024.0);
}

int table(int seconds, int clients, int talkers) {
    const Pool pool = makePool();
    std::printf("central-load: %d clients, %d talkers, %d s, on %u cores\n\n", clients, talkers, seconds,
                std::thread::hardware_concurrency());
    Scenario central{.name = "central", .clients = clients, .talkers = talkers, .seconds = seconds};
    Scenario baseline = central;
    baseline.baseline = true;
    // The runs follow one another and each has a child of its own, so they do not compete for the
    // processor and no run inherits another's memory peak.
    const Outcome c = run(central, pool);
    const Outcome b = run(baseline, pool);
    if (!c.failure.empty() || !b.failure.empty()) {
        std::fprintf(stderr, "failed: %s %s\n", c.failure.c_str(), b.failure.c_str());
        return 1;
    }
    std::puts("| run | sent | delivered | lost | CPU µs / delivered | CPU, one core | latency p50 / p99 / max ms | peak RSS MB |");
    std::puts("|---|---|---|---|---|---|---|---|");
    printOutcome("central, pass-through", c);
    printOutcome("bare TLS forwarder", b);
    if (c.refusedAtTalker + b.refusedAtTalker) std::printf("(frames refused at the talkers' own wires: %llu)\n", static_cast<unsigned long long>(c.refusedAtTalker + b.refusedAtTalker));

    // One talker, listeners of two codecs: 8 and 63 of them.
    Scenario few{.name = "codecs", .clients = 9, .talkers = 1, .channels = 1, .seconds = seconds, .mixedCodecs = true, .oneChannel = true};
    Scenario many = few;
    many.clients = 64;
    // The forwarder carrying the same shape: at a twelfth of the pass-through's frames per second
    // each frame shares the fixed costs (wake-ups, polls) with fewer others.
    Scenario manyForwarded = many;
    manyForwarded.baseline = true;
    const Outcome f = run(few, pool);
    const Outcome m = run(many, pool);
    const Outcome mb = run(manyForwarded, pool);
    if (!f.failure.empty() || !m.failure.empty() || !mb.failure.empty()) {
        std::fprintf(stderr, "failed: %s %s %s\n", f.failure.c_str(), m.failure.c_str(), mb.failure.c_str());
        return 1;
    }
    printOutcome("1 talker, 8 listeners, opus48 + opus24", f);
    printOutcome("1 talker, 63 listeners, opus48 + opus24", m);
    printOutcome("bare TLS forwarder, 1 talker, 63 listeners", mb);

    const double ratio = b.cpuPerDelivered() > 0 ? c.cpuPerDelivered() / b.cpuPerDelivered() : 0;
    // Compares total CPU time and not time per frame. Both runs send the same frames from one
    // talker, so a value near 1 means that going from 8 to 63 listeners costs little.
    const double growth = f.cpuSeconds > 0 ? m.cpuSeconds / f.cpuSeconds : 0;
    const double p99 = c.latency.percentileMs(0.99);
    // The forwarder's latency contains the same clients, TLS and loopback, so the difference is
    // what the central adds. It can come out negative, hence the sign in the printed format.
    const double addedP50 = c.latency.percentileMs(0.5) - b.latency.percentileMs(0.5);
    const double addedP99 = p99 - b.latency.percentileMs(0.99);
    const auto lost = c.expected - std::min(c.expected, c.delivered);
    std::puts("");
    std::puts("| target | measured | |");
    std::puts("|---|---|---|");
    const double codecRatio = b.cpuPerDelivered() > 0 ? m.cpuPerDelivered() / b.cpuPerDelivered() : 0;
    std::printf("| CPU per delivered frame, central / baseline <= 1.3 | %.2f | %s |\n", ratio, verdict(ratio <= 1.3).c_str());
    std::printf("| central under 25 %% of one core | %.1f %% | %s |\n", 100 * c.coreShare(), verdict(c.coreShare() < 0.25).c_str());
    std::printf("| latency added over the forwarder: p99 <= 0.5 ms, p50 <= 0.1 ms | p99 %+.3f ms, p50 %+.3f ms (end to end p99 %.3f ms) | %s |\n",
                addedP99, addedP50, p99, verdict(addedP99 <= 0.5 && addedP50 <= 0.1).c_str());
    std::printf("| no frame lost without a slow listener | %llu lost | %s |\n", static_cast<unsigned long long>(lost), verdict(lost == 0).c_str());
    std::printf("| two codecs, 63 listeners: CPU per delivered frame / the forwarder's <= 1.5 | %.2f | %s |\n", codecRatio,
                verdict(codecRatio <= 1.5).c_str());
    // Set against a forwarder with the same number of deliveries. The ratio above uses the
    // forwarder under the main load, which at the default counts makes 12,000 deliveries a second
    // against 3,150 here.
    const double sameShapeRatio = mb.cpuPerDelivered() > 0 ? m.cpuPerDelivered() / mb.cpuPerDelivered() : 0;
    std::printf("| two codecs, 63 listeners: CPU per delivered frame / the forwarder's with 1 talker and 63 listeners <= 1.5 | %.2f | %s |\n",
                sameShapeRatio, verdict(sameShapeRatio <= 1.5).c_str());
    std::printf("| two codecs: CPU at 63 listeners <= 1.3x CPU at 8 | %.2fx | %s |\n", growth, verdict(growth <= 1.3).c_str());
    // A target that is not met shows in the table but does not change the exit status; 1 is kept
    // for runs that could not be carried out.
    return 0;
}

// One run of the table alone, for profiling the central while it runs.
int single(const std::string& name, int seconds) {
    const Pool pool = makePool();
    Scenario scenario{.name = name, .seconds = seconds};
    if (name == "baseline") scenario.baseline = true;
    else if (name == "codecs8" || name == "codecs63" || name == "baseline63") {
        // Replaces the whole scenario, so the counts of the standard load do not linger. Nine
        // clients are one talker and 8 listeners, 64 are one and 63. The mixed codecs have no
        // effect on baseline63, whose clients do not log in.
        scenario = Scenario{.name = name, .clients = name == "codecs8" ? 9 : 64, .talkers = 1, .channels = 1,
                            .seconds = seconds, .baseline = name == "baseline63", .mixedCodecs = true, .oneChannel = true};
    } else if (name != "central") throw std::invalid_argument(name);
    const Outcome o = run(scenario, pool);
    if (!o.failure.empty()) {
        std::fprintf(stderr, "failed: %s\n", o.failure.c_str());
        return 1;
    }
    printOutcome(name.c_str(), o);
    return 0;
}

int soak(int seconds) {
    const Pool pool = makePool();
    Scenario scenario{.name = "soak", .clients = 64, .talkers = 16, .seconds = seconds};
    // Ten minutes or more are sampled once a minute, shorter runs every ten seconds, which keeps
    // the printed list short and still leaves a short run several points.
    const int every = seconds >= 600 ? 60 : 10;
    const Outcome o = run(scenario, pool, every);
    if (!o.failure.empty()) {
        std::fprintf(stderr, "failed: %s\n", o.failure.c_str());
        return 1;
    }
    std::printf("soak: 64 clients, 16 talkers, %d s, on %u cores\n\n", seconds, std::thread::hardware_concurrency());
    std::puts("| second | central RSS MB |");
    std::puts("|---|---|");
    for (const auto& [second, kb] : o.rssSamples) std::printf("| %d | %.1f |\n", second, static_cast<double>(kb) / 1024.0);
    // Memory still grows while buffers fill, so early samples are printed but not judged. A run of
    // 90 seconds is judged from second 30, one of 180 seconds or longer from second 60.
    const int settle = std::min(60, seconds / 3);
    long reference = 0, highest = 0, lowest = 0;
    for (const auto& [second, kb] : o.rssSamples) {
        if (second < settle) continue;
        // The first sample past the settling time becomes the reference; zero marks that none has
        // been taken yet.
        if (!reference) reference = lowest = highest = kb;
        highest = std::max(highest, kb);
        lowest = std::min(lowest, kb);
    }
    // The distance between highest and lowest as a share of the reference, so a fall in memory
    // counts like a rise. With a reference of 50 MB, a low of 49 and a high of 51 the spread is 4
    // %, which passes as flat.
    const double drift = reference ? 100.0 * static_cast<double>(highest - lowest) / static_cast<double>(reference) : 0;
    const auto lost = o.expected - std::min(o.expected, o.delivered);
    std::puts("");
    printOutcome("soak", o);
    std::printf("\nRSS from second %d: %.1f to %.1f MB, spread %.1f %% (flat within 5 %%: %s); lost %llu (%s)\n", settle,
                static_cast<double>(lowest) / 1024.0, static_cast<double>(highest) / 1024.0, drift, verdict(drift <= 5).c_str(),
                static_cast<unsigned long long>(lost), verdict(lost == 0).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Needed before either role is chosen: the serving modes run its event loop, and the parent
    // asks it for the program's own path to start the child.
    QCoreApplication application(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // The serving modes are tested first and need exactly one argument after the name, which
        // is how Child::start calls them.
        if (args.size() == 2 && args[0] == "--serve-central") return serveCentral(argv[2]);
        if (args.size() == 2 && args[0] == "--serve-baseline") return serveBaseline(argv[2]);
        if (args.size() == 2 && args[0] == "--soak") return soak(std::stoi(args[1]));
        if (args.size() >= 2 && args[0] == "--only") return single(args[1], args.size() == 4 ? std::stoi(args[3]) : 10);
        int seconds = 10, clients = 64, talkers = 16;
        // Options are read in pairs, and the bound keeps the value from being read past the end. A
        // last word without a partner is left over and rejected after the loop.
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            if (args[i] == "--seconds") seconds = std::stoi(args[i + 1]);
            else if (args[i] == "--clients") clients = std::stoi(args[i + 1]);
            else if (args[i] == "--talkers") talkers = std::stoi(args[i + 1]);
            else throw std::invalid_argument(args[i]);
        }
        if (args.size() % 2) throw std::invalid_argument(args.back());
        // Talkers are the first of the clients, so there cannot be more of them than clients; a
        // larger number would index wires that do not exist.
        return table(seconds, clients, std::min(talkers, clients));
    } catch (const std::exception& error) {
        // Bad options, numbers that cannot be parsed and exceptions thrown while preparing a run
        // all end here with status 2.
        std::fprintf(stderr, "central-load: %s\nusage: central-load [--seconds T] [--clients N] [--talkers M] | --soak SECONDS\n",
                     renderError(error).c_str());
        return 2;
    }
}
