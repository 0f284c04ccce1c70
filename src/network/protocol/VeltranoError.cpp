#include "protocol/VeltranoError.h"

#include <cstdint>
#include <cstdio>

namespace veltrano {

namespace {

std::string describe(VeltranoError error, const std::string& text) {
    switch (error) {
    case VeltranoError::rejected: return text;
    case VeltranoError::invalidConfiguration: return "Configuração ou convite inválido.";
    case VeltranoError::disconnected: return "Conexão encerrada.";
    case VeltranoError::malformedMessage: return "Mensagem de rede inválida.";
    case VeltranoError::congested: return "Conexão lenta; transmissão interrompida.";
    }
    return "Erro de rede.";
}

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one.
std::size_t validSequence(std::string_view text, std::uint32_t& scalar) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80) { scalar = lead; return 1; }
    std::size_t length;
    std::uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) { length = 2; scalar = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; scalar = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; scalar = lead & 0x07; minimum = 0x10000; }
    else return 0;
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        scalar = (scalar << 6) | (byte(i) & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
    return length;
}

// The text between double quotes, escaped as a string literal of the code would be, so that a
// rendering is one line and never breaks the JSON or the log line that carries it. Bytes that are
// not UTF-8 become U+FFFD, since the rendering travels inside JSON text.
std::string inQuotes(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        std::uint32_t scalar = 0;
        std::size_t length = validSequence(text, scalar);
        if (length == 0) {
            out += "\uFFFD";
            text.remove_prefix(1);
            continue;
        }
        switch (scalar) {
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case 0: out += "\\0"; break;
        default:
            if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F)) {
                char escape[12];
                std::snprintf(escape, sizeof escape, "\\u{%02X}", static_cast<unsigned>(scalar));
                out += escape;
            } else {
                out.append(text.substr(0, length));
            }
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

}  // namespace

std::string_view caseName(VeltranoError error) {
    switch (error) {
    case VeltranoError::rejected: return "rejected";
    case VeltranoError::invalidConfiguration: return "invalidConfiguration";
    case VeltranoError::disconnected: return "disconnected";
    case VeltranoError::malformedMessage: return "malformedMessage";
    case VeltranoError::congested: return "congested";
    }
    return "unknown";
}

NetworkFailure::NetworkFailure(VeltranoError error, std::string text)
    : std::runtime_error(describe(error, text)), error(error), text(std::move(text)) {}

std::string renderError(const std::exception& error) {
    if (auto failure = dynamic_cast<const NetworkFailure*>(&error)) {
        std::string name(caseName(failure->error));
        if (failure->error == VeltranoError::rejected) return name + "(" + inQuotes(failure->text) + ")";
        return name;
    }
    return error.what();
}

std::string renderError(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return renderError(e);
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace veltrano
