#pragma once

// Before any Qt header: Qt defines "slots" as a keyword, and a channel page has slots.
#include "protocol/CentralConfiguration.h"

#include <QThread>

#include "protocol/Base64.h"
#include "protocol/LoginInfo.h"
#include "protocol/Tally.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrano {

class LoginAnnouncement;

namespace detail {
class CentralEngine;
}

// The server side: accepts clients on one TLS pre-shared-key listener, authenticates them, handles
// their commands through the router and forwards their audio to the listeners.
//
// Threads: every table, the router and the listener live on the central's own thread
// ("veltrano.central", with its own event loop); connections are driven there by the callback forms
// of their Wires. start() and stop() may be called from any other thread: they are serialised (a
// second call waits for the one in progress), block their caller until done, and reach the
// central's thread only by short queued calls, so sessions keep being served while the login-info
// announcement starts or stops. reconfigure() is serialised with them by the same lock. Calling any
// of these, updateTally() or the bridge registration from the central's thread (from `log` or a
// bridge's `receive`) is refused.
//
// `log` and `onFailure` may be called from any thread and must return at once; neither may call
// start(), stop() or reconfigure() or destroy the central.
class Central {
public:
    using Log = std::function<void(const std::string&)>;
    using OnFailure = std::function<void(const std::string&)>;
    // A bridge output's frame: 48 kHz PCM already scaled by the talker's send gain, and the label
    // of its source. Called on the central's thread: it must only hand the frame on.
    using BridgeReceive = std::function<void(const Bytes& frame, const std::string& label)>;

    static constexpr int maxSessions = 64;          // logged-in routing sessions
    static constexpr int maxTransmitters = 16;      // simultaneous talkers
    static constexpr int admissionLimit = 80;       // connections pending login or logged in
    // Bytes waiting on a new connection that show its client's greeting arrived (ours sends over a
    // hundred at once; a stranger dribbling one byte at a time never has this many waiting).
    static constexpr int greetingBytes = 64;
    // Connections the kernel queues until the central accepts them (and closes those over the
    // limit). Qt's default of 50 overflows under a burst of connections, and every connection
    // refused there, a legitimate client's included, waits a second or more to try again.
    static constexpr int listenBacklog = 1024;
    static constexpr auto loginTimeout = std::chrono::seconds(8);       // from admission to login
    static constexpr auto closeGuard = std::chrono::milliseconds(500);  // for the closing "error"
    static constexpr auto rateWindow = std::chrono::seconds(1);
    static constexpr int messagesPerWindow = 200;
    static constexpr std::size_t profileTrimBytes = 15001;  // a frame holds 16384; leave room
    static constexpr std::size_t longestOpusPacket = 1275;  // the codec's own maximum
    static constexpr std::size_t longestFeedName = 64;      // bytes
    static constexpr std::size_t longestErrorText = 256;    // bytes of a closing "error"
    // A listener out of descriptors or memory waits this long before it accepts again.
    static constexpr auto acceptPause = std::chrono::milliseconds(100);

    // What the rate window reads the time from: the monotonic clock unless replaced.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `detail`, when given, takes the lines of the diagnostic log alone: a log line again with the
    // library's own words behind it (a refused handshake, a port that cannot be opened). `log` and
    // the failure say what happened in Portuguese, for the operator.
    Central(Log log, OnFailure onFailure, Log detail = {});
    // Stops the central if it runs.
    ~Central();
    Central(const Central&) = delete;
    Central& operator=(const Central&) = delete;

    // Validates and applies the configuration, opens the listener and, when the configuration has a
    // password salt, the login-info service on port + 2; returns once both accept connections.
    // Throws NetworkFailure(rejected, "Central já iniciada.") while started, the configuration's
    // invalidConfiguration, or the listener's or the announcement's failure.
    void start(const CentralConfiguration& configuration);

    // Closes the listener, the announcement and every connection; configured users stay in the
    // router, sessions go. Safe in any state.
    void stop();

    // Applies a changed configuration to the running central without disconnecting anyone it still
    // admits: the port stays (a change is refused), users removed or disabled, and sessions whose
    // credential changed, are closed; the listening socket stays open and new connections are
    // checked against the new credentials (connections waiting to be accepted or in their
    // handshake are kept); the login-info service follows the configuration's name and salt;
    // clients of protocol 6 or later get a fresh "profile". Throws rejected("A central não está em
    // operação.") unless running, invalidConfiguration,
    // rejected("Para mudar a porta, pare e inicie a central.") or the login-info service's
    // construction failure.
    void reconfigure(const CentralConfiguration& configuration);

    // The tally reader's complete map of mixer input -> state; clients of protocol 6 or later
    // whose input changed state get a "tally".
    void updateTally(const std::map<int, TallyState>& states);

    // Audio bridges: "group" and "user" bridges talk and hear as pseudo-participants, a "program"
    // bridge is a feed that sessions subscribe to. Ids start with "__io_". Throws
    // invalidConfiguration or the routing refusal of the bridge's session or talk.
    void addAudioBridge(const std::string& id, const std::string& kind, const std::string& target, bool input,
                        bool output, BridgeReceive receive);
    // Never fails; an unknown id only clears leftovers.
    void removeAudioBridge(const std::string& id);
    // One captured frame (1920 bytes at 48 kHz or 960 at 24 kHz) of a bridge; any thread, never
    // waits. Frames of unknown bridges, bridges without input or other lengths are dropped. While
    // the central's thread is busy at most `bridgeBacklog` frames per bridge wait for it; a newer
    // frame then drops the oldest, so a stall costs old audio and never plays late afterwards.
    void injectAudioBridge(const std::string& id, Bytes audio);
    static constexpr std::size_t bridgeBacklog = 8;  // frames (160 ms) per bridge
    // Bridge frames dropped so far because the central's thread fell behind.
    std::uint64_t bridgeFramesDropped() const;

    // The TLS credentials of a configuration: identity, NUL, key; sorted.
    static std::vector<std::string> credentials(const CentralConfiguration& configuration);
    // The text of the closing "error" message for the error that ends a session: "malformedMessage"
    // for a frame that does not decode, otherwise the error's rendering, at most `longestErrorText`
    // bytes of valid UTF-8. Clients read the case names; they are not for the operator.
    static std::string participantText(const std::exception& error);
    static std::string participantText(std::exception_ptr error);
    // The same end as the central's operator reads it in the "Sessão encerrada (...)" line: a
    // Portuguese sentence for every error the protocol and the router name, the refusal's own text
    // for a refusal, and the error's own description for anything else.
    static std::string reasonText(std::exception_ptr error);
    // The library's words behind an error (the network's, the message reader's); nothing for an
    // error whose text is our own.
    static std::string detailText(std::exception_ptr error);
    // What the operator reads when a listener that ran stops accepting connections.
    static constexpr const char* listenerStoppedText = "A porta da central deixou de aceitar conexões.";

    // Replaces the rate window's clock (a test holds the time still, or moves it on, whatever the
    // speed of the machine).
    void useClock(Clock clock);
    // Replaces `loginTimeout` for connections admitted from now on (a test that must tell room made
    // for a user from a place freed by the timer sets one no busy machine can outlast).
    void useLoginTimeout(std::chrono::milliseconds timeout);

private:
    void stopLocked();
    // The login-info service for this record, or none; under `operations_`.
    void announce(const std::optional<PasswordLogin::Info>& info);
    void listenerLost(std::uint64_t generation, std::string description);
    void requireOtherThread() const;
    // Runs `work` on the central's thread and waits for it; its exception comes back here.
    void onCentral(const std::function<void()>& work);

    // Bridge frames on their way to the central's thread.
    struct BridgeInbox;

    Log log_;
    OnFailure onFailure_;
    std::shared_ptr<BridgeInbox> bridgeInbox_;
    QThread thread_;
    detail::CentralEngine* engine_;

    // Held by a public operation for its whole run, never on the central's thread.
    std::mutex operations_;
    // Touched only under `operations_`: created, started and cancelled on the caller's thread.
    std::unique_ptr<LoginAnnouncement> announcement_;
    PasswordLogin::Info announced_;  // the record `announcement_` serves

    // Threads that stop the central after its running listener failed; joined by the destructor.
    std::mutex failureLock_;
    std::vector<std::thread> failureThreads_;
    bool closing_ = false;
};

}  // namespace veltrano
