// What the central tells a running session (acknowledgements, refusals, profiles, tally, forced
// stops), how a profile reaches the published fields, and how a session ends.
#include <algorithm>

#include "app/VeltranoModel.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

namespace {

constexpr const char* refusedPrefix = "Comando recusado: ";
constexpr const char* refusedWithoutReason = "sem permissão";
constexpr const char* closedWithoutReason = "Operação recusada.";
constexpr const char* forcedStopPrefix = "Transmissão encerrada por ";
constexpr const char* forcedStopDefaultUser = "ADM";  // a clear made by the central itself
constexpr const char* transmittingPrefix = "Transmitindo: ";
constexpr const char* microphoneClosedText = "Microfone sem transmissão.";
constexpr const char* rightsRemovedText = "Permissões alteradas pela central. Microfone fechado.";
constexpr const char* rightsUpdatedText = "Permissões atualizadas pela central.";
constexpr const char* noSpeaker = "\u2014";

std::vector<std::string> pageNames(const ChannelPages& pages) {
    std::vector<std::string> names;
    names.reserve(pages.size());
    for (const auto& page : pages) names.push_back(page.name);
    return names;
}

}  // namespace

void VeltranoModel::handle(const Message& message, const QUuid& attempt) {
    if (!session_.isCurrent(attempt)) return;
    const auto& type = message.type;

    if (type == "commandError") {
        // Only a refusal of the standing talk request ends the talk; older refusals are news only.
        if (message.requestID && *message.requestID == control_.revision()) stopTalk();
        const auto text = std::string(refusedPrefix) + (message.error ? describeRendering(*message.error) : refusedWithoutReason);
        setStatus(text);
        diagnostics_.record(text);
    } else if (type == "error") {
        throw NetworkFailure(VeltranoError::rejected, message.error ? describeRendering(*message.error) : closedWithoutReason);
    } else if (type == "tally") {
        setTally(message.tally ? tallyStateFromString(*message.tally) : std::nullopt);
        setTalentTally(message.talent.value_or(false));
    } else if (type == "profile") {
        apply(ParticipantProfile(message, invitation_ ? invitation_->user : std::string(), serverName_), false);
    } else if (type == "forcedStop") {
        if (talkRequested_) stopTalk();
        const auto text = forcedStopPrefix + shown(message.user.value_or(forcedStopDefaultUser)) + ".";
        setStatus(text);
        diagnostics_.record(text);
    } else if (type == "ack") {
        if (!message.user) return;
        const auto& command = *message.user;
        if (command == "ping") {
            lastPong_ = sessionClock();
            const auto& names = message.online.value_or(std::vector<std::string>());
            setOnline(TextSet(names.begin(), names.end()));
        } else if (command == "talk" || command == "stop") {
            if (!message.requestID) return;
            const bool active = command == "talk";
            if (!control_.acknowledge(*message.requestID, active)) return;
            const bool changed = talking_ != active;
            setTalking(active);
            gate_.set(wire_, talking_);
            // A stop is confirmed a round trip after stopTalk() closed the microphone and said so; the
            // reason shown since (who cleared the channel, a refusal, rights taken away) must stay on
            // screen rather than give way to the plain text again.
            if (active || changed) setStatus(talking_ ? transmittingPrefix + targetSummary() : std::string(microphoneClosedText));
        }
    }
}

void VeltranoModel::apply(const ParticipantProfile& profile, bool initial) {
    const TextSet listeningBefore = listening_;

    setPermissions(profile.permissions);
    setDirectUsers(profile.users);
    setOnline(profile.online);
    setServerName(profile.serverName);
    setDisplayName(profile.displayName);
    setDisplayNames(profile.displayNames);
    setAbbreviations(profile.abbreviations);

    if (!initial && pageNames(profile.pages) != pageNames(pages_)) setPageIndex(0);
    setPages(profile.pages);
    const int lastPage = static_cast<int>(pages_.size()) - 1;
    setPageIndex(pages_.empty() ? 0 : std::min(pageIndex_, lastPage));

    setIsAdmin(profile.admin);
    setLockChannels(profile.lockChannels);
    setLockSettings(profile.lockSettings);
    setTally(profile.tally);
    setTalentTally(profile.talent);
    setProgramFeeds(profile.programFeeds);
    subscribeProgram();

    const auto kept = profile.reconcile(listening_, selectedGroups_, selectedUsers_, initial);
    setListening(kept.listening);
    setSelectedGroups(kept.groups);
    setSelectedUsers(kept.users);
    if (initial) return;

    if (talkRequested_ && gesture_.target() && !profile.allows(*gesture_.target(), selectedGroups_, selectedUsers_)) {
        stopTalk();
        setStatus(rightsRemovedText);
    } else {
        setStatus(rightsUpdatedText);
    }
    if (listening_ != listeningBefore || lockChannels_) {
        Message listen("listen");
        listen.groups = TextList(listening_.begin(), listening_.end());
        send(listen);
    }
    sendLevels();
}

void VeltranoModel::leave(const std::string& reason, bool retry) {
    if (!retry) {
        clientReconnect_->stop();
        retryWhenAudioLetsGo_ = false;
        joinRefusal_.clear();
    }
    diagnostics_.record("Desconexão: " + reason);
    const bool wasConnected = connected_;
    gesture_.stop();
    cancelRemoteLease();

    session_.renew();
    attemptStop_.request_stop();
    if (gateErrors_) {
        std::lock_guard guard(gateErrors_->lock);
        gateErrors_->handler = nullptr;
    }
    heartbeat_.reset();
    activityClock_.reset();
    loginWatchdog_.reset();

    setSpeakingUsers({});
    setHeardUsers({});
    control_.request(false);  // a new revision: a late acknowledgement of the old request cannot match
    gate_.set(nullptr, false);
    setTalking(false);
    setTalkRequested(false);
    setLatched(false);
    setDirectTarget(std::nullopt);
    setConnected(false);
    setJoining(false);

    if (wire_) {
        wire_->close();
        wire_.reset();
    }
    if (handOver_) {
        handOver_->close();
        handOver_.reset();
    }
    // Handed to the audio worker, never waited for here: a stuck device must not hold the window.
    // The next session's start queues behind this stop, and its receive loop only begins once this
    // session's loop has ended, so no frame of this session plays in the next.
    // The stop is bounded (a hung device is left behind), so a join after it waits a few seconds
    // at most.
    if (microphone_) microphone_->revoke();
    if (sessionAudio_ && audio_) {
        sessionAudio_->post([audio = std::move(audio_)]() mutable {
            audio->stop();
            audio.reset();  // here, off the main thread
        });
    }

    setListening({});
    setPermissions({});
    setSelectedGroups({});
    setSelectedUsers({});
    setDirectUsers({});
    setOnline({});
    setLastSpeaker(noSpeaker);
    setStatus(reason);
    // The sign-in view's orange reason is for ends the operator did not ask for. Only the operator
    // leaves without a retry: that end shows none, nor one left from an earlier end.
    if (!retry) setSessionEndReason({});
    else if (wasConnected) setSessionEndReason(reason);
    setDisplayName({});
    setDisplayNames({});
    setAbbreviations({});
    setPages({});
    setPageIndex(0);
    setIsAdmin(false);
    setLockChannels(false);
    setLockSettings(false);
    setPriorityActive(false);
    setPriorityTalking(false);
    setTally(OptionalTallyState());
    setTalentTally(false);
    setProgramFeeds({});

    if (retry) clientReconnect_->failed();
}

void VeltranoModel::configPreviewFrom(const CentralConfiguration& configuration) {
    setDisplayName("Diretor");
    setDisplayNames({{"Câmera 1", "Câmera 1 · Grua"}});
    setAbbreviations(configuration.abbreviations.value_or(TextMap()));
    setIsAdmin(true);
    TextSet permitted;
    for (const auto& [channel, membership] : permissions_) permitted.insert(channel);
    setPages(ChannelSet::pages(configuration.channelSets, permitted));
}

}  // namespace veltrano
