#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano {

using Bytes = std::vector<std::uint8_t>;

// Standard alphabet with '=' padding: how keys, salts and audio payloads travel.
std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(const Bytes& bytes) { return base64Encode(bytes.data(), bytes.size()); }

// Strict: only the standard alphabet, length a multiple of four, padding only at the end and the
// unused bits of the last character zero. Anything else is refused rather than guessed at.
std::optional<Bytes> base64Decode(std::string_view text);

// URL-safe alphabet without padding, as used in join links.
std::string base64UrlEncode(const std::uint8_t* data, std::size_t size);
inline std::string base64UrlEncode(std::string_view text) {
    return base64UrlEncode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
// Accepts the URL-safe alphabet with or without trailing padding; the same strictness otherwise.
std::optional<Bytes> base64UrlDecode(std::string_view text);

}  // namespace veltrano
