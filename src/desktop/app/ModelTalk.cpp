// The push-to-talk side of the model: presses and stops, the talk selection, listening, priority
// listening, channel pages, the channel clear and the program feed.

#include <QString>

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/VeltranoModel.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

namespace {

constexpr const char* namesSeparator = " \u00B7 ";

// Names in ascending order of their Unicode scalars after canonical composition, so that a name
// typed decomposed sorts where the same name typed composed does.
TextList sortedNames(const TextSet& names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (const auto& name : names) {
        keyed.emplace_back(QString::fromStdString(name).normalized(QString::NormalizationForm_C).toStdString(), name);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    TextList sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, name] : keyed) sorted.push_back(std::move(name));
    return sorted;
}

std::string joined(const TextList& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += namesSeparator;
        text += name;
    }
    return text;
}

bool isCongestion(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NetworkFailure& failure) {
        return failure.error == VeltranoError::congested;
    } catch (...) {
        return false;
    }
}

}  // namespace

void VeltranoModel::activate(const std::string& target, const std::string& source, bool latch) {
    if (!connected_) return;

    TextSet groups;
    TextSet users;
    if (target == "ptt") {
        if (!hasSelection()) return;
        groups = selectedGroups_;
        users = selectedUsers_;
    } else if (target == "priority") {
        if (!isAdmin_ || selectedGroups_.empty()) return;
        groups = selectedGroups_;
    } else if (target.starts_with(groupTargetPrefix)) {
        const std::string name = target.substr(groupTargetPrefix.size());
        const auto right = permissions_.find(name);
        if (right == permissions_.end() || !right->second.talk) return;
        if (lockChannels_) return;
        groups = {name};
    } else if (target.starts_with(userTargetPrefix)) {
        const std::string name = target.substr(userTargetPrefix.size());
        if (std::find(directUsers_.begin(), directUsers_.end(), name) == directUsers_.end()) return;
        users = {name};
    } else {
        return;
    }

    gesture_.press(target, source, latch);
    // The same latched target pressed again lets go of it.
    if (!gesture_.target()) {
        stopTalk();
        return;
    }
    setLatched(gesture_.latched());
    if (target.starts_with(userTargetPrefix)) {
        setDirectTarget(target.substr(userTargetPrefix.size()));
    } else {
        setDirectTarget(std::nullopt);
    }
    requestTalk(groups, users, target == "priority");
}

void VeltranoModel::requestTalk(const TextSet& groups, const TextSet& users, bool priority) {
    if (!connected_) return;
    // Frames captured under the previous destinations must not leave under the new ones.
    gate_.set(wire_, false);
    const std::uint64_t revision = control_.request(true);
    setTalking(false);
    setTalkRequested(true);
    setPriorityTalking(priority);

    Message talk("talk");
    talk.groups = sortedNames(groups);
    talk.users = sortedNames(users);
    if (priority) talk.priority = true;
    talk.requestID = revision;
    send(talk);
    // The "talk" is queued on the Wire before the gate opens, and the central handles a session's
    // messages in order: no frame of this talk can reach it ahead of its request.
    gate_.set(wire_, true);
    setStatus("Abrindo comunicação: " + targetSummary());
}

void VeltranoModel::stopTalk() {
    gesture_.stop();
    cancelRemoteLease();
    const std::uint64_t revision = control_.request(false);
    gate_.set(wire_, false);
    setTalking(false);
    setTalkRequested(false);
    setLatched(false);
    setDirectTarget(std::nullopt);
    setPriorityTalking(false);

    Message stop("stop");
    stop.requestID = revision;
    send(stop);
    setStatus("Microfone sem transmissão.");
}

void VeltranoModel::send(const Message& message) {
    if (!wire_) return;
    // The failure may come at once on this thread or later on the Wire's: either way it reaches the
    // model on the main thread, in a turn of its own, and only while the same session stands.
    auto ended = onOwnerThreadIfCurrent<std::exception_ptr>(
        this, &VeltranoModel::session_,
        [](VeltranoModel& model, std::exception_ptr error) { model.leave(model.sessionFailureText(error), true); });
    wire_->submit(message, false, [ended = std::move(ended)](std::exception_ptr error) {
        // A congested control path loses this one command; the next press or stop repeats the state.
        if (!error || isCongestion(error)) return;
        ended(error);
    });
}

void VeltranoModel::selectGroup(const std::string& name) {
    if (talkRequested_ || lockChannels_) return;
    auto groups = selectedGroups_;
    if (!groups.erase(name)) groups.insert(name);
    setSelectedGroups(std::move(groups));
}

void VeltranoModel::selectUser(const std::string& name) {
    if (talkRequested_) return;
    auto users = selectedUsers_;
    if (!users.erase(name)) users.insert(name);
    setSelectedUsers(std::move(users));
}

void VeltranoModel::setListening(const std::string& channel, bool enabled) {
    if (lockChannels_) return;
    auto channels = listening_;
    if (enabled) {
        channels.insert(channel);
    } else {
        channels.erase(channel);
    }
    setListening(std::move(channels));

    Message listen("listen");
    listen.groups = sortedNames(listening_);
    send(listen);
}

void VeltranoModel::togglePriorityListen(const std::string& channel) {
    const auto right = permissions_.find(channel);
    if (right == permissions_.end() || !right->second.listen) return;

    auto levels = audioLevels_;
    if (levels.priorityChannel == channel) {
        levels.priorityChannel.reset();
    } else {
        levels.priorityChannel = channel;
    }
    const bool on = levels.priorityChannel.has_value();
    // The whole value, so that the level handling applies, stores and sends it.
    setAudioLevels(std::move(levels));
    setStatus(on ? "Prioridade de escuta: " + channel + ". Os outros canais abaixam quando ele tiver áudio."
                 : "Prioridade de escuta desativada.");
}

std::optional<ChannelSet> VeltranoModel::currentPage() const {
    if (pages_.empty()) return std::nullopt;
    if (pageIndex_ >= 0 && static_cast<std::size_t>(pageIndex_) < pages_.size()) {
        return pages_[static_cast<std::size_t>(pageIndex_)];
    }
    return pages_.front();
}

void VeltranoModel::changePage(int step) {
    if (pages_.empty()) return;
    const long long count = static_cast<long long>(pages_.size());
    // The stored index may be stale (pages shrank): the modulo brings it back into range.
    long long index = (static_cast<long long>(pageIndex_) + step) % count;
    if (index < 0) index += count;
    setPageIndex(static_cast<int>(index));
}

void VeltranoModel::clearChannels() {
    if (!connected_ || !isAdmin_) return;
    TextSet channels = selectedGroups_;
    if (channels.empty()) {
        if (const auto page = currentPage()) {
            const auto assigned = page->assigned();
            channels.insert(assigned.begin(), assigned.end());
        }
    }
    if (channels.empty()) return;

    const TextList sorted = sortedNames(channels);
    Message clear("clear");
    clear.groups = sorted;
    send(clear);
    setStatus("Limpando: " + joined(sorted));
}

void VeltranoModel::subscribeProgram() {
    if (programFeeds_.empty()) return;
    Message program("program");
    // A choice the central no longer offers goes out as none, which unsubscribes.
    const auto& chosen = audioLevels_.programFeed;
    if (chosen && std::find(programFeeds_.begin(), programFeeds_.end(), *chosen) != programFeeds_.end()) {
        program.program = *chosen;
    }
    send(program);
}

std::string VeltranoModel::targetSummary() const {
    const auto& target = gesture_.target();
    if (!target || *target == "ptt") {
        TextList names = sortedNames(selectedGroups_);
        for (const auto& user : sortedNames(selectedUsers_)) names.push_back(shown(user));
        return names.empty() ? "Selecione canais ou usuários" : joined(names);
    }
    if (*target == "priority") return "Chamada prioritária \u2022 " + joined(sortedNames(selectedGroups_));
    if (target->starts_with(groupTargetPrefix)) {
        return "Canal \u2022 " + target->substr(groupTargetPrefix.size());
    }
    return "Individual \u2022 " + shown(target->substr(std::min(target->size(), userTargetPrefix.size())));
}

bool VeltranoModel::hasSelection() const { return !selectedGroups_.empty() || !selectedUsers_.empty(); }

TextList VeltranoModel::visibleUsers() const {
    TextSet users(directUsers_.begin(), directUsers_.end());
    users.insert(heardUsers_.begin(), heardUsers_.end());
    return sortedNames(users);
}

std::string VeltranoModel::shown(const std::string& user) const {
    const auto found = displayNames_.find(user);
    return found == displayNames_.end() ? user : found->second;
}

}  // namespace veltrano
