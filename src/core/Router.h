#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace veltrano {

// Rights of one user on one channel.
struct GroupPermission {
    bool listen = false;
    bool talk = false;

    bool operator==(const GroupPermission&) const = default;
};

// The routing view of one account. Audio bridges appear here as users whose id starts with "__io_".
struct User {
    std::string id;
    bool enabled = true;
    std::map<std::string, GroupPermission> groups;  // channel name -> rights; absent means none
    std::set<std::string> directTargets;            // users this user may call directly
    bool allCall = false;        // may call a direct target that does not accept direct calls
    bool receiveDirect = false;  // accepts direct calls from users without allCall
    bool lockChannels = false;   // listening and talking forced to all channels of its rights
    bool priority = false;       // may talk with priority and clear channels

    bool operator==(const User&) const = default;
};

// One talk destination: a channel (party line) or a single user.
struct Destination {
    enum class Kind { group, user };

    Kind kind = Kind::group;
    std::string name;

    static Destination group(std::string channel) { return {Kind::group, std::move(channel)}; }
    static Destination user(std::string id) { return {Kind::user, std::move(id)}; }

    auto operator<=>(const Destination&) const = default;
};

enum class RoutingError { unauthorized, notConnected, alreadyConnected, capacityReached, emptyDestinations };

// The case name, exactly as it travels in "commandError".
const char* toString(RoutingError error);

// Thrown by a refused Router operation; the router is then exactly as before the call.
class RoutingRefusal : public std::runtime_error {
public:
    explicit RoutingRefusal(RoutingError error) : std::runtime_error(toString(error)), error(error) {}
    RoutingError error;
};

using Deliveries = std::map<std::string, std::set<Destination>>;

// The central's single authority on who may talk, who listens and who hears a talker.
// Not thread-safe: it belongs to the central's thread and only that thread calls it.
class Router {
public:
    // Both limits must be at least 1; anything smaller stops the process.
    Router(int maxConnections, int maxTransmitters);

    void configure(const User& user);
    void connect(const std::string& id);
    void disconnect(const std::string& id);
    void listen(const std::set<std::string>& channels, const std::string& id);
    void startTalking(const std::set<Destination>& destinations, bool priority, const std::string& id);
    void stopTalking(const std::string& id);
    bool isPriority(const std::string& id) const;
    // Silences every other non-bridge talker in these channels; returns whom it stopped.
    std::set<std::string> clear(const std::set<std::string>& channels, const std::string& id);

    std::set<Destination> activeDestinations(const std::string& id) const;
    std::set<std::string> recipients(const std::string& id) const;
    // For one talker's frame: every listener and the destinations through which it hears it.
    Deliveries deliveries(const std::string& id) const;

    int maxConnections() const { return maxConnections_; }
    int maxTransmitters() const { return maxTransmitters_; }

    // Changes with every call that may change who hears whom (refused ones included): what was
    // derived from the router at one value still holds while it stays the same.
    std::uint64_t generation() const { return generation_; }

private:
    struct Session {
        std::set<std::string> listening;
        std::set<Destination> destinations;  // empty: silent
        bool priority = false;
    };

    std::set<std::string> lockedListening(const User& user) const;
    bool allowed(const Destination& destination, const User& from) const;
    const User* user(const std::string& id) const;

    std::map<std::string, User> users_;  // every user ever configured; never removed
    std::map<std::string, Session> sessions_;
    int maxConnections_;
    int maxTransmitters_;
    std::uint64_t generation_ = 0;
};

}  // namespace veltrano
