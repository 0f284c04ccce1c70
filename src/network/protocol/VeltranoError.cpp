/*
 * Gives errors two textual forms: a Portuguese sentence for the user and a compact rendering that
 * can be parsed again. renderError writes a case name, or rejected("…") with its text escaped by
 * inQuotes. describeRendering goes the other way, trying rejectedText, then caseSentence, and
 * otherwise returning its input. inQuotes and rejectedText are two halves of one escape format, so
 * a change to either needs the matching change in the other. The failure classes put the sentence
 * in what() and keep the raw values as members.
 */
#include "protocol/VeltranoError.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "core/Router.h"

namespace veltrano {

namespace {

// Only rejected uses the text; for the other cases it is ignored, which lets caseSentence pass an
// empty one.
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
    // Reads the first byte unconditionally, so the text must not be empty; the loop in inQuotes
    // ensures that.
    std::uint8_t lead = byte(0);
    if (lead < 0x80) { scalar = lead; return 1; }
    std::size_t length;
    std::uint32_t minimum;
    // The lead byte gives the length and the top bits, and each following byte adds six more. For
    // "ã", bytes C3 A3, the lead leaves 3, and (3 << 6) | 0x23 is 0xE3.
    if ((lead & 0xE0) == 0xC0) { length = 2; scalar = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; scalar = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; scalar = lead & 0x07; minimum = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // bounds.
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        scalar = (scalar << 6) | (byte(i) & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and
    // values past the Unicode range are refused too.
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
            // Only one byte is dropped, so a valid character right after a bad byte survives. A
            // three-byte sequence missing its last byte gives two replacement marks.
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

// The text of a rendering rejected("…") as inQuotes wrote it; nothing when `rendering` is not one.
std::optional<std::string> rejectedText(std::string_view rendering) {
    constexpr std::string_view open = "rejected(\"";
    constexpr std::string_view close = "\")";
    // The size test keeps the two patterns from sharing a quote: rejected(") has 11 characters and
    // matches both ends, yet the substr length below would be 11 - 12 and wrap around.
    if (rendering.size() < open.size() + close.size() || !rendering.starts_with(open) || !rendering.ends_with(close)) {
        return std::nullopt;
    }
    std::string_view quoted = rendering.substr(open.size(), rendering.size() - open.size() - close.size());
    std::string text;
    while (!quoted.empty()) {
        const char c = quoted.front();
        quoted.remove_prefix(1);
        if (c == '"') return std::nullopt;  // a quote inside must have been escaped
        if (c != '\\') {
            text += c;
            continue;
        }
        // A backslash with nothing after it had escaped the closing quote, so the rendering is not
        // a complete one.
        if (quoted.empty()) return std::nullopt;
        const char escaped = quoted.front();
        quoted.remove_prefix(1);
        switch (escaped) {
        case '"': case '\'': case '\\': text += escaped; break;
        case 't': text += '\t'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case '0': text += '\0'; break;
        case 'u': {
            const auto end = quoted.find('}');
            // The opening brace is at index 0, so a closing one at index 2 or 3 means one or two
            // hex digits.
            if (!quoted.starts_with('{') || end == std::string_view::npos || end < 2 || end > 3) return std::nullopt;
            unsigned code = 0;
            for (char digit : quoted.substr(1, end - 1)) {
                if (!std::isxdigit(static_cast<unsigned char>(digit))) return std::nullopt;
                // For 1B the digits give 1 and then 1 * 16 + 11 = 27.
                code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(digit)) ? digit - '0' : std::tolower(digit) - 'a' + 10);
            }
            // Only control characters are written so, all below U+00A0.
            if (code < 0x80) text += static_cast<char>(code);
            else {
                // From 0x80 on, UTF-8 needs two bytes: code 0x85 becomes C2 85.
                text += static_cast<char>(0xC0 | (code >> 6));
                text += static_cast<char>(0x80 | (code & 0x3F));
            }
            // Removes the digits and both braces; the u itself is already gone.
            quoted.remove_prefix(end + 1);
            break;
        }
        default: return std::nullopt;
        }
    }
    return text;
}

}  // namespace

std::string describe(TransportFailure::Reason reason) {
    using Reason = TransportFailure::Reason;
    switch (reason) {
    case Reason::refused: return "A central recusou a conexão: nada atende nesse endereço e porta.";
    case Reason::notFound: return "Endereço não encontrado: confira o nome da central.";
    case Reason::unreachable: return "Endereço inalcançável: a rede não chega até a central.";
    case Reason::timedOut: return "A central não respondeu.";
    case Reason::keyMismatch: return "A chave ou a senha não confere.";
    case Reason::lost: return "A conexão de rede caiu.";
    case Reason::portInUse: return "A porta já está em uso por outro programa.";
    case Reason::noAccess: return "Sem permissão para usar esta porta.";
    case Reason::other: break;
    }
    return "Falha de rede.";
}

// The sentence becomes what(), while the detail stays apart for renderError and libraryDetail.
TransportFailure::TransportFailure(Reason reason, std::string detail)
    : std::runtime_error(describe(reason)), reason(reason), detail(std::move(detail)) {}

// An exception_ptr can be inspected only by rethrowing it. Failures of other types carry no detail
// and give an empty string, as does a null pointer.
std::string libraryDetail(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const TransportFailure& failure) {
        return failure.detail;
    } catch (...) {
        return {};
    }
}

std::string describe(RoutingError error) {
    switch (error) {
    case RoutingError::unauthorized: return "Sem permissão para esta ação.";
    case RoutingError::notConnected: return "Usuário não conectado.";
    case RoutingError::alreadyConnected: return "Usuário já conectado em outra sessão.";
    case RoutingError::capacityReached: return "Limite de participantes da central atingido.";
    case RoutingError::emptyDestinations: return "Nenhum destino para a fala.";
    }
    return "Comando recusado.";
}

std::optional<std::string> caseSentence(std::string_view name) {
    // rejected is left out on purpose: its sentence is its own text, which a bare name does not
    // carry.
    for (auto error : {VeltranoError::invalidConfiguration, VeltranoError::disconnected, VeltranoError::malformedMessage,
                       VeltranoError::congested}) {
        if (name == caseName(error)) return describe(error, {});
    }
    for (auto error : {RoutingError::unauthorized, RoutingError::notConnected, RoutingError::alreadyConnected,
                       RoutingError::capacityReached, RoutingError::emptyDestinations}) {
        // The names are compared with those that toString gives, so the match is exact and
        // case-sensitive.
        if (name == toString(error)) return describe(error);
    }
    return std::nullopt;
}

// An unwrapped text is returned as it is and not looked up again: rejected("disconnected") gives
// "disconnected", whereas the bare name gives "Conexão encerrada."
std::string describeRendering(const std::string& rendering) {
    if (auto text = rejectedText(rendering)) return *text;
    if (auto sentence = caseSentence(rendering)) return *sentence;
    return rendering;
}

// caseSentence recognises renderings by these same names, so renaming one means that renderings
// stored or sent under the old name come back untranslated.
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

// The base is initialised before the members, so describe reads the text before it is moved away.
NetworkFailure::NetworkFailure(VeltranoError error, std::string text)
    : std::runtime_error(describe(error, text)), error(error), text(std::move(text)) {}

std::string renderError(const std::exception& error) {
    // Tested ahead of the what() fallback, which would give the Portuguese sentence instead of the
    // case name that describeRendering can recognise.
    if (auto failure = dynamic_cast<const NetworkFailure*>(&error)) {
        std::string name(caseName(failure->error));
        if (failure->error == VeltranoError::rejected) return name + "(" + inQuotes(failure->text) + ")";
        return name;
    }
    // The library's own description, as the platform renders its errors.
    if (auto transport = dynamic_cast<const TransportFailure*>(&error)) return transport->detail;
    return error.what();
}

std::string renderError(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Catching by reference keeps the dynamic type, which the casts in the other overload
        // depend on.
        return renderError(e);
    } catch (...) {
        // A thrown value that is not a std::exception has no text to ask for.
        return "unknown error";
    }
}

}  // namespace veltrano
