// What the central tells its clients about themselves: profiles at login and after a live change of
// the configuration, and tally states. Everything here runs on the central's thread.

#include "central/CentralEngine.h"

#include <atomic>
#include <utility>

#include "core/OpusCodec.h"
#include "protocol/Frame.h"
#include "protocol/VeltranoError.h"

namespace veltrano::detail {

namespace {

constexpr std::int64_t firstLiveProtocol = 6;  // older clients get their profile only at login

std::optional<std::size_t> encodedSize(const Message& message) {
    try {
        return encodeMessage(message).size();
    } catch (const MessageCodingError&) {
        return std::nullopt;
    }
}

// Queues a control frame; true when the Wire admitted it. A refusal (congestion, encoding, an ended
// connection) is reported at once, on this thread; a later send error ends the connection anyway.
bool submitted(Wire& wire, const Message& message) {
    auto refused = std::make_shared<std::atomic<bool>>(false);
    wire.submit(message, false, [refused](std::exception_ptr) { refused->store(true); });
    return !refused->load();
}

bool sameCredential(const std::map<std::string, Account>& previous, const Account& account, const Wire& wire) {
    auto old = previous.find(account.id);
    if (old == previous.end()) return false;
    if (wire.peerIdentity().starts_with(PasswordLogin::identityPrefix)) return old->second.passwordKey == account.passwordKey;
    return old->second.key == account.key;
}

}  // namespace

std::optional<Message> CentralEngine::profile(const Account& account, const std::string& type) const {
    Message message(type);
    message.user = account.id;
    std::map<std::string, Membership> permissions;
    std::set<std::string> permitted;
    for (const auto& [channel, rights] : account.groups) {
        if (!rights.listen && !rights.talk) continue;
        permissions[channel] = rights;
        permitted.insert(channel);
    }
    message.permissions = permissions;
    message.protocolVersion = currentProtocolVersion;
    if (OpusFormat::available()) message.codecs = OpusFormat::supported();
    message.serverName = serverName;
    std::vector<std::string> online;
    for (const auto& [user, wire] : peers) online.push_back(user);
    message.online = online;  // a std::map iterates in ascending order
    const bool admin = account.admin.value_or(false);
    std::vector<std::string> targets;
    for (const auto& target : account.directTargets) {
        auto found = accounts.find(target);
        if (found == accounts.end() || !found->second.enabled) continue;
        if (admin || found->second.receiveDirect) targets.push_back(target);
    }
    message.users = targets;
    message.displayName = account.shownName();
    message.admin = admin;
    message.lockChannels = account.lockChannels.value_or(false);
    message.lockSettings = account.lockSettings.value_or(false);
    std::map<std::string, std::string> shownAbbreviations;
    for (const auto& [channel, abbreviation] : abbreviations) {
        if (permitted.contains(channel)) shownAbbreviations[channel] = abbreviation;
    }
    message.abbreviations = shownAbbreviations;
    message.channelSets = ChannelSet::pages(channelSets, permitted);
    message.displayNames = displayNames;
    auto feeds = programFeeds();
    if (!feeds.empty()) message.programFeeds = feeds;
    if (account.tallyInput) {
        auto state = tallyMap.find(*account.tallyInput);
        message.tally = toString(state == tallyMap.end() ? TallyState::off : state->second);
        message.talent = account.talentTally.value_or(false);
    }

    // Keep a large directory inside one frame: names go first, then the page layout, then the
    // online list, which every "ping" answer brings again. Rights and callable users cannot go.
    auto tooLarge = [&] {
        auto size = encodedSize(message);
        return size && *size >= Central::profileTrimBytes;
    };
    if (tooLarge()) message.displayNames.reset();
    if (tooLarge()) {
        message.abbreviations.reset();
        message.channelSets.reset();
    }
    if (tooLarge()) message.online.reset();
    auto size = encodedSize(message);
    if (size && *size > largestFrame) return std::nullopt;
    return message;
}

bool CentralEngine::submitProfile(const std::string& user, Wire& wire) {
    auto found = accounts.find(user);
    if (found == accounts.end()) return false;
    auto message = profile(found->second, "profile");
    if (!message) {
        say("Perfil de " + user + " grande demais para ser enviado.");
        return false;
    }
    return submitted(wire, *message);
}

// ---- live reconfiguration ----

std::optional<PasswordLogin::Info> CentralEngine::reconfigure(const CentralConfiguration& configuration) {
    if (!listenerReady || !listener) throw NetworkFailure(VeltranoError::rejected, "A central não está em operação.");
    configuration.validate();
    if (configuration.port != port) {
        throw NetworkFailure(VeltranoError::rejected, "Para mudar a porta, pare e inicie a central.");
    }
    applyDirectory(configuration);
    const auto effective = configuration.effectiveAccounts();
    std::map<std::string, Account> fresh;
    for (const auto& account : effective) fresh[account.id] = account;

    // Closing a Wire ends its session through the usual path: the pending receive fails on this
    // thread a moment later and the clean-up removes the user from the tables.
    for (const auto& [id, account] : accounts) {
        if (fresh.contains(id)) continue;
        User gone;
        gone.id = id;
        gone.enabled = false;
        router.configure(gone);
        if (auto peer = peers.find(id); peer != peers.end()) peer->second->close();
    }
    const auto previous = std::exchange(accounts, std::move(fresh));
    for (const auto& account : effective) {
        router.configure(account.user());
        auto peer = peers.find(account.id);
        if (peer == peers.end()) continue;
        // A session holding a key that is no longer valid must not outlive the change.
        if (!account.enabled || !sameCredential(previous, account, *peer->second)) peer->second->close();
    }
    resumeBridgeTalk();

    const auto credentials = Central::credentials(configuration);
    if (credentials != listenerCredentials) {
        // The listening socket stays: closing it would reset the connections the kernel still
        // queues. New connections get the new keys; connections already accepted keep the keys
        // they were accepted with, and their login is checked against the new accounts.
        useCredentials(credentials);
    }
    if (!configuration.passwordSalt) return std::nullopt;
    return PasswordLogin::Info{serverName, *configuration.passwordSalt, port};
}

void CentralEngine::reconfigured(const CentralConfiguration& configuration) {
    for (const auto& [user, wire] : peers) {
        auto version = peerVersions.find(user);
        if (version == peerVersions.end() || version->second < firstLiveProtocol) continue;
        auto account = accounts.find(user);
        if (account == accounts.end() || !account->second.enabled) continue;
        if (!account->second.tallyInput) {
            tallySent.erase(user);
            submitProfile(user, *wire);
            continue;
        }
        auto state = tallyMap.find(*account->second.tallyInput);
        const TallyState shown = state == tallyMap.end() ? TallyState::off : state->second;
        // A profile that never left does not count as telling the client its tally.
        if (submitProfile(user, *wire)) tallySent[user] = shown;
        else tallySent.erase(user);
    }
    say("Configuração aplicada ao vivo: " + std::to_string(configuration.accounts.size()) + " usuários, " +
        std::to_string(configuration.allGroups().size()) + " canais.");
}

void CentralEngine::pushProfiles() {
    const auto feeds = programFeeds();
    std::erase_if(programChoice, [&](const auto& choice) {
        return std::find(feeds.begin(), feeds.end(), choice.second) == feeds.end();
    });
    for (const auto& [user, wire] : peers) {
        auto version = peerVersions.find(user);
        if (version == peerVersions.end() || version->second < firstLiveProtocol) continue;
        auto account = accounts.find(user);
        if (account == accounts.end() || !account->second.enabled) continue;
        submitProfile(user, *wire);
    }
}

// The router drops a talk destination that becomes unauthorised (a user bridge's target that no
// longer takes direct calls or was disabled) and never restores it; a bridge talks for as long as it
// exists, so every change of the configuration gives it its destination back where allowed.
void CentralEngine::resumeBridgeTalk() {
    for (const auto& [id, bridge] : bridges) {
        if (!bridge.input || bridge.kind == "program" || !router.activeDestinations(id).empty()) continue;
        const auto destination = bridge.kind == "group" ? Destination::group(bridge.target) : Destination::user(bridge.target);
        try {
            router.startTalking({destination}, false, id);
        } catch (const RoutingRefusal&) {
            // Still not allowed, or no talker slot free: the next change tries again.
        }
    }
}

// ---- tally ----

void CentralEngine::updateTally(const std::map<int, TallyState>& states) {
    tallyMap = states;
    pushTally();
}

void CentralEngine::pushTally() {
    for (const auto& [user, wire] : peers) {
        auto version = peerVersions.find(user);
        if (version == peerVersions.end() || version->second < firstLiveProtocol) continue;
        auto account = accounts.find(user);
        if (account == accounts.end() || !account->second.tallyInput) continue;
        auto entry = tallyMap.find(*account->second.tallyInput);
        const TallyState state = entry == tallyMap.end() ? TallyState::off : entry->second;
        auto sent = tallySent.find(user);
        if (sent != tallySent.end() && sent->second == state) continue;
        Message message("tally");
        message.tally = toString(state);
        message.talent = account->second.talentTally.value_or(false);
        // Recorded only once queued, so that a refused state goes out with the next update.
        if (submitted(*wire, message)) tallySent[user] = state;
    }
}

}  // namespace veltrano::detail
