/*
 * Puts a depth check in front of the JSON parser and shortens parser errors for logs. One pass
 * over the characters counts open brackets, and only text within the limit goes on to nlohmann, so
 * memory for a tree is not spent on text the limit refuses.
 */
#include "protocol/JsonText.h"

#include <string>

namespace veltrano {

bool nestsTooDeep(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // In "a\"[" the escaped quote must not end the string, or the bracket behind it would
            // count as a level.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > deepestJson) return true;
            break;
        case ']':
        case '}':
            // The depth is unsigned, so a stray closer at zero would wrap it to a huge value.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return false;
}

nlohmann::json parseJson(std::string_view text) {
    if (nestsTooDeep(text))
        throw nlohmann::json::parse_error::create(
            101, 0, "arrays and objects nested deeper than " + std::to_string(deepestJson), nullptr);
    return nlohmann::json::parse(text);
}

std::string jsonErrorDetail(const nlohmann::json::exception& error) {
    std::string detail = error.what();
    const auto quoted = detail.find("; last read: ");
    if (quoted != std::string::npos) detail.resize(quoted);
    return detail;
}

}  // namespace veltrano
