#pragma once

#include <string>
#include <vector>

namespace veltrano {

// An account's rights in one channel; travels in profiles and lives in the configuration.
struct Membership {
    bool listen = false;
    bool talk = false;

    bool operator==(const Membership&) const = default;
};

// One channel page: a title and up to six channel names by slot, "" being a blank slot.
struct ChannelSet {
    std::string name;
    std::vector<std::string> channels;

    bool operator==(const ChannelSet&) const = default;
};

}  // namespace veltrano
