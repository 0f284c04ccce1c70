/*
 * Decides who may connect, listen and talk, and works out which connected users hear a talker and
 * through which destinations. Configured user records hold the rights, while a session per
 * connected user holds its current listening channels, destinations and priority flag. Users are
 * configured first, then connect, and only then can they listen or talk; deliveries are computed
 * from both tables on each query. Requests that break a rule throw RoutingRefusal after the
 * generation counter has moved but before users or sessions change. No lock is taken here, so
 * callers must keep calls from overlapping.
 */
#include "core/Router.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace veltrano {

namespace {

// Bridges register as users with this prefix; a clear never silences them.
constexpr std::string_view bridgePrefix = "__io_";

// A channel missing from the user's groups counts as no right, the same as an entry with listen
// off.
bool hasListenRight(const User& user, const std::string& channel) {
    auto it = user.groups.find(channel);
    return it != user.groups.end() && it->second.listen;
}

bool hasTalkRight(const User& user, const std::string& channel) {
    auto it = user.groups.find(channel);
    return it != user.groups.end() && it->second.talk;
}

}  // namespace

const char* toString(RoutingError error) {
    switch (error) {
    case RoutingError::unauthorized: return "unauthorized";
    case RoutingError::notConnected: return "notConnected";
    case RoutingError::alreadyConnected: return "alreadyConnected";
    case RoutingError::capacityReached: return "capacityReached";
    case RoutingError::emptyDestinations: return "emptyDestinations";
    }
    return "unauthorized";
}

// A limit below 1 ends the process, since with 0 every connect or every first talk would be
// refused as capacityReached.
Router::Router(int maxConnections, int maxTransmitters)
    : maxConnections_(maxConnections), maxTransmitters_(maxTransmitters) {
    if (maxConnections < 1 || maxTransmitters < 1) {
        std::fprintf(stderr, "Router: limits must be at least 1 (got %d, %d)\n", maxConnections, maxTransmitters);
        std::abort();
    }
}

// Points at the stored record, not a copy; null for an id that was never configured.
const User* Router::user(const std::string& id) const {
    auto it = users_.find(id);
    return it == users_.end() ? nullptr : &it->second;
}

std::set<std::string> Router::lockedListening(const User& user) const {
    std::set<std::string> channels;
    for (const auto& [channel, permission] : user.groups) {
        if (permission.listen) channels.insert(channel);
    }
    return channels;
}

// The one rule for a destination, applied when talking starts, after each configure and again on
// delivery. A direct call needs the target in the caller's directTargets even with allCall, which
// only overrides the target's receiveDirect. The target need not be connected; deliveries checks
// that.
bool Router::allowed(const Destination& destination, const User& from) const {
    if (!from.enabled) return false;
    if (destination.kind == Destination::Kind::group) return hasTalkRight(from, destination.name);

    if (destination.name == from.id) return false;
    if (!from.directTargets.contains(destination.name)) return false;
    const User* target = user(destination.name);
    if (target == nullptr || !target->enabled) return false;
    return from.allCall || target->receiveDirect;
}

void Router::configure(const User& newUser) {
    ++generation_;
    // Stored before the sessions are checked, because allowed looks up direct targets in users_
    // and must see the new record.
    users_.insert_or_assign(newUser.id, newUser);
    if (!newUser.enabled) sessions_.erase(newUser.id);

    // Every session is checked again: a change to one user can end other users' direct calls to it.
    for (auto& [id, session] : sessions_) {
        const User* u = user(id);
        if (u == nullptr) continue;

        if (u->lockChannels) {
            session.listening = lockedListening(*u);
        } else {
            // Listening only shrinks here: a newly granted channel is not heard until the user
            // asks for it through listen. Locked users get it at once.
            std::erase_if(session.listening, [&](const std::string& c) { return !hasListenRight(*u, c); });
        }
        std::erase_if(session.destinations, [&](const Destination& d) { return !allowed(d, *u); });
        // Priority survives while at least one destination is left. A talker on channel a and on
        // user B that loses B keeps talking on a with priority; losing both clears the flag.
        session.priority = session.priority && u->priority && !session.destinations.empty();
    }
}

void Router::connect(const std::string& id) {
    ++generation_;
    const User* u = user(id);
    if (u == nullptr || !u->enabled) throw RoutingRefusal(RoutingError::unauthorized);
    // Tested before capacity, so a second connect of the same id reports alreadyConnected even
    // when the router is full.
    if (sessions_.contains(id)) throw RoutingRefusal(RoutingError::alreadyConnected);
    if (static_cast<int>(sessions_.size()) >= maxConnections_) throw RoutingRefusal(RoutingError::capacityReached);

    Session session;
    if (u->lockChannels) session.listening = lockedListening(*u);
    sessions_.emplace(id, std::move(session));
}

void Router::disconnect(const std::string& id) {
    ++generation_;
    sessions_.erase(id);
}

void Router::listen(const std::set<std::string>& channels, const std::string& id) {
    ++generation_;
    auto it = sessions_.find(id);
    const User* u = user(id);
    if (it == sessions_.end() || u == nullptr) throw RoutingRefusal(RoutingError::notConnected);

    // For a locked user the requested channels are ignored, not refused.
    if (u->lockChannels) {
        it->second.listening = lockedListening(*u);
        return;
    }
    // All channels are checked before any is stored, so one forbidden channel leaves the previous
    // selection intact. An empty set passes and ends listening.
    for (const auto& channel : channels) {
        if (!hasListenRight(*u, channel)) throw RoutingRefusal(RoutingError::unauthorized);
    }
    it->second.listening = channels;
}

void Router::startTalking(const std::set<Destination>& requested, bool priority, const std::string& id) {
    ++generation_;
    auto it = sessions_.find(id);
    const User* u = user(id);
    if (it == sessions_.end() || u == nullptr) throw RoutingRefusal(RoutingError::notConnected);
    if (priority && !u->priority) throw RoutingRefusal(RoutingError::unauthorized);

    std::set<Destination> destinations = requested;
    bool asksForChannel = std::any_of(requested.begin(), requested.end(),
                                      [](const Destination& d) { return d.kind == Destination::Kind::group; });
    // Asking for any channel gives a locked user every channel it may talk on, while direct
    // targets stay. With talk rights on b and c, a request for a and user B becomes b, c and B.
    // Without talk rights, a request for channels alone ends as emptyDestinations.
    if (u->lockChannels && asksForChannel) {
        std::erase_if(destinations, [](const Destination& d) { return d.kind == Destination::Kind::group; });
        for (const auto& [channel, permission] : u->groups) {
            if (permission.talk) destinations.insert(Destination::group(channel));
        }
    }

    if (destinations.empty()) throw RoutingRefusal(RoutingError::emptyDestinations);
    for (const auto& d : destinations) {
        if (!allowed(d, *u)) throw RoutingRefusal(RoutingError::unauthorized);
    }

    Session& session = it->second;
    // Only a session that is not yet talking needs a free slot. With a limit of 2 and two talkers,
    // a third is refused, but either of the two can still change destinations.
    if (session.destinations.empty()) {
        auto talking = std::count_if(sessions_.begin(), sessions_.end(),
                                     [](const auto& entry) { return !entry.second.destinations.empty(); });
        if (talking >= maxTransmitters_) throw RoutingRefusal(RoutingError::capacityReached);
    }

    session.destinations = std::move(destinations);
    session.priority = priority;
}

// Does nothing for an unconnected id, unlike startTalking, which throws.
void Router::stopTalking(const std::string& id) {
    ++generation_;
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    it->second.destinations.clear();
    it->second.priority = false;
}

bool Router::isPriority(const std::string& id) const {
    auto it = sessions_.find(id);
    const User* u = user(id);
    return it != sessions_.end() && it->second.priority && u != nullptr && u->priority;
}

std::set<std::string> Router::clear(const std::set<std::string>& channels, const std::string& id) {
    ++generation_;
    const User* u = user(id);
    // A listen or talk right is enough for each channel, but one channel with neither refuses the
    // whole request.
    bool permitted = sessions_.contains(id) && u != nullptr && u->enabled && u->priority && !channels.empty() &&
                     std::all_of(channels.begin(), channels.end(), [&](const std::string& c) {
                         return hasListenRight(*u, c) || hasTalkRight(*u, c);
                     });
    if (!permitted) throw RoutingRefusal(RoutingError::unauthorized);

    std::set<std::string> stopped;
    for (auto& [otherId, session] : sessions_) {
        if (otherId == id || otherId.starts_with(bridgePrefix)) continue;
        bool talksThere = std::any_of(session.destinations.begin(), session.destinations.end(), [&](const Destination& d) {
            return d.kind == Destination::Kind::group && channels.contains(d.name);
        });
        if (!talksThere) continue;
        // Ends the whole transmission, not just the cleared channels: a talker on a and b loses
        // both when only a is cleared. Talkers with direct calls alone are untouched.
        session.destinations.clear();
        session.priority = false;
        stopped.insert(otherId);
    }
    return stopped;
}

std::set<Destination> Router::activeDestinations(const std::string& id) const {
    auto it = sessions_.find(id);
    const User* u = user(id);
    if (it == sessions_.end() || u == nullptr) return {};

    std::set<Destination> active;
    for (const auto& d : it->second.destinations) {
        if (allowed(d, *u)) active.insert(d);
    }
    return active;
}

Deliveries Router::deliveries(const std::string& id) const {
    auto talker = sessions_.find(id);
    const User* u = user(id);
    if (u == nullptr || !u->enabled || talker == sessions_.end()) return {};

    const bool prioritized = talker->second.priority && u->priority;
    Deliveries result;
    for (const auto& d : talker->second.destinations) {
        if (!allowed(d, *u)) continue;
        if (d.kind == Destination::Kind::user) {
            if (sessions_.contains(d.name)) result[d.name].insert(d);
            continue;
        }
        for (const auto& [listenerId, session] : sessions_) {
            if (listenerId == id) continue;
            const User* listener = user(listenerId);
            if (listener == nullptr || !listener->enabled || !hasListenRight(*listener, d.name)) continue;
            // Priority speech reaches everyone with the listen right, selected or not. A listener
            // entitled to a and b but listening to a alone gets a from a normal talker on both,
            // and a and b from a priority one.
            if (prioritized || session.listening.contains(d.name)) result[listenerId].insert(d);
        }
    }
    return result;
}

std::set<std::string> Router::recipients(const std::string& id) const {
    std::set<std::string> ids;
    for (const auto& [recipient, destinations] : deliveries(id)) ids.insert(recipient);
    return ids;
}

}  // namespace veltrano
