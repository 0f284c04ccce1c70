#include "audio/HardwareRoute.h"

#include <QUuid>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace veltrano {

std::string HardwareRoute::newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

void to_json(nlohmann::json& json, const HardwareRoute& route) {
    json = nlohmann::json{{"id", route.id},
                          {"kind", route.kind},
                          {"target", route.target},
                          {"deviceUID", route.deviceUID},
                          {"input", route.input},
                          {"output", route.output}};
}

namespace {

// A channel number as stored. The store may hold what no view wrote (1.5, 4294967297): such a
// number is kept as a channel no device has, so that the start refuses the route with its own
// text and the operator sees which one to mend, where a plain conversion would quietly use
// channel 1 or a wrapped value.
int channelOf(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    if (value.is_boolean()) return HardwareRoute::noSuchChannel;
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not a number", &json);
    constexpr auto lowest = static_cast<double>(std::numeric_limits<int>::min());
    constexpr auto highest = static_cast<double>(std::numeric_limits<int>::max());
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? static_cast<int>(number)
                                                                                     : HardwareRoute::noSuchChannel;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()
                   ? static_cast<int>(number)
                   : HardwareRoute::noSuchChannel;
    }
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number || number < lowest || number > highest)
        return HardwareRoute::noSuchChannel;
    return static_cast<int>(number);
}

}  // namespace

void from_json(const nlohmann::json& json, HardwareRoute& route) {
    HardwareRoute read;
    const auto id = json.at("id").get<std::string>();
    const QUuid uuid = QUuid::fromString(QString::fromStdString(id));
    if (uuid.isNull())
        throw nlohmann::json::type_error::create(302, "\"id\" is not a UUID", &json);
    read.id = uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
    read.kind = json.at("kind").get<std::string>();
    read.target = json.at("target").get<std::string>();
    read.deviceUID = json.at("deviceUID").get<std::string>();
    read.input = channelOf(json, "input");
    read.output = channelOf(json, "output");
    route = std::move(read);
}

}  // namespace veltrano
