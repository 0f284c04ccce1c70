/*
 * Converts bytes to Base64 text and back, in the standard and the URL-safe alphabet. Both
 * alphabets share one encoder and one decoder; the public functions choose the alphabet and settle
 * the padding. The decoding functions check the length and strip the trailing '=' first, because
 * the shared decoder treats '=' as a foreign character.
 */
#include "protocol/Base64.h"

#include <array>

namespace veltrano {

namespace {

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(const std::uint8_t* data, std::size_t size, std::string_view alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Unpadded text may
    // end up shorter.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = size - i;
    if (rest == 1) {
        std::uint32_t v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

std::array<int, 256> reverse(std::string_view alphabet) {
    std::array<int, 256> table;
    // -1 marks bytes outside the alphabet, which the decoder refuses.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

// Decodes unpadded groups; `text` holds no padding here. A final group of one character cannot
// carry a byte, and leftover bits must be zero so that every byte string has exactly one text.
std::optional<Bytes> decodeUnpadded(std::string_view text, const std::array<int, 256>& table) {
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Old bits are left to shift out of the top of the unsigned buffer; only the lowest `bits`
        // bits still matter.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    // "QQ" gives 16 and 16, so 1040: the byte is 1040 >> 4 = 65 and the four leftover bits are 0.
    // "QR" gives 1041, leaves a 1 and is refused.
    if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t size) { return encode(data, size, standardAlphabet, true); }

std::optional<Bytes> base64Decode(std::string_view text) {
    static const auto table = reverse(standardAlphabet);
    if (text.size() % 4 != 0) return std::nullopt;
    // Counts two at most. A third '=' stays in the text and fails the table lookup.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return decodeUnpadded(text.substr(0, text.size() - padding), table);
}

std::string base64UrlEncode(const std::uint8_t* data, std::size_t size) { return encode(data, size, urlAlphabet, false); }

std::optional<Bytes> base64UrlDecode(std::string_view text) {
    static const auto table = reverse(urlAlphabet);
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // "QQ" and "QQ==" are both accepted, but "QQ=" is refused: padding, once present, must
    // complete the group.
    if (padding > 0 && text.size() % 4 != 0) return std::nullopt;
    return decodeUnpadded(text.substr(0, text.size() - padding), table);
}

}  // namespace veltrano
