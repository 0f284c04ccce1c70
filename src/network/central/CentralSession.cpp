// The life of one connection at the central and the commands of its session. Every function here
// runs on the central's thread; the waits of a connection (its Wire's receives and sends) are
// callbacks queued back to that thread, so other connections are served meanwhile. After each of
// them the connection checks that the central's tables still hold its own Wire before it acts.

#include "central/CentralEngine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>

#include "core/AudioFrame.h"
#include "core/AudioLevels.h"
#include "protocol/DescriptorBudget.h"
#include "protocol/VeltranoError.h"

namespace veltrano::detail {

namespace {

std::exception_ptr refused(const char* text) { return std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, text)); }

QByteArray digest(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
}

std::string joined(const std::optional<std::vector<std::string>>& names) {
    std::string text;
    for (const auto& name : names.value_or(std::vector<std::string>{})) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::set<std::string> asSet(const std::optional<std::vector<std::string>>& names) {
    const auto& list = names.value_or(std::vector<std::string>{});
    return {list.begin(), list.end()};
}

}  // namespace

std::shared_ptr<Connection> CentralEngine::find(std::uint64_t id) const {
    auto found = connections.find(id);
    return found == connections.end() ? nullptr : found->second;
}

// ---- admission and the first message ----

// A connection that has not logged in never keeps a user out: at the limit, the newcomer takes the
// place of a connection still waiting to log in. The one to go is the oldest of those that came least
// far: first connections whose greeting has not arrived (silent ones, or ones sending it byte by
// byte), then those that have not proved a key, then the rest. A user's client sends its whole
// greeting the moment it connects and proves its key a moment later, so strangers cycling through
// the places meet other strangers first. Logged-in sessions are never closed to make room.
void CentralEngine::accept(qintptr descriptor) {
    if (!listener) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    if (pending.size() + peers.size() >= static_cast<std::size_t>(Central::admissionLimit) && !evictWaiting()) {
        ::close(static_cast<int>(descriptor));  // not a single byte for this client
        return;
    }
    if (!descriptorsToSpare()) {
        // The process is near its open-file limit: the connections already admitted need what is
        // left (the first Wire starts the wire threads, each needing one). This one goes alone.
        ::close(static_cast<int>(descriptor));
        return;
    }
    auto connection = std::make_shared<Connection>();
    connection->id = ++connectionIds;
    connection->descriptor = static_cast<int>(descriptor);
    const std::uint64_t id = connection->id;
    connections[id] = connection;
    pending[id] = nullptr;

    connection->loginTimer = std::make_unique<QTimer>();
    connection->loginTimer->setSingleShot(true);
    QObject::connect(connection->loginTimer.get(), &QTimer::timeout, this, [this, id] {
        auto connection = find(id);
        if (!connection) return;
        if (connection->wire) return connection->wire->close();
        // It never sent a byte: it goes as a connection with a Wire would.
        say("Sessão encerrada (não autenticada): " + Central::reasonText(std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected))));
        connection->loginTimer.release()->deleteLater();  // this timer is calling
        pending.erase(id);
        connections.erase(id);
    });
    connection->loginTimer->start(loginTimeout);

    connection->awaiting = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(connection->awaiting.get(), &QSocketNotifier::activated, this, [this, id] { awaken(id); });
}

void CentralEngine::awaken(std::uint64_t id) {
    auto connection = find(id);
    if (!connection || connection->wire) return;
    connection->awaiting->setEnabled(false);
    connection->awaiting.release()->deleteLater();  // this notifier is calling
    if (!descriptorsToSpare()) {
        // Too few descriptors left for this connection's TLS and socket work. This one goes alone.
        pending.erase(id);
        connections.erase(id);
        return;
    }
    const int descriptor = connection->descriptor;
    try {
        // Served on this thread, as a bare forwarder serves its sockets: a frame crosses no thread
        // between its talker's socket and its listeners' sockets.
        connection->wire = Wire::fromAccepted(descriptor, listenerParameters, {}, thread());  // owns the socket from here
    } catch (const std::exception&) {
        connection->descriptor = -1;  // closed by the failed Wire
        pending.erase(id);
        connections.erase(id);
        return;  // it could not be set up: it goes alone
    }
    pending[id] = connection->wire;
    connection->wire->start();
    receiveFirst(connection);
}

int CentralEngine::progress(Connection& connection) {
    const auto handshake = connection.wire ? connection.wire->handshake() : Wire::Handshake::waiting;
    if (handshake == Wire::Handshake::established) return 2;
    if (handshake == Wire::Handshake::answered || connection.greeted) return 1;
    // Its thread may not have read the greeting yet: whatever waits in the kernel counts too.
    int waiting = 0;
    if (::ioctl(connection.descriptor, FIONREAD, &waiting) == 0 && waiting >= Central::greetingBytes) connection.greeted = true;
    return connection.greeted ? 1 : 0;
}

bool CentralEngine::evictWaiting() {
    std::shared_ptr<Connection> chosen;
    int least = 0;
    for (const auto& [id, wire] : pending) {  // ids grow: oldest first
        auto connection = find(id);
        if (!connection) continue;
        const int reached = progress(*connection);
        if (!chosen || reached < least) {
            chosen = connection;
            least = reached;
        }
        if (least == 0) break;
    }
    if (!chosen) return false;
    pending.erase(chosen->id);
    connections.erase(chosen->id);  // its callbacks find nothing from now on
    if (chosen->wire) chosen->wire->close();
    return true;  // `chosen` goes, and with it the Wire and its socket, or the socket alone
}

void CentralEngine::receiveFirst(const std::shared_ptr<Connection>& connection) {
    const std::uint64_t id = connection->id;
    connection->wire->receive(
        this,
        [this, id](Message message) {
            if (auto connection = find(id)) firstMessage(*connection, message);
        },
        [this, id](std::exception_ptr error) {
            if (auto connection = find(id)) end(*connection, error);
        });
}

void CentralEngine::firstMessage(Connection& connection, const Message& message) {
    const auto pendingEntry = pending.find(connection.id);
    if (!listener || pendingEntry == pending.end() || pendingEntry->second != connection.wire) {
        return end(connection, refused("Acesso recusado."));
    }
    if (message.type != "login" && message.type != "probe") return end(connection, refused("Acesso recusado."));
    if (!message.user || !message.key) return end(connection, refused("Acesso recusado."));
    const auto found = accounts.find(*message.user);
    if (found == accounts.end()) return end(connection, refused("Acesso recusado."));
    const Account account = found->second;
    if (!account.enabled) return end(connection, refused("Acesso recusado."));

    // The key must be the account's own, and the encrypted connection must have been opened with
    // that same credential: a password login without a password has no key to match, and holding
    // one user's key must not let anyone log in as another user.
    const bool password = message.passwordLogin.value_or(false);
    if (password && !account.passwordKey) return end(connection, refused("Acesso recusado."));
    const std::string& stored = password ? *account.passwordKey : account.key;
    if (digest(*message.key) != digest(stored)) return end(connection, refused("Acesso recusado."));
    const std::string identity = password ? std::string(PasswordLogin::identityPrefix) + account.id : account.id;
    if (connection.wire->peerIdentity() != identity) return end(connection, refused("Acesso recusado."));

    if (message.type == "probe") {
        Message answer("probeResult");
        answer.serverName = serverName;
        answer.protocolVersion = currentProtocolVersion;
        const std::uint64_t id = connection.id;
        connection.wire->send(answer, this, [this, id](std::exception_ptr error) {
            auto connection = find(id);
            if (!connection) return;
            if (error) return end(*connection, error);
            connection->loginTimer.reset();
            pending.erase(connection->id);
            connection->wire->close();
            connections.erase(id);
        });
        return;
    }

    connection.user = account.id;
    logIn(connection, message, account);
}

void CentralEngine::logIn(Connection& connection, const Message& message, const Account& account) {
    const std::string& user = *connection.user;
    if (peers.contains(user)) {
        return end(connection, std::make_exception_ptr(RoutingRefusal(RoutingError::alreadyConnected)));
    }
    peers[user] = connection.wire;
    try {
        router.connect(user);
    } catch (const RoutingRefusal&) {
        return end(connection, std::current_exception());
    }
    if (!listener || !stillServed(connection)) {
        return end(connection, std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected)));
    }
    peerVersions[user] = message.protocolVersion.value_or(3);
    channelGains[user] = {};
    peerCodec[user] = negotiateCodec(message.protocolVersion.value_or(0), supportedCodecs(opusCoding()), message.codecs,
                                     opusCoding().opusAvailable());
    pending.erase(connection.id);
    connection.loginTimer.reset();
    if (account.tallyInput) {
        auto state = tallyMap.find(*account.tallyInput);
        tallySent[user] = state == tallyMap.end() ? TallyState::off : state->second;
    }

    auto welcome = profile(account, "welcome");
    if (!welcome) {
        // Nothing left to drop: say so rather than fail the same way at every login.
        say("Perfil de " + user + " grande demais para ser enviado.");
        return end(connection, refused("Perfil grande demais para ser enviado."));
    }
    const std::uint64_t id = connection.id;
    connection.wire->send(*welcome, this, [this, id](std::exception_ptr error) {
        auto connection = find(id);
        if (!connection) return;
        if (error) return end(*connection, error);
        say(*connection->user + " conectado.");
        startLoop(*connection);
    });
}

// A logged-in connection is still the session of its user (a stop of the central or a removal of
// the user may have come in between). The listener plays no part: sessions outlive it.
bool CentralEngine::stillServed(const Connection& connection) const {
    if (!connection.user) return false;
    auto entry = peers.find(*connection.user);
    if (entry == peers.end() || entry->second != connection.wire) return false;
    auto waiting = pending.find(connection.id);
    return waiting == pending.end() || waiting->second == connection.wire;
}

// ---- the session loop ----

void CentralEngine::startLoop(Connection& connection) {
    connection.windowStart = clock();
    connection.windowCount = 0;
    receiveNext(connection);
}

void CentralEngine::receiveNext(Connection& connection) {
    const std::uint64_t id = connection.id;
    connection.wire->receive(
        this,
        [this, id](Message message) {
            if (auto connection = find(id)) handle(*connection, message);
        },
        [this, id](std::exception_ptr error) {
            if (auto connection = find(id)) end(*connection, error);
        });
}

void CentralEngine::handle(Connection& connection, const Message& message) {
    // A fixed window on the monotonic clock: a change of the wall clock must neither lift nor
    // tighten the limit. Audio has a budget of its own: a talker whose link comes back from a stall
    // delivers a burst of stale frames, which are dropped, not a reason to end the session.
    const auto now = clock();
    if (now - connection.windowStart >= Central::rateWindow) {
        connection.windowStart = now;
        connection.windowCount = 0;
        connection.windowAudio = 0;
        connection.audioDropped = false;
    }
    if (message.type == "audio") {
        if (connection.windowAudio >= Central::messagesPerWindow) {
            if (!connection.audioDropped) say("Áudio excedente de " + connection.user.value_or("?") + " descartado.");
            connection.audioDropped = true;
            return receiveNext(connection);
        }
        ++connection.windowAudio;
    } else if (connection.windowCount >= Central::messagesPerWindow) {
        return end(connection, refused("Limite de mensagens excedido."));
    } else {
        ++connection.windowCount;
    }
    if (!stillServed(connection)) return end(connection, std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected)));

    const std::string user = *connection.user;
    const std::uint64_t id = connection.id;
    std::optional<Message> ack;
    try {
        ack = process(message, user);
    } catch (const RoutingRefusal& refusal) {
        Message answer("commandError");
        answer.error = toString(refusal.error);
        answer.requestID = message.requestID;
        // The client reads the case name; the operator of the central reads what it means.
        const std::string reason = describe(refusal.error);
        connection.wire->send(answer, this, [this, id, user, reason](std::exception_ptr error) {
            auto connection = find(id);
            if (!connection) return;
            if (error) return end(*connection, error);
            say("Comando recusado para " + user + ": " + reason);
            receiveNext(*connection);
        });
        return;
    } catch (...) {
        return end(connection, std::current_exception());
    }
    if (!ack) return receiveNext(connection);
    connection.wire->send(*ack, this, [this, id](std::exception_ptr error) {
        auto connection = find(id);
        if (!connection) return;
        if (error) return end(*connection, error);
        receiveNext(*connection);
    });
}

// ---- the end of a connection ----

void CentralEngine::end(Connection& connection, std::exception_ptr error) {
    if (connection.ending) return;
    connection.ending = true;
    say("Sessão encerrada (" + connection.user.value_or("não autenticada") + "): " + Central::reasonText(error),
        Central::detailText(error));

    connection.closeGuard = std::make_unique<QTimer>();
    connection.closeGuard->setSingleShot(true);
    std::weak_ptr<Wire> weakWire = connection.wire;
    QObject::connect(connection.closeGuard.get(), &QTimer::timeout, this, [weakWire] {
        if (auto wire = weakWire.lock()) wire->close();
    });
    connection.closeGuard->start(Central::closeGuard);

    Message closing("error");
    closing.error = Central::participantText(error);
    const std::uint64_t id = connection.id;
    connection.wire->send(closing, this, [this, id](std::exception_ptr) {
        auto connection = find(id);
        if (!connection) return;
        connection->closeGuard.reset();
        connection->loginTimer.reset();
        connection->wire->close();
        cleanUp(*connection);
    });
}

// Removes exactly what this connection owns; another connection of the same user keeps its own.
void CentralEngine::cleanUp(Connection& connection) {
    auto waiting = pending.find(connection.id);
    if (waiting != pending.end() && waiting->second == connection.wire) pending.erase(waiting);
    if (connection.user) {
        const std::string user = *connection.user;
        auto entry = peers.find(user);
        if (entry != peers.end() && entry->second == connection.wire) {
            peers.erase(entry);
            peerVersions.erase(user);
            channelGains.erase(user);
            peerCodec.erase(user);
            decoders.erase(user);
            routings.erase(user);
            encoders.erase(user);
            legacyEncoders.erase(user);
            tallySent.erase(user);
            programChoice.erase(user);
            router.disconnect(user);
            say(user + " desconectado.");
        }
    }
    connections.erase(connection.id);  // the last use of `connection`
}

// ---- commands ----

std::optional<Message> CentralEngine::process(const Message& message, const std::string& user) {
    auto ack = [&](std::optional<std::vector<std::string>> online = std::nullopt) {
        Message answer("ack");
        answer.user = message.type;
        answer.requestID = message.requestID;
        answer.online = std::move(online);
        return answer;
    };

    if (message.type == "levels") {
        const auto gains = message.channelGains.value_or(std::map<std::string, double>{});
        constexpr std::size_t mostChannels = 128;
        if (gains.size() > mostChannels) throw RoutingRefusal(RoutingError::unauthorized);
        for (const auto& [channel, db] : gains) {
            auto account = accounts.find(user);
            if (account == accounts.end()) throw RoutingRefusal(RoutingError::unauthorized);
            auto rights = account->second.groups.find(channel);
            if (rights == account->second.groups.end() || !rights->second.talk) throw RoutingRefusal(RoutingError::unauthorized);
            if (!std::isfinite(db) || db < -20 || db > 12) throw RoutingRefusal(RoutingError::unauthorized);
        }
        channelGains[user] = gains;
        return ack();
    }
    if (message.type == "listen") {
        router.listen(asSet(message.groups), user);
        return ack();
    }
    if (message.type == "talk") {
        std::set<Destination> destinations;
        for (const auto& channel : message.groups.value_or(std::vector<std::string>{})) destinations.insert(Destination::group(channel));
        for (const auto& target : message.users.value_or(std::vector<std::string>{})) destinations.insert(Destination::user(target));
        const bool priority = message.priority.value_or(false);
        router.startTalking(destinations, priority, user);
        if (priority) say("Chamada prioritária de " + user + ": " + joined(message.groups));
        return ack();
    }
    if (message.type == "stop") {
        router.stopTalking(user);
        return ack();
    }
    if (message.type == "program") {
        const std::string name = message.program.value_or("");
        if (name.empty()) {
            programChoice.erase(user);
        } else {
            const auto feeds = programFeeds();
            if (std::find(feeds.begin(), feeds.end(), name) == feeds.end()) throw RoutingRefusal(RoutingError::unauthorized);
            programChoice[user] = name;
        }
        return ack();
    }
    if (message.type == "clear") {
        const auto cut = router.clear(asSet(message.groups), user);
        Message forced("forcedStop");
        forced.user = user;
        forced.groups = message.groups;
        for (const auto& talker : cut) {
            auto wire = peers.find(talker);
            if (wire != peers.end()) wire->second->submit(forced, false, [](std::exception_ptr) {});
        }
        say(user + " limpou " + joined(message.groups) + ": " + std::to_string(cut.size()) + " transmissão(ões) encerrada(s).");
        return ack();
    }
    if (message.type == "audio") {
        if (message.opus) {
            auto codec = peerCodec.find(user);
            if (codec == peerCodec.end() || codec->second == MediaCodec::pcm24) throw NetworkFailure(VeltranoError::malformedMessage);
            if (message.opus->size() > Central::longestOpusPacket) throw NetworkFailure(VeltranoError::malformedMessage);
            // A packet no decoder would take reaches nobody, as when every packet was decoded here.
            if (!opusCoding().decodable(*message.opus)) return std::nullopt;
            auto decoder = decoders.find(user);
            const bool continuing = decoder != decoders.end() && decoder->second.current;
            if (decoder != decoders.end()) decoder->second.current = false;
            const Bytes& packet = *message.opus;
            distribute([this, &user, &packet, continuing] { return decodeFrom(user, packet, continuing); },
                       MediaFanout::SourcePacket{codec->second, packet}, std::nullopt, user);
        } else if (message.audio && message.audio->size() == static_cast<std::size_t>(AudioFrame::legacyBytes)) {
            auto frame = opusCoding().fromLegacy(*message.audio);
            if (!frame) throw NetworkFailure(VeltranoError::malformedMessage);
            distribute([&frame]() -> std::optional<Bytes> { return std::move(*frame); }, std::nullopt, *message.audio, user);
        } else if (message.audio && message.audio->size() == static_cast<std::size_t>(AudioFrame::bytes)) {
            const Bytes& frame = *message.audio;
            distribute([&frame]() -> std::optional<Bytes> { return frame; }, std::nullopt, std::nullopt, user);
        } else {
            throw NetworkFailure(VeltranoError::malformedMessage);
        }
        return std::nullopt;
    }
    if (message.type == "ping") {
        std::vector<std::string> online;
        for (const auto& [name, wire] : peers) online.push_back(name);
        return ack(online);
    }
    throw NetworkFailure(VeltranoError::malformedMessage);
}

std::optional<Bytes> CentralEngine::decodeFrom(const std::string& from, const Bytes& packet, bool continuing) {
    auto& talker = decoders[from];
    if (!continuing || !talker.decoder) talker.decoder = opusCoding().makeDecoder();
    if (!talker.decoder) {
        decoders.erase(from);
        return std::nullopt;
    }
    auto frame = talker.decoder->decode(packet);
    talker.current = frame.has_value();
    return frame;
}

}  // namespace veltrano::detail
