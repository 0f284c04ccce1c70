// Audio at the central: every talker's frame forwarded to each listener in the listener's own form,
// audio bridges as pseudo-participants, and program feeds for the sessions that chose them. The
// central never mixes. Everything here runs on the central's thread.

#include "central/CentralEngine.h"

#include <algorithm>

#include "core/AudioFrame.h"
#include "core/AudioLevels.h"
#include "protocol/Frame.h"
#include "protocol/TextRules.h"
#include "protocol/VeltranoError.h"

namespace veltrano::detail {

namespace {

constexpr std::string_view bridgePrefix = "__io_";  // the router never clears these talkers
const std::string bridgeLabel = "I/O · ";
const std::string programLabel = "PGM · ";

NetworkFailure invalid() { return NetworkFailure(VeltranoError::invalidConfiguration); }

// A congested listener loses this frame only; any other failure ends its connection, and its
// session then ends through the usual path.
void sendAudio(Wire& wire, const Message& message) {
    try {
        wire.sendMedia(message);
    } catch (const NetworkFailure& failure) {
        if (failure.error != VeltranoError::congested) wire.close();
    } catch (...) {
        wire.close();
    }
}

void sendAudio(Wire& wire, const std::optional<Bytes>& frame) {
    if (!frame) return wire.close();  // the message could not be encoded
    try {
        wire.sendMediaFrame(*frame);
    } catch (const NetworkFailure& failure) {
        if (failure.error != VeltranoError::congested) wire.close();
    } catch (...) {
        wire.close();
    }
}

// What makes one listener's copy of a frame differ from another's: its labels and its payload
// (the codec, PCM for version 4 and later, or PCM scaled by the gain).
struct CopyKind {
    std::vector<std::string> groups;
    bool direct = false;
    int form = 0;  // a MediaCodec for a packet; -1 unscaled PCM; -2 scaled PCM
    double gain = 0;
    auto operator<=>(const CopyKind&) const = default;
};

double gainOf(const std::map<std::string, double>& gains, const std::string& channel) {
    auto found = gains.find(channel);
    return found == gains.end() ? 0.0 : found->second;
}

}  // namespace

FrameEncoder* CentralEngine::encoderFor(std::map<std::string, std::unique_ptr<FrameEncoder>>& table,
                                        const std::string& from, int sampleRate) {
    auto found = table.find(from);
    if (found != table.end()) return found->second.get();
    auto made = opusCoding().makeEncoder(sampleRate);
    if (!made) return nullptr;  // tried again with the next frame
    return (table[from] = std::move(made)).get();
}

std::shared_ptr<const Routing> CentralEngine::routingOf(const std::string& from) {
    auto& kept = routings[from];
    if (!kept || kept->generation != router.generation()) {
        auto fresh = std::make_shared<Routing>();
        fresh->generation = router.generation();
        fresh->deliveries = router.deliveries(from);
        fresh->active = router.activeDestinations(from);
        fresh->priority = router.isPriority(from);
        kept = std::move(fresh);
    }
    return kept;
}

void CentralEngine::distribute(MediaFanout::PcmSource frame, std::optional<MediaFanout::SourcePacket> source,
                               std::optional<Bytes> legacy, const std::string& from) {
    // Held for the whole delivery: the table may change under it.
    const std::shared_ptr<const Routing> routing = routingOf(from);
    const Deliveries& deliveries = routing->deliveries;
    const std::set<Destination>& active = routing->active;
    if (active.empty()) return;  // cleared or stopped: even frames in flight stay silent

    MediaFanout fanout(std::move(frame), std::move(source), [this, from] { return encoderFor(encoders, from, 48000); },
                       [this, from] { return encoderFor(legacyEncoders, from, 24000); }, opusCoding());
    auto legacyFrame = [&]() -> const Bytes& { return legacy ? *legacy : fanout.legacy(); };

    auto bridge = bridges.find(from);
    const std::string label = bridge == bridges.end() ? from : bridgeLabel + bridge->second.target;
    Message model("audio");
    model.user = label;
    if (routing->priority) model.priority = true;
    static const std::map<std::string, double> noGains;
    auto reported = channelGains.find(from);
    const auto& talkerGains = reported == channelGains.end() ? noGains : reported->second;

    // Listeners that hear the talker the same way get the same bytes: each kind of copy is encoded
    // once per frame.
    std::map<CopyKind, std::optional<Bytes>> encoded;
    for (const auto& [listener, destinations] : deliveries) {
        auto wire = peers.find(listener);
        if (wire == peers.end()) continue;
        CopyKind kind;
        for (const auto& destination : destinations) {
            if (destination.kind == Destination::Kind::group) kind.groups.push_back(destination.name);
            else if (destination.name == listener) kind.direct = true;
        }
        std::sort(kind.groups.begin(), kind.groups.end());
        auto codecEntry = peerCodec.find(listener);
        const MediaCodec codec = codecEntry == peerCodec.end() ? MediaCodec::pcm24 : codecEntry->second;
        auto version = peerVersions.find(listener);
        const bool appliesGains = version != peerVersions.end() && version->second >= 4;
        const Bytes* packet = fanout.find(codec);
        // Without the sound (a packet that did not decode after all) only the packet can go.
        if (!packet && legacyFrame().empty()) continue;
        if (packet) {
            kind.form = static_cast<int>(codec);
        } else if (appliesGains) {
            kind.form = -1;
        } else {
            // Listeners before version 4 cannot apply the gains themselves.
            kind.form = -2;
            bool any = kind.direct;
            for (const auto& channel : kind.groups) {
                const double db = gainOf(talkerGains, channel);
                kind.gain = any ? std::max(kind.gain, db) : db;
                any = true;
            }
        }

        auto copy = encoded.find(kind);
        if (copy == encoded.end()) {
            Message message = model;
            std::map<std::string, double> gains;
            for (const auto& channel : kind.groups) gains[channel] = gainOf(talkerGains, channel);
            message.groups = kind.groups;
            message.directAudio = kind.direct;
            message.channelGains = gains;
            if (packet) message.opus = *packet;
            else if (kind.form == -1) message.audio = legacyFrame();
            else message.audio = AudioLevelProcessor::scale(legacyFrame(), kind.gain);
            std::optional<Bytes> frameBytes;
            try {
                frameBytes = encodeFrame(message);
            } catch (...) {
            }
            copy = encoded.emplace(std::move(kind), std::move(frameBytes)).first;
        }
        sendAudio(*wire->second, copy->second);
    }
    hearOnBridges(fanout, label, from, active);
}

// A bridge output hears what its channel, or its target user's account, may hear of the talker,
// whatever the target currently listens to, and never its own voice.
void CentralEngine::hearOnBridges(MediaFanout& fanout, const std::string& label, const std::string& from,
                                  const std::set<Destination>& active) {
    static const std::map<std::string, double> noGains;
    auto reported = channelGains.find(from);
    const auto& talkerGains = reported == channelGains.end() ? noGains : reported->second;
    for (const auto& [id, bridge] : bridges) {
        if (id == from || !bridge.output) continue;
        double gain = 0;
        if (bridge.kind == "group") {
            if (!active.contains(Destination::group(bridge.target))) continue;
            gain = gainOf(talkerGains, bridge.target);
        } else if (bridge.kind == "user") {
            if (bridge.target == from) continue;
            auto account = accounts.find(bridge.target);
            if (account == accounts.end()) continue;
            if (!active.contains(Destination::user(bridge.target))) {
                bool hears = false;
                for (const auto& destination : active) {
                    if (destination.kind != Destination::Kind::group) continue;
                    auto rights = account->second.groups.find(destination.name);
                    if (rights == account->second.groups.end() || !rights->second.listen) continue;
                    const double db = gainOf(talkerGains, destination.name);
                    gain = hears ? std::max(gain, db) : db;
                    hears = true;
                }
                if (!hears) continue;
            }
        } else {
            continue;
        }
        const Bytes* frame = bridge.receive ? fanout.pcm() : nullptr;
        if (frame) bridge.receive(AudioLevelProcessor::scale(*frame, gain), label);
    }
}

// ---- bridges ----

std::vector<std::string> CentralEngine::programFeeds() const {
    std::vector<std::string> feeds;
    for (const auto& [id, bridge] : bridges)
        if (bridge.kind == "program") feeds.push_back(bridge.target);
    std::sort(feeds.begin(), feeds.end());
    return feeds;
}

void CentralEngine::addAudioBridge(const std::string& id, const std::string& kind, const std::string& target,
                                   bool input, bool output, Central::BridgeReceive receive) {
    if (!listener || !id.starts_with(bridgePrefix)) throw invalid();
    if (kind == "program") {
        if (bridges.contains(id) || !input) throw invalid();
        const std::string name = trimmed(target);
        if (name.empty() || name.size() > Central::longestFeedName) throw invalid();
        for (const auto& [other, bridge] : bridges)
            if (bridge.kind == "program" && bridge.target == name) throw invalid();
        bridges[id] = Bridge{kind, name, true, false, std::move(receive)};
        say("Program feed ativo: " + name);
        pushProfiles();
        return;
    }

    if (accounts.contains(id) || bridges.contains(id)) throw invalid();
    if (kind == "group") {
        if (!groupNames.contains(target)) throw invalid();
    } else if (kind == "user") {
        auto account = accounts.find(target);
        if (account == accounts.end() || !account->second.enabled) throw invalid();
    } else {
        throw invalid();
    }
    User user;
    user.id = id;
    user.enabled = true;
    if (kind == "group") user.groups[target] = GroupPermission{false, input};
    if (kind == "user" && input) user.directTargets = {target};
    router.configure(user);
    router.connect(id);
    if (input) {
        const auto destination = kind == "group" ? Destination::group(target) : Destination::user(target);
        try {
            router.startTalking({destination}, false, id);
        } catch (...) {
            router.disconnect(id);
            throw;
        }
    }
    bridges[id] = Bridge{kind, target, input, output, std::move(receive)};
    say("Ponte de áudio ativa: " + kind + " / " + target);
}

void CentralEngine::removeAudioBridge(const std::string& id) {
    // Only a bridge's leftovers: the tables of a user's session are never touched from here.
    if (!id.starts_with(bridgePrefix)) return;
    auto found = bridges.find(id);
    const bool feed = found != bridges.end() && found->second.kind == "program";
    if (found != bridges.end()) bridges.erase(found);
    peerCodec.erase(id);
    decoders.erase(id);
    routings.erase(id);
    encoders.erase(id);
    legacyEncoders.erase(id);
    router.disconnect(id);
    if (feed) pushProfiles();  // also drops the choices of the feed that went
}

void CentralEngine::injectAudioBridge(const std::string& id, const Bytes& audio) {
    auto found = bridges.find(id);
    if (found == bridges.end() || !found->second.input) return;
    Bytes frame;
    std::optional<Bytes> legacy;
    if (audio.size() == static_cast<std::size_t>(AudioFrame::bytes)) {
        frame = audio;
    } else if (audio.size() == static_cast<std::size_t>(AudioFrame::legacyBytes)) {
        auto converted = AudioFrame::fromLegacy(audio);
        if (!converted) return;
        frame = std::move(*converted);
        legacy = audio;
    } else {
        return;
    }
    // Copies: distribution may reach code that changes the table.
    const std::string kind = found->second.kind;
    const std::string target = found->second.target;
    if (kind == "program") distributeProgram(frame, target, id);
    else distribute([&frame]() -> std::optional<Bytes> { return std::move(frame); }, std::nullopt, legacy, id);
}

void CentralEngine::distributeProgram(const Bytes& frame, const std::string& name, const std::string& from) {
    std::vector<std::string> subscribers;
    for (const auto& [user, choice] : programChoice)
        if (choice == name) subscribers.push_back(user);
    if (subscribers.empty()) return;

    MediaFanout fanout(frame, std::nullopt, [this, from] { return encoderFor(encoders, from, 48000); },
                       [this, from] { return encoderFor(legacyEncoders, from, 24000); }, opusCoding());
    for (const auto& user : subscribers) {
        auto wire = peers.find(user);
        if (wire == peers.end()) continue;
        Message message("audio");
        message.user = programLabel + name;
        message.program = name;
        auto codec = peerCodec.find(user);
        if (auto packet = fanout.packet(codec == peerCodec.end() ? MediaCodec::pcm24 : codec->second)) {
            message.opus = std::move(*packet);
        } else {
            message.audio = fanout.legacy();
        }
        sendAudio(*wire->second, message);
    }
}

}  // namespace veltrano::detail
