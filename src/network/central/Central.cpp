#include "central/Central.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>

#include "central/CentralEngine.h"
#include "client/LoginAnnouncement.h"
#include "protocol/DescriptorBudget.h"
#include "protocol/HandOffMark.h"
#include "protocol/Message.h"
#include "protocol/TextRules.h"
#include "protocol/VeltranoError.h"
#include "protocol/SystemErrorText.h"

namespace veltrano {

namespace {

std::vector<std::pair<std::string, std::string>> splitCredentials(const std::vector<std::string>& credentials) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& credential : credentials) {
        auto nul = credential.find('\0');
        if (nul == std::string::npos) pairs.emplace_back(credential, std::string());
        else pairs.emplace_back(credential.substr(0, nul), credential.substr(nul + 1));
    }
    return pairs;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

// ---- the public object ----

// The feeders hand frames over here rather than one queued call each: a queued call per frame
// would pile up in the event queue without bound while the central's thread is held, and all of it
// would play late afterwards. One drain is queued at a time and takes whatever waits.
struct Central::BridgeInbox {
    std::mutex lock;  // guards everything below; held only to queue or take frames
    std::deque<std::pair<std::string, Bytes>> frames;  // in the order handed over, across bridges
    std::map<std::string, std::size_t> waiting;         // frames of each bridge in `frames`
    bool drainQueued = false;
    std::uint64_t dropped = 0;
};

Central::Central(Log log, OnFailure onFailure, Log detail)
    : log_(std::move(log)), onFailure_(std::move(onFailure)), bridgeInbox_(std::make_shared<BridgeInbox>()) {
    if (!QCoreApplication::instance()) throw std::logic_error("a Central needs a QCoreApplication");
    thread_.setObjectName(QStringLiteral("veltrano.central"));
    engine_ = new detail::CentralEngine(log_, [this](std::uint64_t generation, std::string description) {
        listenerLost(generation, std::move(description));
    }, std::move(detail));
    engine_->moveToThread(&thread_);
    thread_.start();
}

Central::~Central() {
    std::vector<std::thread> failures;
    {
        std::lock_guard guard(failureLock_);
        closing_ = true;
        failures.swap(failureThreads_);
    }
    for (auto& failure : failures) failure.join();
    {
        std::lock_guard operation(operations_);
        bool idle = false;
        onCentral([&] { idle = engine_->idle(); });
        if (!idle || announcement_) stopLocked();
    }
    onCentral([this] { delete engine_; });
    thread_.quit();
    thread_.wait();
}

void Central::requireOtherThread() const {
    if (QThread::currentThread() == &thread_) {
        throw std::logic_error("Central: start and stop would wait for the central's own thread");
    }
}

void Central::useClock(Clock clock) {
    requireOtherThread();
    onCentral([this, &clock] { engine_->clock = std::move(clock); });
}

void Central::useLoginTimeout(std::chrono::milliseconds timeout) {
    requireOtherThread();
    onCentral([this, timeout] { engine_->loginTimeout = timeout; });
}

void Central::onCentral(const std::function<void()>& work) {
    // What the call throws is thrown here, on the caller's thread.
    std::exception_ptr failure;
    runOn(engine_, [&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

void Central::start(const CentralConfiguration& configuration) {
    requireOtherThread();
    std::lock_guard operation(operations_);
    raiseDescriptorLimit();
    std::optional<PasswordLogin::Info> info;
    onCentral([&] { info = engine_->open(configuration); });
    if (info) {
        try {
            announcement_ = std::make_unique<LoginAnnouncement>(*info, log_);
            announced_ = *info;
            announcement_->start();
        } catch (...) {
            if (announcement_) {
                announcement_->cancel();
                announcement_.reset();
            }
            onCentral([&] { engine_->abandonListener(); });
            throw;
        }
    }
    onCentral([&] { engine_->markReady(); });
}

void Central::reconfigure(const CentralConfiguration& configuration) {
    requireOtherThread();
    std::lock_guard operation(operations_);
    std::optional<PasswordLogin::Info> announcement;
    onCentral([&] { announcement = engine_->reconfigure(configuration); });
    announce(announcement);
    onCentral([&] { engine_->reconfigured(configuration); });
}

// Clients must never be sent to an old name or salt, nor invited to password login once it is gone:
// the record is fixed per service, so a changed one means a new service.
void Central::announce(const std::optional<PasswordLogin::Info>& info) {
    if (announcement_ && (!info || announced_ != *info)) {
        announcement_->cancel();
        announcement_.reset();
    }
    if (!info || announcement_) return;
    auto made = std::make_unique<LoginAnnouncement>(*info, log_);
    try {
        made->start();
    } catch (const std::exception&) {
        return;  // the central runs without it; the next change of the configuration tries again
    }
    announcement_ = std::move(made);
    announced_ = *info;
}

void Central::updateTally(const std::map<int, TallyState>& states) {
    requireOtherThread();
    onCentral([&] { engine_->updateTally(states); });
}

void Central::addAudioBridge(const std::string& id, const std::string& kind, const std::string& target, bool input,
                             bool output, BridgeReceive receive) {
    requireOtherThread();
    onCentral([&] { engine_->addAudioBridge(id, kind, target, input, output, std::move(receive)); });
}

void Central::removeAudioBridge(const std::string& id) {
    requireOtherThread();
    onCentral([&] { engine_->removeAudioBridge(id); });
}

void Central::injectAudioBridge(const std::string& id, Bytes audio) {
    bool queueDrain = false;
    {
        std::lock_guard guard(bridgeInbox_->lock);
        auto& frames = bridgeInbox_->frames;
        if (++bridgeInbox_->waiting[id] > bridgeBacklog) {
            // At most bridgeBacklog × the bridges wait, so the look for this bridge's oldest is short.
            const auto oldest =
                std::find_if(frames.begin(), frames.end(), [&](const auto& entry) { return entry.first == id; });
            frames.erase(oldest);
            --bridgeInbox_->waiting[id];
            ++bridgeInbox_->dropped;
        }
        frames.emplace_back(id, std::move(audio));
        queueDrain = !std::exchange(bridgeInbox_->drainQueued, true);
    }
    if (!queueDrain) return;
    postTo(engine_, [engine = engine_, inbox = bridgeInbox_] {
        std::deque<std::pair<std::string, Bytes>> taken;
        {
            std::lock_guard guard(inbox->lock);
            taken.swap(inbox->frames);
            inbox->waiting.clear();
            inbox->drainQueued = false;
        }
        for (const auto& [id, frame] : taken) engine->injectAudioBridge(id, frame);
    });
}

std::uint64_t Central::bridgeFramesDropped() const {
    std::lock_guard guard(bridgeInbox_->lock);
    return bridgeInbox_->dropped;
}

void Central::stop() {
    requireOtherThread();
    std::lock_guard operation(operations_);
    stopLocked();
}

void Central::stopLocked() {
    onCentral([&] { engine_->closeListener(); });
    if (announcement_) {
        announcement_->cancel();
        announcement_.reset();
    }
    onCentral([&] { engine_->closeSessions(); });
}

// A listener that had been running failed: stop the central, as the owner would, then tell it.
void Central::listenerLost(std::uint64_t generation, std::string description) {
    std::lock_guard guard(failureLock_);
    if (closing_) return;
    failureThreads_.emplace_back([this, generation, description = std::move(description)] {
        bool current = false;
        std::lock_guard operation(operations_);
        onCentral([&] { current = engine_->runs(generation); });
        if (!current) return;  // stopped or restarted meanwhile: not this start's failure
        stopLocked();
        if (onFailure_) onFailure_(description);
    });
}

std::vector<std::string> Central::credentials(const CentralConfiguration& configuration) {
    std::vector<std::string> list;
    for (const auto& account : configuration.accounts) {
        if (!account.enabled) continue;
        list.push_back(account.id + '\0' + account.key);
        if (account.passwordKey) {
            list.push_back(std::string(PasswordLogin::identityPrefix) + account.id + '\0' + *account.passwordKey);
        }
    }
    std::sort(list.begin(), list.end());
    return list;
}

// A frame that does not decode is named, never quoted: the reader's text carries the peer's bytes,
// which may not even be UTF-8 (and an "error" that cannot be encoded would never leave). Any other
// text is made valid UTF-8 and kept short for the same reason.
std::string Central::participantText(const std::exception& error) {
    if (dynamic_cast<const MessageCodingError*>(&error)) return std::string(caseName(VeltranoError::malformedMessage));
    std::string text = renderError(error);
    if (text.size() > longestErrorText) {
        std::size_t cut = longestErrorText;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    if (isValidUtf8(text)) return text;
    std::string clean;
    for (unsigned char byte : text) clean += byte < 0x80 ? static_cast<char>(byte) : '?';
    return clean;
}

std::string Central::participantText(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return participantText(e);
    } catch (...) {
        return "unknown error";
    }
}

std::string Central::reasonText(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const MessageCodingError&) {
        return "Mensagem de rede inválida.";
    } catch (const NetworkFailure& failure) {
        // Its description is already Portuguese: the refusal's own text, or the case's sentence.
        if (failure.error == VeltranoError::rejected && failure.text.empty()) return "Acesso recusado.";
        return failure.what();
    } catch (const RoutingRefusal& refusal) {
        return describe(refusal.error);
    } catch (const TransportFailure& failure) {
        return failure.what();  // what happened; the library's words are the detail
    } catch (const std::exception& other) {
        return participantText(other);
    } catch (...) {
        return "Erro desconhecido.";
    }
}

std::string Central::detailText(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const MessageCodingError& coding) {
        return coding.what();
    } catch (...) {
        return libraryDetail(error);
    }
}

// ---- the central's thread ----

namespace detail {

void CentralListener::incomingConnection(qintptr descriptor) { engine.accept(descriptor); }

void CentralListener::takeOver() {
    pauseAccepting();
    notifier = std::make_unique<QSocketNotifier>(socketDescriptor(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, this, [this] { acceptSome(); });
}

void CentralListener::acceptSome() {
    // Enough for a burst of real clients; the rest wait for the next turn, after the sessions.
    constexpr int mostPerTurn = 16;
    for (int i = 0; i < mostPerTurn && !resting; ++i) {
        const int descriptor = ::accept4(static_cast<int>(socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            engine.accept(descriptor);
            if (!notifier) return;  // the central closed this listener meanwhile
            continue;
        }
        switch (errno) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return rest();
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EPERM:
            continue;  // that connection's own trouble, already gone
        default: {
            const int error = errno;
            notifier.reset();
            engine.listenerFailed(*this, systemErrorText(error));
            return;
        }
        }
    }
}

void CentralListener::rest() {
    engine.listenerResting();
    resting = true;
    notifier->setEnabled(false);
    QTimer::singleShot(Central::acceptPause, this, [this] {
        resting = false;
        if (notifier) notifier->setEnabled(true);
    });
}

CentralEngine::CentralEngine(Central::Log log, std::function<void(std::uint64_t, std::string)> listenerLost, Central::Log detail)
    : log(std::move(log)), detail(std::move(detail)), listenerLost(std::move(listenerLost)) {}

// Runs on the central's thread: the Wires go before the context their callbacks are queued to.
CentralEngine::~CentralEngine() {
    connections.clear();
    pending.clear();
    peers.clear();
    listener.reset();
}

std::optional<PasswordLogin::Info> CentralEngine::open(const CentralConfiguration& configuration) {
    if (listener) throw NetworkFailure(VeltranoError::rejected, "Central já iniciada.");
    configuration.validate();
    serverName = configuration.name.value_or("Veltrano");
    applyDirectory(configuration);
    const auto effective = configuration.effectiveAccounts();
    accounts.clear();
    for (const auto& account : effective) accounts[account.id] = account;
    for (const auto& account : effective) router.configure(account.user());

    port = configuration.port;
    openListener(Central::credentials(configuration));

    if (!configuration.passwordSalt) return std::nullopt;
    return PasswordLogin::Info{serverName, *configuration.passwordSalt, port};
}

void CentralEngine::useCredentials(const std::vector<std::string>& credentials) {
    listenerParameters = std::make_shared<const TransportParameters>(veltrano::parameters(splitCredentials(credentials)));
    listenerCredentials = credentials;
}

void CentralEngine::openListener(const std::vector<std::string>& credentials) {
    useCredentials(credentials);
    auto opened = std::make_unique<CentralListener>(*this, ++listenerGenerations);
    opened->setListenBacklogSize(Central::listenBacklog);
    if (!opened->listen(QHostAddress::Any, port)) {
        const TransportFailure failure(transportReason(opened->serverError(), TransportStage::listening),
                                       opened->errorString().toStdString());
        say("Falha na central: " + std::string(failure.what()), failure.detail);
        throw failure;
    }
    opened->takeOver();
    say("Central pronta na porta " + std::to_string(port) + ".");
    listener = std::move(opened);
}

void CentralEngine::abandonListener() {
    listenerReady = false;
    listener.reset();
}

void CentralEngine::listenerFailed(CentralListener& failed, const std::string& description) {
    say("Falha na central: " + std::string(Central::listenerStoppedText), description);
    if (listener.get() == &failed && listenerReady) listenerLost(failed.generation, Central::listenerStoppedText);
}

// A flood, or the process at its open-file limit: sessions go on, and so does the listener shortly.
void CentralEngine::listenerResting() { say("Central sem recursos para novas conexões; aguardando."); }

void CentralEngine::applyDirectory(const CentralConfiguration& configuration) {
    serverName = configuration.name.value_or("Veltrano");
    const auto all = configuration.allGroups();
    groupNames = std::set<std::string>(all.begin(), all.end());
    abbreviations = configuration.abbreviations.value_or(std::map<std::string, std::string>{});
    channelSets = configuration.channelSets.value_or(std::vector<ChannelSet>{});
    displayNames.clear();
    for (const auto& account : configuration.accounts) {
        if (!account.displayName) continue;
        auto shown = trimmed(*account.displayName);
        if (!shown.empty() && shown != account.id) displayNames[account.id] = shown;
    }
    passwordSalt = configuration.passwordSalt;
}

void CentralEngine::closeListener() {
    listenerReady = false;
    listener.reset();  // closes the socket at once: nothing more is admitted
}

void CentralEngine::closeSessions() {
    for (auto& [id, wire] : pending) {
        if (wire) wire->close();
        else connections.erase(id);  // it never sent a byte: its socket goes with it
    }
    pending.clear();
    auto sessions = std::move(peers);
    peers.clear();
    peerVersions.clear();
    channelGains.clear();
    peerCodec.clear();
    decoders.clear();
    routings.clear();
    encoders.clear();
    legacyEncoders.clear();
    tallySent.clear();
    tallyMap.clear();
    programChoice.clear();
    for (auto& [user, wire] : sessions) {
        wire->close();
        router.disconnect(user);
    }
    auto registered = std::move(bridges);
    bridges.clear();
    for (const auto& [id, bridge] : registered) router.disconnect(id);
    say("Central encerrada.");
}

}  // namespace detail

}  // namespace veltrano
