#include "audio/HardwareRoute.h"

#include <QUuid>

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
    read.input = json.at("input").get<int>();
    read.output = json.at("output").get<int>();
    route = std::move(read);
}

}  // namespace veltrano
