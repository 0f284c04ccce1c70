/*
 * Converts the login record between its struct and JSON text. Writing uses an ordered object, so
 * the keys keep the order they are set in; reading checks presence, type and range before it
 * builds the struct. A bad record makes fromJson throw, and decode turns that, like text that does
 * not parse, into an empty optional.
 */
#include "protocol/LoginInfo.h"

#include "protocol/JsonText.h"
#include "protocol/VeltranoError.h"

namespace veltrano::PasswordLogin {

namespace {

[[noreturn]] void malformed() { throw NetworkFailure(VeltranoError::malformedMessage, "Mensagem de rede inválida."); }

}  // namespace

nlohmann::ordered_json toJson(const Info& info) {
    nlohmann::ordered_json json;
    json["name"] = info.name;
    json["salt"] = info.salt;
    json["port"] = info.port;
    return json;
}

Info fromJson(const nlohmann::json& json) {
    if (!json.is_object()) malformed();
    const auto name = json.find("name");
    const auto salt = json.find("salt");
    const auto port = json.find("port");
    if (name == json.end() || !name->is_string()) malformed();
    if (salt == json.end() || !salt->is_string()) malformed();
    // This accepts signed and unsigned integers but no floats, so 7000 passes and 7000.0 is
    // refused.
    if (port == json.end() || !port->is_number_integer()) malformed();
    // A negative number is stored signed, a large one unsigned: compare in the widest signed type.
    if (port->is_number_unsigned() ? port->get<std::uint64_t>() > 65535
                                   : (port->get<std::int64_t>() < 0 || port->get<std::int64_t>() > 65535)) {
        malformed();
    }
    return Info{name->get<std::string>(), salt->get<std::string>(), static_cast<std::uint16_t>(port->get<std::int64_t>())};
}

std::string encode(const Info& info) { return toJson(info).dump(); }

std::optional<Info> decode(std::string_view bytes) {
    // This path calls the nlohmann parser directly instead of parseJson, so it has to check the
    // depth itself.
    if (nestsTooDeep(bytes)) return std::nullopt;
    auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return std::nullopt;
    try {
        return fromJson(json);
    } catch (const NetworkFailure&) {
        return std::nullopt;
    }
}

}  // namespace veltrano::PasswordLogin
