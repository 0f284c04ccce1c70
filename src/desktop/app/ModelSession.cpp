// The client session in the model: joining a central, the attempt's steps, the invitation file,
// and the loops of an established session (heartbeat, activity clock, receive loop, microphone).
#include <algorithm>
#include <system_error>

#include "app/ApplicationEnd.h"
#include "app/VeltranoModel.h"
#include "audio/AudioError.h"
#include "client/Connection.h"
#include "client/ServerAddress.h"
#include "core/AudioFrame.h"
#include "core/OpusCodec.h"
#include "protocol/AudioPackets.h"
#include "protocol/CentralConfiguration.h"
#include "protocol/JsonText.h"
#include "protocol/Transport.h"
#include "protocol/VeltranoError.h"
#include "protocol/SystemErrorText.h"

namespace veltrano {

namespace {

constexpr const char* connectingText = "Conectando…";
constexpr const char* disconnectedText = "Desconectado.";
constexpr const char* connectedText = "Conectado. Selecione os destinos e mantenha PTT pressionado para falar.";
// Put in front of a failed password login, whose causes the operator can mend by typing again.
constexpr const char* passwordLoginPrefix =
    "Não foi possível entrar. Confira usuário, senha e se a central está disponível. ";
constexpr const char* deviceMissingText = "Interface selecionada não está conectada.";
constexpr const char* silenceText = "A central deixou de responder por 20 s.";
constexpr const char* profileServerName = "Veltrano";  // shown until the central names itself
constexpr const char* programSource = "PGM";           // the one speaker of the program feed

// Seconds of the monotonic clock, as the core takes its times.
double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TextList sorted(const TextSet& names) { return TextList(names.begin(), names.end()); }

}  // namespace

void VeltranoModel::join() { startJoin(false); }

void VeltranoModel::signIn(const Invitation& invitation) {
    if (role_ == AppRole::server || connected_) return;
    // Only a retry of a refused sign-in runs under the form: the operator's new sign-in replaces it.
    if (joining_) leave(disconnectedText, false);
    setInvitation(invitation);
    setHost(invitation.host);
    setConnectionPort(std::to_string(invitation.port));
    join();
}

void VeltranoModel::showSessionRetry(int seconds) {
    setStatus((joinRefusal_.empty() ? std::string(sessionWaitingText) : joinRefusal_ + " ") + "Nova tentativa em " +
              std::to_string(seconds) + " s\u2026");
}

void VeltranoModel::startJoin(bool retry) {
    if (role_ == AppRole::server || !invitation_ || joining_ || connected_) return;
    std::optional<ServerAddress> address;
    try {
        address.emplace(host_, connectionPort_);
    } catch (const std::exception& failure) {
        setStatus(failure.what());
        return;
    }
    if (hungAudio_->any()) {
        // Another engine would hang on the same device, and each one holds its threads and its
        // connection to the audio server: the policy's retry waits for the device to let go.
        if (retry) {
            retryWhenAudioLetsGo_ = true;
            setStatus(AudioIO::hungText);
            return;
        }
        clientReconnect_->begin();
        leave(AudioIO::hungText, true);
        return;
    }
    clientReconnect_->begin();
    // The operator's own join stands against what the keychain may still answer about the saved one.
    if (!retry) dropSavedInvitationRead();

    Invitation normalized = *invitation_;
    normalized.host = address->host;
    normalized.port = address->port;
    setInvitation(normalized);
    loadLevels();
    // A retry keeps the failure it follows on the sign-in form, which stays up meanwhile.
    if (!retry) setSignInFailure({});
    joinRefusal_.clear();
    setJoining(true);
    setStatus(connectingText);

    const QUuid attempt = session_.renew();
    // Asked only now, and answered on a later turn of the loop: a keyring that keeps its dialog open
    // holds up neither the join nor a "Desconectar".
    if (!retry) offerToKeychain(normalized);
    voiceActivity_ = std::make_shared<ReceivedVoiceActivity>();
    if (!sessionNetwork_) sessionNetwork_ = std::make_unique<SerialWorker>("veltrano.client");
    if (!sessionAudio_) sessionAudio_ = std::make_unique<SerialWorker>("veltrano.audio");
    attemptStop_ = std::stop_source();
    if (!gateErrors_) {
        // Set once: the gate's handler may be running on a wire thread while a later session
        // installs its own, so the handler itself never changes, only where it leads.
        gateErrors_ = std::make_shared<GateErrors>();
        gate_.setOnError([route = gateErrors_](std::exception_ptr error) {
            std::function<void(std::exception_ptr)> handler;
            {
                std::lock_guard guard(route->lock);
                handler = route->handler;
            }
            if (handler) handler(error);
        });
    }
    {
        std::lock_guard guard(gateErrors_->lock);
        gateErrors_->handler = onOwnerThreadIfCurrent<std::exception_ptr>(
            this, &VeltranoModel::session_,
            [](VeltranoModel& model, std::exception_ptr error) { model.leave(model.sessionFailureText(error), true); });
    }

    const bool passwordLogin = normalized.passwordLogin.value_or(false);
    auto opened = onOwnerThread<std::shared_ptr<Wire>>(this, [attempt, normalized](VeltranoModel& model, std::shared_ptr<Wire> wire) {
        model.transportOpened(attempt, normalized, std::move(wire));
    });
    auto failed = onOwnerThread<std::exception_ptr>(this, [attempt, passwordLogin](VeltranoModel& model, std::exception_ptr error) {
        model.attemptFailed(attempt, passwordLogin, error);
    });
    sessionNetwork_->post([normalized, stop = attemptStop_.get_token(), opened, failed] {
        try {
            opened(connectTransport(normalized, stop));
        } catch (...) {
            failed(std::current_exception());
        }
    });
}

void VeltranoModel::transportOpened(const QUuid& attempt, const Invitation& invitation, std::shared_ptr<Wire> wire) {
    if (!session_.isCurrent(attempt)) {
        wire->close();
        return;
    }
    wire_ = wire;

    // Closing the Wire is what ends a login that gets no answer: the login then fails with it.
    loginWatchdog_ = std::make_unique<QTimer>();
    loginWatchdog_->setSingleShot(true);
    QObject::connect(loginWatchdog_.get(), &QTimer::timeout, [weak = std::weak_ptr<Wire>(wire)] {
        if (auto open = weak.lock()) open->close();
    });
    loginWatchdog_->start(sessionTiming.loginTimeout);

    const bool passwordLogin = invitation.passwordLogin.value_or(false);
    auto welcomed = onOwnerThread<Message>(this, [attempt, invitation, wire](VeltranoModel& model, Message welcome) {
        if (!model.session_.isCurrent(attempt)) {
            wire->close();
            return;
        }
        model.loggedIn(attempt, invitation, welcome);
    });
    auto failed = onOwnerThread<std::exception_ptr>(this, [attempt, passwordLogin](VeltranoModel& model, std::exception_ptr error) {
        model.attemptFailed(attempt, passwordLogin, error);
    });
    sessionNetwork_->post([invitation, wire, welcomed, failed] {
        try {
            welcomed(login(invitation, *wire, OpusFormat::available()));
        } catch (...) {
            failed(std::current_exception());
        }
    });
}

void VeltranoModel::loggedIn(const QUuid& attempt, const Invitation& invitation, const Message& welcome) {
    const bool passwordLogin = invitation.passwordLogin.value_or(false);
    // The watchdog may have closed the Wire just after the welcome arrived: no session on it.
    const bool timedOut = !loginWatchdog_ || !loginWatchdog_->isActive();
    loginWatchdog_.reset();
    if (timedOut) {
        attemptFailed(attempt, passwordLogin, NetworkFailure(VeltranoError::disconnected).what());
        return;
    }
    if (!welcome.protocolVersion || *welcome.protocolVersion < oldestCentralProtocol) {
        attemptFailed(attempt, passwordLogin, NetworkFailure(VeltranoError::rejected, outdatedCentralText).what());
        return;
    }
    const auto version = *welcome.protocolVersion;
    setSupportsChannelLevels(version != oldestCentralProtocol);

    const auto codec = negotiateCodec(version, welcome.codecs, supportedCodecs(opusCoding()), opusCoding().opusAvailable());
    gate_.setOutgoing(std::make_unique<OutgoingAudio>(codec, opusCoding()));

    setSelectedGroups({});
    setSelectedUsers({});
    setPageIndex(0);
    apply(ParticipantProfile(welcome, invitation.user, profileServerName), true);

    // The microphone path: off the main thread from the capture to the gate, which decides whether
    // the frame leaves; only for as long as this session holds the engine.
    if (microphone_) microphone_->revoke();
    microphone_ = std::make_shared<Revocable<Microphone>>(microphonePath_);
    AudioIO::OnFrame onFrame = [microphone = microphone_](const Bytes& frame) {
        microphone->use([&](Microphone& path) { path.gate.enqueue(path.processor.microphone(frame)); });
    };
    AudioIO::OnFailure onFailure = onOwnerThreadIfCurrent<std::string>(
        this, &VeltranoModel::session_, [](VeltranoModel& model, std::string message) { model.leave(message, true); });
    auto started = onOwnerThread<>(this, [attempt, invitation](VeltranoModel& model) { model.audioStarted(attempt, invitation); });
    auto failed = onOwnerThread<std::exception_ptr>(this, [attempt, passwordLogin](VeltranoModel& model, std::exception_ptr error) {
        model.attemptFailed(attempt, passwordLogin, error);
    });
    // The device list asks the audio server, which may be slow: it is read here, off the main
    // thread, and within the limit. Nothing here reaches the model but through the queued
    // callbacks: the job may outlive it.
    if (audio_) sessionAudio_->post([old = std::move(audio_)]() mutable { old.reset(); });
    audio_ = makeAudio();
    sessionAudio_->post([audio = audio_, hung = hungAudio_, reader = deviceList, limit = sessionTiming.deviceListLimit,
                         inputUID = inputDeviceUID_, outputUID = outputDeviceUID_, inputChannel = inputChannel_,
                         outputChannel = outputChannel_, onFrame, onFailure, started, failed] {
        try {
            // An engine of an earlier session may have hung in its stop since the join began.
            if (hung->any()) throw AudioError::unavailable(AudioIO::hungText);
            // Only a chosen device needs the list; the defaults are the server's own.
            const auto devices = inputUID.empty() && outputUID.empty() ? std::vector<AudioHardwareDevice>()
                                                                       : AudioHardware::listWithin(reader, limit);
            const auto pick = [&](const std::string& uid) -> std::optional<AudioHardwareDevice> {
                if (uid.empty()) return std::nullopt;
                if (const auto* found = AudioHardware::find(devices, uid)) return *found;
                throw AudioError::unavailable(deviceMissingText);
            };
            const auto input = pick(inputUID);
            const auto output = pick(outputUID);
            audio->start(std::nullopt, input, output, inputChannel,
                         outputChannel == 0 ? std::nullopt : std::optional<int>(outputChannel), onFrame, onFailure);
            started();
        } catch (...) {
            failed(std::current_exception());
        }
    });
}

std::shared_ptr<AudioIO> VeltranoModel::makeAudio() {
    // A device change that proved harmless is worth a line in the log, and so is what playback went
    // through (record() may be called from any thread, and the log outlives every engine).
    return AudioIO::make(engineLog(), [backend = audioBackend] { return backend ? backend() : pulseBackend(); },
                         hungAudio_, audioClock);
}

void VeltranoModel::audioLetGo() {
    if (!retryWhenAudioLetsGo_) return;
    retryWhenAudioLetsGo_ = false;
    // Only while the policy still wants the session: a disconnect meanwhile drops the retry.
    if (clientReconnect_->enabled() && clientReconnect_->wanted()) startJoin(true);
}

void VeltranoModel::audioStarted(const QUuid& attempt, const Invitation& invitation) {
    // A stale start needs no stop of its own: the leave() that made it stale handed a stop to the
    // audio worker after it, and closed its Wire.
    if (!session_.isCurrent(attempt)) return;
    setJoining(false);
    setConnected(true);
    setSessionEndReason({});
    setSignInFailure({});
    clientReconnect_->succeeded();
    gate_.set(wire_, false);
    diagnostics_.record("Sessão conectada a " + invitation.host + " como " + invitation.user);
    setStatus(connectedText);
    Message listen("listen");
    listen.groups = sorted(listening_);
    send(listen);
    sendLevels();
    lastPong_ = sessionClock();
    startLoops(attempt);
}

void VeltranoModel::attemptFailed(const QUuid& attempt, bool passwordLogin, const std::string& text,
                                  const std::string& refusal) {
    if (!session_.isCurrent(attempt)) return;
    const bool signIn = passwordLogin && !connected_;
    const std::string reason = (signIn ? std::string(passwordLoginPrefix) : std::string()) + text;
    // Before the leave: its retry tells the wait at once.
    joinRefusal_ = connected_ ? std::string() : refusal;
    leave(reason, true);
    if (signIn) setSignInFailure(reason);
}

void VeltranoModel::attemptFailed(const QUuid& attempt, bool passwordLogin, std::exception_ptr failure) {
    if (!session_.isCurrent(attempt)) return;
    // A refusal is the central's answer: said as such, for as long as it is given.
    std::string refusal;
    try {
        std::rethrow_exception(failure);
    } catch (const TransportFailure& transport) {
        if (transport.reason == TransportFailure::Reason::keyMismatch) {
            refusal = passwordLogin ? signInRefusedText : invitationRefusedText;
        }
    } catch (const LoginRefusal& answer) {
        refusal = answer.what();
    } catch (...) {
    }
    const std::string text = sessionFailureText(failure);
    attemptFailed(attempt, passwordLogin, refusal.empty() ? text : refusal, refusal);
}

std::string VeltranoModel::sessionFailureText(std::exception_ptr failure) {
    if (!failure) return {};
    const std::string text = describe(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const MessageCodingError& coding) {
        diagnostics_.record(text + " Detalhe: " + coding.what());
    } catch (const nlohmann::json::exception& error) {
        diagnostics_.record(text + " Detalhe: " + jsonErrorDetail(error));
    } catch (const TransportFailure& transport) {
        diagnostics_.record(text + " Detalhe: " + transport.detail);
    } catch (...) {
    }
    return text;
}

void VeltranoModel::startLoops(const QUuid& attempt) {
    heartbeat_ = std::make_unique<QTimer>();
    QObject::connect(heartbeat_.get(), &QTimer::timeout, this, [this, attempt] { heartbeatTick(attempt); });
    heartbeat_->start(sessionTiming.heartbeatPeriod);

    activityClock_ = std::make_unique<QTimer>();
    QObject::connect(activityClock_.get(), &QTimer::timeout, this, [this, attempt] { activityTick(attempt); });
    activityClock_->start(sessionTiming.activityPeriod);

    // The receive loop: audio is decoded, levelled and handed to the playback queue right here,
    // without the main thread; every other message is handed to the main thread in order, with
    // never more than `mostMessagesWaiting` waiting there.
    const bool passwordLogin = invitation_ && invitation_->passwordLogin.value_or(false);
    handOver_ = std::make_shared<HandOver>(mostMessagesWaiting);
    auto deliver = onOwnerThreadIfCurrent<Message>(this, &VeltranoModel::session_, [attempt, passwordLogin, handOver = handOver_](VeltranoModel& model, Message message) {
        handOver->taken();
        try {
            model.handle(message, attempt);
        } catch (...) {
            model.attemptFailed(attempt, passwordLogin, std::current_exception());
        }
    });
    auto ended = onOwnerThread<std::exception_ptr>(this, [attempt, passwordLogin](VeltranoModel& model, std::exception_ptr error) {
        model.attemptFailed(attempt, passwordLogin, error);
    });
    sessionNetwork_->post([wire = wire_, incoming = std::make_shared<IncomingAudio>(opusCoding()),
                           activity = voiceActivity_, processor = &levelProcessor_, audio = audio_, handOver = handOver_,
                           deliver, ended] {
        try {
            for (;;) {
                Message message = wire->receive();
                if (message.type != "audio" || !message.user) {
                    if (!handOver->give()) return;  // the session has ended
                    deliver(std::move(message));
                    continue;
                }
                if (!isSourceName(*message.user)) continue;
                const auto pcm = incoming->pcm(message);
                if (!pcm) continue;
                const double now = uptime();
                if (message.program) {
                    const auto out = processor->program(*pcm, now);
                    if (out.size() == AudioFrame::bytes) audio->play(out, programSource);
                    continue;
                }
                const auto out = processor->receive(*pcm, message.groups, message.directAudio.value_or(false),
                                                    message.channelGains, message.priority.value_or(false), now);
                if (out.size() == AudioFrame::bytes) audio->play(out, *message.user);
                // As it came from the network: a source the listener turned down still shows as speaking.
                activity->receive(*pcm, *message.user, now);
            }
        } catch (...) {
            ended(std::current_exception());
        }
    });
}

void VeltranoModel::heartbeatTick(const QUuid& attempt) {
    if (!session_.isCurrent(attempt)) return;
    if (sessionClock() - lastPong_ > sessionTiming.silenceLimit) {
        leave(silenceText, true);
        return;
    }
    send(Message("ping"));
}

void VeltranoModel::activityTick(const QUuid& attempt) {
    if (!session_.isCurrent(attempt) || !voiceActivity_) return;
    const double now = uptime();
    const auto snapshot = voiceActivity_->snapshot(now);
    if (snapshot.speakers != speakingUsers_) setSpeakingUsers(snapshot.speakers);
    // Copied only when a name joins, and never past the bound.
    std::optional<TextSet> heard;
    for (const auto& speaker : snapshot.speakers) {
        const TextSet& current = heard ? *heard : heardUsers_;
        if (current.size() >= mostHeardUsers) break;
        if (current.contains(speaker)) continue;
        if (!heard) heard = heardUsers_;
        heard->insert(speaker);
    }
    if (heard) setHeardUsers(std::move(*heard));
    if (snapshot.latest) {
        const auto name = shown(*snapshot.latest);
        if (name != lastSpeaker_) setLastSpeaker(name);
    }
    const bool priority = levelProcessor_.priorityCallActive(now);
    if (priority != priorityActive_) setPriorityActive(priority);
}

void VeltranoModel::loadInvitation() {
    if (role_ == AppRole::server) return;
    clientReconnect_->stop();
    const auto source = chooseFile ? chooseFile(FileKind::invitation) : std::nullopt;
    if (!source) return;
    Invitation loaded;
    try {
        loaded = veltrano::loadInvitation(*source);
        const auto key = base64Decode(loaded.key);
        if (!key || key->size() != pskKeyBytes) throw NetworkFailure(VeltranoError::invalidConfiguration);
        // Line breaks and the like stay: a central may name its accounts so, and the window shows
        // them replaced. A name no central could have given is refused.
        if (!isAccountIdText(loaded.user)) throw NetworkFailure(VeltranoError::rejected, invitationUserRefusedText);
    } catch (const std::system_error& failure) {
        setStatus("Não foi possível ler o arquivo: " + systemErrorText(failure.code()) + ".");
        return;
    } catch (const std::exception& failure) {
        setStatus(failure.what());
        return;
    }
    dropSavedInvitationRead();
    setInvitation(loaded);
    setHost(loaded.host);
    setConnectionPort(std::to_string(loaded.port));
    setStatus("Convite de " + loaded.user + " carregado.");
    offerToKeychain(loaded);
}

void VeltranoModel::endSession() {
    attemptStop_.request_stop();
    if (wire_) wire_->close();
    if (handOver_) handOver_->close();
    heartbeat_.reset();
    activityClock_.reset();
    loginWatchdog_.reset();
    // The receive loop ends with the closed Wire.
    sessionNetwork_.reset();
    checkStop_.request_stop();
    connectionCheck_.reset();
    // The capture thread uses the gate and the level processor, which go with the model.
    if (microphone_) microphone_->revoke();
    // A start or stop in the audio server's hands is not waited for: the worker and the engine
    // end on a thread of their own, each step of theirs bounded, touching nothing of the model.
    if (sessionAudio_ || audio_) {
        LingeringThreads::start("veltrano.audend", [worker = std::move(sessionAudio_), audio = std::move(audio_)]() mutable {
            worker.reset();
            if (audio) audio->stop();
            audio.reset();
        });
    }
    gate_.set(nullptr, false);
}

}  // namespace veltrano
