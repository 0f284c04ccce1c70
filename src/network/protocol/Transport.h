#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <QSslConfiguration>

#include <QAbstractSocket>

#include "protocol/Base64.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

// The client-central link: TLS 1.2 with the single pre-shared-key suite
// TLS_PSK_WITH_AES_128_GCM_SHA256 (0x00A8), no certificates on either side.
constexpr const char* pskCipherName = "PSK-AES128-GCM-SHA256";  // OpenSSL's name for 0x00A8
constexpr std::size_t pskKeyBytes = 32;

constexpr auto connectTimeout = std::chrono::seconds(8);   // TCP connection set-up
constexpr auto keepAliveIdle = std::chrono::seconds(10);   // silence before the first probe
constexpr auto keepAliveInterval = std::chrono::seconds(3);
constexpr int keepAliveProbes = 3;                         // unanswered probes before the link is dead
// Unacknowledged data older than this ends the connection. Keep-alive never probes a link with data
// queued, and a listener's link nearly always has audio queued: without this bound the kernel
// retransmits to a vanished peer for about 15 minutes, and the user is locked out meanwhile.
// Matches the clients' 20 s silence rule.
constexpr auto userTimeout = std::chrono::seconds(20);
// The client's own unsent bytes the kernel may hold. During a stall its audio then waits in the
// Wire, where the media backlog refuses it as `congested`, instead of piling up in the kernel and
// reaching the listeners seconds late once the path is back.
constexpr int clientUnsentBytes = 4096;

struct PreSharedKey {
    std::string identity;  // UTF-8 bytes as sent in the handshake
    Bytes key;             // 32 bytes
};

// What both ends of the link are built from: the client holds its one key, the central one per
// credential. Immutable once made, so wires on many threads may share one.
struct TransportParameters {
    std::vector<PreSharedKey> keys;

    // The key for an identity offered in a handshake; the first pair wins when one repeats.
    const PreSharedKey* find(const std::string& identity) const;
};

// Builds the parameters from (identity, key text) pairs. Every key must be strict standard base64
// of exactly 32 bytes; otherwise the whole call throws NetworkFailure(invalidConfiguration).
TransportParameters parameters(const std::vector<std::pair<std::string, std::string>>& accounts);

// The TLS settings both ends use: TLS 1.2 only, the one cipher, no peer verification (there is no
// certificate; the pre-shared key authenticates both sides).
QSslConfiguration tlsConfiguration();

// No-delay (20 ms audio frames must not wait for Nagle), keep-alive with our timings and the user
// timeout, on a connected socket. Returns false when the operating system refused an option.
bool applySocketOptions(QAbstractSocket& socket);

// The client end's bound on unsent bytes in the kernel (`clientUnsentBytes`). Returns false when
// the operating system refused it.
bool applyClientSocketOptions(QAbstractSocket& socket);

// How far a connection had come when its socket reported an error.
enum class TransportStage {
    connecting,   // the TCP connection is being set up (a client's only)
    handshaking,  // connected; the encrypted handshake is under way
    established,  // the handshake is done
    listening,    // a listener opening its port
};

// What happened, by the socket's error and the stage: a refused handshake is a key that does not
// match, the same error on an established connection a connection that broke.
TransportFailure::Reason transportReason(QAbstractSocket::SocketError error, TransportStage stage);

}  // namespace veltrano
