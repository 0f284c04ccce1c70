// relay-flood: relayed round trips through the relay service while strangers flood it with requests
// it refuses.
//
// The relay is the real veltrano-relay in a process of its own on 127.0.0.1 (plain WebSocket), so
// its CPU time is read from /proc without this process's share. Beside it, in this process:
//   - a central's side: a "host" socket that opens a "bridge" for every participant announced and
//     sends back every binary message it gets on it;
//   - participants: "client" sockets, each sending a small binary message every 20 ms, as a talker's
//     audio frames come, and timing it until it comes back (relay -> bridge -> relay -> participant);
//   - flooders: threads of their own, each opening connections from a loopback address of its own at
//     a fixed pace, sending a "/host" request head with a wrong token, reading the refusal and
//     closing, as an ordinary HTTP client would.
// The round trips are measured first without the flood, then under it; the flood's seconds are also
// shown one by one, so a stall that comes once a second shows as such.
//
// With --places, the relay's places for connections without a whole request head instead: holders
// from two loopback addresses (or --addresses N) keep as many connections open as they can, each
// reopening at once every connection the relay closes (silent, or with one byte each with
// --one-byte), while a central from an address of its own connects again and again, sends its
// "/host" head --head-delay milliseconds later and counts whether it was registered.
//
//   relay-flood [--seconds T] [--rate R] [--flooders N] [--participants P] [--relay PROGRAM]
//   relay-flood --places [--trials N] [--head-delay MS] [--addresses N] [--one-byte] [--relay PROGRAM]
//
// --relay runs another build of veltrano-relay (an older one, to compare on the same load).
// Defaults: 20 s of flood at 3000 refused requests a second from one flooder, 4 participants.

#include "relay/EventThread.h"
#include "relay/RelayAddress.h"
#include "relay/RelaySocket.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace veltrano;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string hostToken = "token-do-administrador-da-ponte-bench-0001";
constexpr auto framePeriod = 20ms;
constexpr int frameBytes = 160;  // about a 20 ms Opus frame with its framing
constexpr auto quietSpan = 3s;    // round trips measured before the flood starts

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "relay-flood: %s\n", what.c_str());
    std::_Exit(1);
}

// ---------------------------------------------------------------- the relay's process

class RelayChild {
public:
    explicit RelayChild(const QString& program) {
        QFile token(dir_.filePath("token"));
        if (!token.open(QIODevice::WriteOnly)) fail("cannot write the token file");
        token.write(QByteArray::fromStdString(hostToken + "\n"));
        token.close();
        token.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        process_.setStandardOutputFile(dir_.filePath("output.txt"));
        process_.setStandardErrorFile(dir_.filePath("errors.txt"));
        process_.start(program, {"--listen", "127.0.0.1:0", "--token-file", dir_.filePath("token")});
        if (!process_.waitForStarted(10000)) fail("the relay did not start");
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            QFile output(dir_.filePath("output.txt"));
            output.open(QIODevice::ReadOnly);
            const QByteArray text = output.readLine();
            if (text.startsWith("ready ")) {
                port_ = static_cast<quint16>(text.mid(6).trimmed().toUInt());
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        fail("the relay never said it was ready");
    }
    ~RelayChild() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished(5000);
    }

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
    quint16 port() const { return port_; }

    // Seconds of CPU, user and system, of every thread of the relay so far.
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(process_.processId()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    long statusKb(const std::string& key) const {
        std::ifstream status("/proc/" + std::to_string(process_.processId()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
        return 0;
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

// ---------------------------------------------------------------- the central's side

// Registers as the central and sends every participant's messages straight back over its bridge.
class EchoHost {
public:
    explicit EchoHost(const std::string& url) : base_(relayURL(url)) {
        std::promise<void> registered;
        thread_.run([&] {
            control_ = openRelaySocket(base_, "host", hostToken, {}, thread_.anchor());
            awaitReady(control_, "registered", [this, &registered](std::exception_ptr failure) {
                if (failure) return registered.set_exception(failure);
                QObject::connect(control_, &QWebSocket::textMessageReceived, control_, [this](const QString& text) {
                    const auto message = relayControlMessage(text);
                    if (message && message->count("id") && message->count("ticket"))
                        openBridge(message->at("id"), message->at("ticket"));
                });
                registered.set_value();
            });
        });
        registered.get_future().get();
    }

private:
    void openBridge(const std::string& id, const std::string& ticket) {
        auto* bridge = openRelaySocket(base_, "bridge", hostToken, {{"X-TOLV-Session", id}, {"X-TOLV-Ticket", ticket}},
                                       thread_.anchor());
        awaitReady(bridge, "ready", [bridge](std::exception_ptr failure) {
            if (failure) return;
            QObject::connect(bridge, &QWebSocket::binaryMessageReceived, bridge,
                             [bridge](const QByteArray& bytes) { bridge->sendBinaryMessage(bytes); });
        });
    }

    QUrl base_;
    EventThread thread_{QStringLiteral("bench.host")};
    QWebSocket* control_ = nullptr;
};

// ---------------------------------------------------------------- participants

struct Sample {
    double sentAt;  // seconds since the participants started
    double roundTripMs;
};

// Participants that each send a numbered message every 20 ms and time its return.
class Participants {
public:
    Participants(const std::string& url, int count) {
        std::promise<void> allReady;
        int ready = 0;
        thread_.run([&] {
            start_ = Clock::now();
            for (int p = 0; p < count; ++p) {
                auto* ws = openRelaySocket(relayURL(url), "client", relayJoinToken(hostToken), {}, thread_.anchor());
                awaitReady(ws, "ready", [this, ws, p, count, &ready, &allReady](std::exception_ptr failure) {
                    if (failure) return allReady.set_exception(failure);
                    QObject::connect(ws, &QWebSocket::binaryMessageReceived, ws, [this](const QByteArray& bytes) { received(bytes); });
                    auto* timer = new QTimer(ws);
                    timer->setTimerType(Qt::PreciseTimer);
                    timer->setInterval(framePeriod);
                    QObject::connect(timer, &QTimer::timeout, ws, [this, ws, p] { send(ws, p); });
                    // Spread over the period, as talkers' frames are.
                    QTimer::singleShot(framePeriod * p / count, timer, [timer] { timer->start(); });
                    if (++ready == count) allReady.set_value();
                });
            }
        });
        allReady.get_future().get();
    }

    double now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // Samples sent within [from, to) seconds; `lost` counts those that never came back.
    std::vector<Sample> samples(double from, double to, int& lost) {
        std::lock_guard guard(lock_);
        std::vector<Sample> chosen;
        lost = 0;
        for (const auto& sent : sent_) {
            if (sent.at < from || sent.at >= to) continue;
            if (sent.roundTripMs < 0) ++lost;
            else chosen.push_back({sent.at, sent.roundTripMs});
        }
        return chosen;
    }

private:
    struct Sent {
        double at;
        double roundTripMs = -1;
        Clock::time_point when;
    };

    void send(QWebSocket* ws, int participant) {
        QByteArray bytes(frameBytes, 'a');
        std::uint32_t number = 0;
        {
            std::lock_guard guard(lock_);
            number = static_cast<std::uint32_t>(sent_.size());
            const auto when = Clock::now();
            sent_.push_back({std::chrono::duration<double>(when - start_).count(), -1, when});
        }
        std::memcpy(bytes.data(), &number, sizeof number);
        bytes[4] = static_cast<char>(participant);
        ws->sendBinaryMessage(bytes);
    }

    void received(const QByteArray& bytes) {
        if (bytes.size() != frameBytes) return;
        std::uint32_t number = 0;
        std::memcpy(&number, bytes.constData(), sizeof number);
        const auto when = Clock::now();
        std::lock_guard guard(lock_);
        if (number < sent_.size())
            sent_[number].roundTripMs = std::chrono::duration<double, std::milli>(when - sent_[number].when).count();
    }

    Clock::time_point start_;
    std::mutex lock_;
    std::vector<Sent> sent_;
    EventThread thread_{QStringLiteral("bench.participants")};
};

// ---------------------------------------------------------------- flooders

// Opens connections at a fixed pace from its own loopback address, sends a "/host" head with a wrong
// token and reads until the relay closes; bounded in time, it stops by itself.
class Flooder {
public:
    Flooder(quint16 port, int rate, in_addr_t source, Clock::time_point until)
        : port_(port), rate_(rate), source_(source), until_(until), thread_([this] { run(); }) {}
    ~Flooder() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::atomic<long> started = 0, refused = 0, otherAnswers = 0, failed = 0;

private:
    struct Connection {
        bool connected = false;
        std::string received;
        Clock::time_point since;
    };

    void run() {
        const int poller = ::epoll_create1(0);
        std::vector<Connection> connections;
        const std::string head =
            "GET /host HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            "Authorization: Bearer token-errado-de-um-estranho-qualquer-0000\r\n\r\n";
        const auto begin = Clock::now();
        long due = 0;
        int open = 0;
        auto finish = [&](int fd, bool answered) {
            auto& c = connections[static_cast<std::size_t>(fd)];
            if (answered && c.received.starts_with("HTTP/1.1 401")) ++refused;
            else if (answered) ++otherAnswers;
            else ++failed;
            c = {};
            ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
            --open;
        };
        while (Clock::now() < until_) {
            // Start every connection due by now, at most a few hundred in flight.
            const auto elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
            const long wanted = static_cast<long>(elapsed * rate_);
            for (; due < wanted && open < 512; ++due) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (fd < 0) break;
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = source_;
                ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(port_);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0 && errno != EINPROGRESS) {
                    ::close(fd);
                    ++failed;
                    continue;
                }
                if (static_cast<std::size_t>(fd) >= connections.size()) connections.resize(static_cast<std::size_t>(fd) + 1);
                connections[static_cast<std::size_t>(fd)] = {false, {}, Clock::now()};
                epoll_event event{};
                event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
                event.data.fd = fd;
                ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
                ++open;
                ++started;
            }
            epoll_event events[256];
            const int n = ::epoll_wait(poller, events, 256, 1);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                auto& c = connections[static_cast<std::size_t>(fd)];
                if (!c.connected && (events[i].events & EPOLLOUT)) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error != 0) {
                        finish(fd, false);
                        continue;
                    }
                    c.connected = true;
                    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
                    epoll_event event{};
                    event.events = EPOLLIN | EPOLLRDHUP;
                    event.data.fd = fd;
                    ::epoll_ctl(poller, EPOLL_CTL_MOD, fd, &event);
                }
                if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                    char chunk[1024];
                    bool ended = false;
                    for (;;) {
                        const auto got = ::recv(fd, chunk, sizeof chunk, 0);
                        if (got > 0) c.received.append(chunk, static_cast<std::size_t>(got));
                        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
                        if (got <= 0) break;
                    }
                    if (ended) finish(fd, c.received.find("\r\n\r\n") != std::string::npos);
                }
            }
            // A connection the relay neither answers nor closes within 10 s counts as failed.
            if (n == 0)
                for (std::size_t fd = 0; fd < connections.size(); ++fd)
                    if (connections[fd].since != Clock::time_point{} && Clock::now() - connections[fd].since > 10s)
                        finish(static_cast<int>(fd), false);
        }
        for (std::size_t fd = 0; fd < connections.size(); ++fd)
            if (connections[fd].since != Clock::time_point{}) finish(static_cast<int>(fd), false);
        ::close(poller);
    }

    quint16 port_;
    int rate_;
    in_addr_t source_;
    Clock::time_point until_;
    std::thread thread_;
};

// ---------------------------------------------------------------- places

// Keeps `count` connections open to the relay from one loopback address, reopening at once each one
// the relay closes; with `oneByte` each sends the first byte of a head.
class PlaceHolder {
public:
    PlaceHolder(quint16 port, in_addr_t source, int count, bool oneByte)
        : port_(port), source_(source), count_(count), oneByte_(oneByte), thread_([this] { run(); }) {}
    ~PlaceHolder() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<long> opened = 0;

private:
    // The first connections are opened one by one, each waiting for the relay's kernel to take it,
    // so that the relay's short accept queue drops none of them; later ones are reopened at once.
    int open(int poller, bool waitForIt = false) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | (waitForIt ? 0 : SOCK_NONBLOCK), 0);
        if (fd < 0) return -1;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = source_;
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port_);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (waitForIt) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = oneByte_ ? (EPOLLRDHUP | EPOLLOUT) : EPOLLRDHUP;
        event.data.fd = fd;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
        open_.insert(fd);
        ++opened;
        return fd;
    }

    void run() {
        const int poller = ::epoll_create1(0);
        for (int i = 0; i < count_ && !stop_; ++i) open(poller, true);
        while (!stop_) {
            epoll_event events[256];
            const int n = ::epoll_wait(poller, events, 256, 10);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                    ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
                    ::close(fd);
                    open_.erase(fd);
                    open(poller);
                } else if (events[i].events & EPOLLOUT) {
                    ::send(fd, "G", 1, MSG_NOSIGNAL);
                    epoll_event event{};
                    event.events = EPOLLRDHUP;
                    event.data.fd = fd;
                    ::epoll_ctl(poller, EPOLL_CTL_MOD, fd, &event);
                }
            }
        }
        for (int fd : open_) ::close(fd);
        ::close(poller);
    }

    quint16 port_;
    in_addr_t source_;
    int count_;
    bool oneByte_;
    std::atomic<bool> stop_ = false;
    std::set<int> open_;
    std::thread thread_;
};

// One try of the central from 127.0.0.9: connected, its head `delay` later; registered or not.
bool centralRegisters(quint16 port, std::chrono::milliseconds delay) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 8);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    bool registered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        std::this_thread::sleep_for(delay);
        const std::string head =
            "GET /host HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            "Authorization: Bearer " + hostToken + "\r\n\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        std::string answer;
        char chunk[512];
        while (answer.find("\r\n\r\n") == std::string::npos) {
            const auto got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            answer.append(chunk, static_cast<std::size_t>(got));
        }
        registered = answer.starts_with("HTTP/1.1 101");
    }
    ::close(fd);
    return registered;
}

int places(const QString& program, int trials, int delayMs, int addresses, bool oneByte) {
    RelayChild relay(program);
    std::vector<std::unique_ptr<PlaceHolder>> holders;
    // Each address under its 128 places, together over the 256 of the table.
    const int perAddress = addresses == 1 ? 300 : std::max(2, 300 / addresses);
    for (int a = 0; a < addresses; ++a)
        holders.push_back(std::make_unique<PlaceHolder>(relay.port(), htonl(INADDR_LOOPBACK + 9 + static_cast<in_addr_t>(a)),
                                                        perAddress, oneByte));
    // Every holder has its connections open (or the relay has pushed some out and they came again).
    const auto settle = Clock::now() + 30s;
    for (auto& h : holders)
        while (h->opened < perAddress && Clock::now() < settle) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1s);
    int registered = 0;
    const auto started = Clock::now();
    for (int t = 0; t < trials; ++t)
        if (centralRegisters(relay.port(), std::chrono::milliseconds(delayMs))) ++registered;
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    long opened = 0;
    for (auto& h : holders) opened += h->opened;
    std::printf("== relay-flood --places: %d address(es) holding places, %d connections each%s; the central's head "
                "%d ms after connecting\n",
                addresses, perAddress, oneByte ? ", one byte each" : ", silent", delayMs);
    std::printf("central registered %d of %d times; flood connections opened: %ld (%.0f a second)\n", registered,
                trials, opened, static_cast<double>(opened) / (took + 1));
    return 0;
}

// ---------------------------------------------------------------- figures

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The row's p99, in ms.
double printRow(const char* what, const std::vector<Sample>& samples, int lost) {
    std::vector<double> trips;
    for (const auto& s : samples) trips.push_back(s.roundTripMs);
    const long late = std::count_if(trips.begin(), trips.end(), [](double t) { return t > 20; });
    std::printf("| %s | %zu | %d | %.3f / %.3f / %.3f | %ld |\n", what, trips.size(), lost, percentile(trips, 0.5),
                percentile(trips, 0.99), trips.empty() ? 0.0 : *std::max_element(trips.begin(), trips.end()), late);
    return percentile(trips, 0.99);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int seconds = 20, rate = 3000, flooders = 1, participantCount = 4;
    int trials = 30, headDelay = 200, addresses = 2;
    bool placesRun = false, oneByte = false;
    QString program = QStringLiteral(RELAY_SERVICE);
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--places") {
            placesRun = true;
            continue;
        }
        if (name == "--one-byte") {
            oneByte = true;
            continue;
        }
        if (i + 1 >= argc) fail("no value for " + name);
        const int value = std::atoi(argv[++i]);
        if (name == "--relay") program = QString::fromLocal8Bit(argv[i]);
        else if (name == "--trials") trials = value;
        else if (name == "--head-delay") headDelay = value;
        else if (name == "--addresses") addresses = value;
        else if (name == "--seconds") seconds = value;
        else if (name == "--rate") rate = value;
        else if (name == "--flooders") flooders = value;
        else if (name == "--participants") participantCount = value;
        else fail("unknown option " + name);
    }
    if (seconds <= 0 || rate < 0 || flooders <= 0 || flooders > 100 || participantCount <= 0 || trials <= 0 ||
        headDelay < 0 || addresses <= 0 || addresses > 200)
        fail("bad option value");
    if (placesRun) return places(program, trials, headDelay, addresses, oneByte);

    RelayChild relay(program);
    EchoHost host(relay.url());
    Participants participants(relay.url(), participantCount);
    std::this_thread::sleep_for(quietSpan);
    const double floodStart = participants.now();
    const double cpuBefore = relay.cpuSeconds();
    std::vector<std::unique_ptr<Flooder>> flood;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    for (int f = 0; f < flooders; ++f)
        flood.push_back(std::make_unique<Flooder>(relay.port(), rate / flooders, htonl(INADDR_LOOPBACK + 10 + static_cast<in_addr_t>(f)), until));
    std::this_thread::sleep_until(until);
    const double floodEnd = participants.now();
    const double cpu = relay.cpuSeconds() - cpuBefore;
    const long rss = relay.statusKb("VmRSS"), hwm = relay.statusKb("VmHWM");
    long started = 0, refused = 0, others = 0, failed = 0;
    for (auto& f : flood) {
        f->join();
        started += f->started;
        refused += f->refused;
        others += f->otherAnswers;
        failed += f->failed;
    }
    // Let the last round trips come back before counting losses.
    std::this_thread::sleep_for(1s);

    std::printf("== relay-flood: %d participants, a message each every %lld ms; flood of %d refused requests a second "
                "from %d flooder(s) for %d s\n",
                participantCount, static_cast<long long>(framePeriod.count()), rate, flooders, seconds);
    std::printf("| phase | round trips | lost | p50 / p99 / max ms | over 20 ms |\n|---|---|---|---|---|\n");
    int lost = 0;
    auto quiet = participants.samples(floodStart - std::chrono::duration<double>(quietSpan).count() + 0.5, floodStart, lost);
    printRow("before the flood", quiet, lost);
    auto flooded = participants.samples(floodStart, floodEnd, lost);
    const double p99 = printRow("under the flood", flooded, lost);
    const int lostUnderFlood = lost;
    {
        std::vector<double> trips;
        for (const auto& x : flooded) trips.push_back(x.roundTripMs);
        std::printf("\nunder the flood, p10 / p25 / p50 / p75 / p90 / p95: %.2f / %.2f / %.2f / %.2f / %.2f / %.2f ms\n",
                    percentile(trips, 0.10), percentile(trips, 0.25), percentile(trips, 0.5), percentile(trips, 0.75),
                    percentile(trips, 0.90), percentile(trips, 0.95));
    }
    std::printf("\nEach second of the flood (round trips: p99 / max ms):\n");
    for (int s = 0; s < seconds; ++s) {
        int lostThen = 0;
        auto second = participants.samples(floodStart + s, floodStart + s + 1, lostThen);
        std::vector<double> trips;
        for (const auto& x : second) trips.push_back(x.roundTripMs);
        std::printf("  %2d s: %7.2f / %7.2f%s\n", s, percentile(trips, 0.99),
                    trips.empty() ? 0.0 : *std::max_element(trips.begin(), trips.end()),
                    lostThen ? (" (" + std::to_string(lostThen) + " lost)").c_str() : "");
    }
    std::printf("\nflood: %ld connections, %ld refused with 401 (%.0f a second), %ld other answers, %ld failed or unanswered\n",
                started, refused, static_cast<double>(refused) / seconds, others, failed);
    std::printf("\nrelay CPU under the flood: %.1f %% of one core; RSS %ld KB (peak %ld KB)\n",
                100.0 * cpu / (floodEnd - floodStart), rss, hwm);
    std::printf("target: relayed round trips under the flood p99 <= 20 ms, none lost: %s\n",
                p99 <= 20 && lostUnderFlood == 0 ? "met" : "not met");
    return 0;
}
