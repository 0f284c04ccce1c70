#pragma once

// The central's state and its connections; everything here lives on the central's thread.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Router.h"
#include "protocol/AudioPackets.h"
#include "central/Central.h"
#include "protocol/CentralConfiguration.h"
#include "protocol/Message.h"
#include "protocol/LoginInfo.h"
#include "protocol/Tally.h"
#include "protocol/Transport.h"
#include "protocol/Wire.h"

#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

namespace veltrano::detail {

class CentralEngine;

// The listening socket: plain TCP, so that admission and the login timer come before any TLS byte.
// Accepting is ours rather than Qt's: Qt accepts until the kernel's queue is empty, and strangers
// who reopen every connection the moment it is closed keep that queue full for ever, starving every
// session the central's thread serves. Here each turn of the event loop accepts a bounded number.
class CentralListener : public QTcpServer {
public:
    CentralListener(CentralEngine& engine, std::uint64_t generation) : engine(engine), generation(generation) {}

    // Once listening: takes accepting over from Qt.
    void takeOver();

    CentralEngine& engine;
    const std::uint64_t generation;  // tells a failure of this listener from one of a later listener

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void acceptSome();
    // Out of descriptors or memory: rests a moment, then accepts again.
    void rest();

    std::unique_ptr<QSocketNotifier> notifier;
    bool resting = false;
};

// One accepted connection, from admission to its clean-up. Until its client sends a first byte it
// has no Wire (and no TLS state): its socket is ours and a notifier waits for that byte, so strangers
// that connect and say nothing cost a descriptor each and nothing more.
struct Connection {
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        awaiting.reset();
        if (!wire && descriptor >= 0) ::close(descriptor);
    }

    std::uint64_t id = 0;  // its key in `pending`
    int descriptor = -1;   // its socket: ours until the Wire takes it
    bool greeted = false;  // a whole greeting was seen waiting for it
    std::unique_ptr<QSocketNotifier> awaiting;  // for the first byte, while there is no Wire
    std::shared_ptr<Wire> wire;
    std::optional<std::string> user;  // set once the login's key check has passed
    std::unique_ptr<QTimer> loginTimer;
    std::unique_ptr<QTimer> closeGuard;
    std::chrono::steady_clock::time_point windowStart;
    int windowCount = 0;       // messages other than "audio" in the window
    int windowAudio = 0;       // "audio" messages in the window
    bool audioDropped = false;  // the window's surplus audio has been logged
    bool ending = false;
};

// A talker's Opus decoder. A packet is decoded only when someone needs its sound; after packets that
// went undecoded the decoder starts afresh rather than from the state of an older packet.
struct TalkerDecoder {
    std::unique_ptr<FrameDecoder> decoder;
    bool current = false;  // it decoded the talker's previous packet
};

// What the router says of one talker's frames, kept while the router stays the same, so that a
// frame is routed without a walk over every session.
struct Routing {
    std::uint64_t generation = 0;  // the router's when this was taken
    Deliveries deliveries;
    std::set<Destination> active;
    bool priority = false;
};

// A registered audio bridge.
struct Bridge {
    std::string kind;    // "group", "user" or "program"
    std::string target;  // channel, user or feed name
    bool input = false;
    bool output = false;
    Central::BridgeReceive receive;
};

class CentralEngine : public QObject {
public:
    CentralEngine(Central::Log log, std::function<void(std::uint64_t, std::string)> listenerLost, Central::Log detail = {});
    ~CentralEngine() override;

    Central::Clock clock = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds loginTimeout = Central::loginTimeout;  // for connections admitted from now on

    // start(): steps up to the open listener. Returns the login-info record when the configuration
    // offers password login.
    std::optional<PasswordLogin::Info> open(const CentralConfiguration& configuration);
    void markReady() { listenerReady = true; }
    // The announcement failed: the listener goes again.
    void abandonListener();
    // stop(): first the listener, then (after the announcement) every session.
    void closeListener();
    void closeSessions();
    bool idle() const { return !listener && pending.empty() && peers.empty(); }
    bool runs(std::uint64_t generation) const {
        return listener && listener->generation == generation && listenerReady;
    }

    void accept(qintptr descriptor);
    void listenerFailed(CentralListener& failed, const std::string& description);
    // The listener ran out of descriptors or memory and rests a moment.
    void listenerResting();
    // Closes the oldest connection still waiting to log in that came least far; false when none waits.
    bool evictWaiting();
    // How far a waiting connection came: 0 nothing whole received, 1 greeted, 2 key proven.
    // `pending` holds no Wire for a connection that has sent nothing yet.
    int progress(Connection& connection);

    // The profile of an account, trimmed to fit a frame; nothing when even the trimmed profile
    // does not fit.
    std::optional<Message> profile(const Account& account, const std::string& type) const;
    std::vector<std::string> programFeeds() const;

    // reconfigure(): the steps up to the new credentials, then the profiles and the log line.
    // Returns the login-info record the configuration asks for.
    std::optional<PasswordLogin::Info> reconfigure(const CentralConfiguration& configuration);
    void reconfigured(const CentralConfiguration& configuration);
    void pushProfiles();

    void updateTally(const std::map<int, TallyState>& states);
    void pushTally();

    void addAudioBridge(const std::string& id, const std::string& kind, const std::string& target, bool input,
                        bool output, Central::BridgeReceive receive);
    void removeAudioBridge(const std::string& id);
    void injectAudioBridge(const std::string& id, const Bytes& audio);

private:
    // Session life (CentralSession.cpp).
    // The first byte came (or the end): the connection gets its Wire and its handshake starts.
    void awaken(std::uint64_t id);
    void receiveFirst(const std::shared_ptr<Connection>& connection);
    void firstMessage(Connection& connection, const Message& message);
    void logIn(Connection& connection, const Message& message, const Account& account);
    void startLoop(Connection& connection);
    void receiveNext(Connection& connection);
    void handle(Connection& connection, const Message& message);
    void end(Connection& connection, std::exception_ptr error);
    void cleanUp(Connection& connection);
    bool stillServed(const Connection& connection) const;
    std::shared_ptr<Connection> find(std::uint64_t id) const;

    // Commands (CentralSession.cpp): the ack to send, or nothing for "audio". Throws
    // RoutingRefusal for a refused command and NetworkFailure for a message it cannot handle.
    std::optional<Message> process(const Message& message, const std::string& user);
    // `frame` yields the talker's 48 kHz PCM; it is asked only when a listener or a bridge needs the
    // sound itself rather than the talker's own packet.
    void distribute(MediaFanout::PcmSource frame, std::optional<MediaFanout::SourcePacket> source,
                    std::optional<Bytes> legacy, const std::string& from);
    // The PCM of one Opus packet of `from`, decoded in the talker's continuing stream.
    std::optional<Bytes> decodeFrom(const std::string& from, const Bytes& packet, bool continuing);
    // The talker's routing as the router says it now.
    std::shared_ptr<const Routing> routingOf(const std::string& from);
    FrameEncoder* encoderFor(std::map<std::string, std::unique_ptr<FrameEncoder>>& table, const std::string& from,
                             int sampleRate);

    void applyDirectory(const CentralConfiguration& configuration);
    void openListener(const std::vector<std::string>& credentials);
    // The keys new connections are checked against from now on.
    void useCredentials(const std::vector<std::string>& credentials);
    // A fresh "profile" for one session, or nothing when it is not eligible; true when queued.
    bool submitProfile(const std::string& user, Wire& wire);
    // Talk of "group" and "user" bridges that a configuration change silenced starts again.
    void resumeBridgeTalk();
    void distributeProgram(const Bytes& frame, const std::string& name, const std::string& from);
    void hearOnBridges(MediaFanout& fanout, const std::string& label, const std::string& from,
                       const std::set<Destination>& active);
    // A line of the central's log; when a library's words lie behind it, `detail` carries them to
    // the diagnostic log only, after the line.
    void say(const std::string& line, const std::string& libraryText = {}) const {
        if (log) log(line);
        if (detail && !libraryText.empty()) detail(line + " Detalhe: " + libraryText);
    }

public:
    // The central's state, as the public operations and the sessions share it.
    Router router{Central::maxSessions, Central::maxTransmitters};
    std::map<std::string, Account> accounts;
    std::map<std::string, std::shared_ptr<Wire>> peers;
    std::map<std::string, std::int64_t> peerVersions;
    std::map<std::string, std::map<std::string, double>> channelGains;
    std::map<std::uint64_t, std::shared_ptr<Wire>> pending;  // no Wire yet: nullptr
    std::unique_ptr<CentralListener> listener;
    bool listenerReady = false;
    std::string serverName = "Veltrano";
    std::set<std::string> groupNames;
    std::map<std::string, std::string> abbreviations;
    std::vector<ChannelSet> channelSets;
    std::map<std::string, std::string> displayNames;
    std::map<std::string, MediaCodec> peerCodec;
    std::map<std::string, TalkerDecoder> decoders;
    std::map<std::string, std::shared_ptr<const Routing>> routings;  // by talker
    std::map<std::string, std::unique_ptr<FrameEncoder>> encoders;        // 48 kHz, per talker
    std::map<std::string, std::unique_ptr<FrameEncoder>> legacyEncoders;  // 24 kHz, per talker
    std::map<int, TallyState> tallyMap;
    std::map<std::string, TallyState> tallySent;
    std::uint16_t port = 0;
    std::vector<std::string> listenerCredentials;
    std::optional<std::string> passwordSalt;
    std::map<std::string, std::string> programChoice;
    std::map<std::string, Bridge> bridges;

private:
    Central::Log log;
    Central::Log detail;
    std::function<void(std::uint64_t, std::string)> listenerLost;
    std::shared_ptr<const TransportParameters> listenerParameters;  // the keys new connections get
    std::uint64_t listenerGenerations = 0;
    std::uint64_t connectionIds = 0;
    std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
};

}  // namespace veltrano::detail
