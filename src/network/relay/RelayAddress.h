#pragma once

#include <QUrl>

#include <string>
#include <string_view>

namespace veltrano {

inline constexpr const char* relayAddressText = "Informe o endereço HTTPS da ponte, sem caminho ou credenciais.";
inline constexpr const char* relaySecureText = "A ponte na internet precisa de HTTPS/WSS com certificado válido.";

// The relay's WebSocket base address for an address typed by a user: "wss" (an "https" address
// becomes "wss"), or "ws" only for a relay on 127.0.0.1 or [::1]; a host, an optional port, no
// credentials, query, fragment or path beyond "/". Throws NetworkFailure(rejected, relayAddressText)
// for the shape and NetworkFailure(rejected, relaySecureText) for the scheme. The scheme and the
// loopback host are judged on the raw text, because QUrl lower-cases schemes and rewrites hosts.
QUrl relayURL(std::string_view address);

// The base address with one more path component: "wss://ponte.example/" + "host".
QUrl relayPath(const QUrl& base, const QString& path);

// The label every join token is computed over.
inline constexpr std::string_view joinTokenLabel = "ariz-iijghuik-vmmu-q6";

// What invited participants present to the relay instead of the host token: HMAC-SHA256 of
// joinTokenLabel keyed with the host token's UTF-8 bytes, as 64 lower-case hexadecimal digits. A new
// host token invalidates every invitation made with the old one.
std::string relayJoinToken(std::string_view hostToken);

// The one rule for a host token, shared by the relay service and the central: at least 32 bytes,
// every one a visible ASCII character. A header carries it byte for byte, so a count of characters
// on one side and of bytes on the other would let the two disagree (sixteen "é" are 32 bytes).
inline constexpr std::size_t shortestRelayToken = 32;  // bytes
inline bool usableRelayToken(std::string_view token) {
    if (token.size() < shortestRelayToken) return false;
    for (const char c : token)
        if (c < '!' || c > '~') return false;
    return true;
}

}  // namespace veltrano
