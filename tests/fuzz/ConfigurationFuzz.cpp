// Configuration files are edited by hand and copied between machines: decoding and validation must
// never crash on any input, a decoded configuration must survive being written and read again, and
// nothing the validation accepts may carry a name that breaks the listener's credential list.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/CentralConfiguration.h"
#include "protocol/VeltranoError.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = nlohmann::json::parse(data, data + size, nullptr, false);
    if (parsed.is_discarded()) return 0;
    CentralConfiguration configuration;
    try {
        configuration = parsed.get<CentralConfiguration>();
    } catch (const nlohmann::json::exception&) {
        return 0;
    }

    auto written = nlohmann::json(configuration).dump();
    auto again = nlohmann::json::parse(written).get<CentralConfiguration>();
    if (nlohmann::json(again).dump() != written) std::abort();

    bool valid = true;
    try {
        configuration.validate();
    } catch (const NetworkFailure& failure) {
        if (failure.error != VeltranoError::invalidConfiguration) std::abort();
        valid = false;
    }

    auto channels = configuration.allGroups();
    for (const auto& account : configuration.effectiveAccounts()) {
        auto user = account.user();
        std::set<std::string> permitted;
        for (const auto& [channel, rights] : user.groups) permitted.insert(channel);
        for (const auto& page : ChannelSet::pages(configuration.channelSets, permitted))
            if (page.channels.size() != ChannelSet::tiles) std::abort();
        if (valid && (account.id.find('\0') != std::string::npos || account.id.empty())) std::abort();
    }
    if (valid) {
        if (channels.size() > 128) std::abort();
        for (const auto& channel : channels) (void)channelAbbreviation(channel, configuration.abbreviations);
    }
    return 0;
}
