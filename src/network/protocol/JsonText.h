#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrano {

// How deep arrays and objects may sit inside one another in JSON we read from a file or a peer. Our
// records nest at most five deep (a configuration's account rights); the limit leaves room for any
// record of tomorrow, while text past it is refused before the parser builds a tree, which for
// 16 MiB of "[" would take a gigabyte.
inline constexpr std::size_t deepestJson = 64;

// Whether `text` opens more than `deepestJson` arrays and objects inside one another. A scan that
// builds nothing and stops at the first level past the limit; brackets inside strings do not count.
// Only exact for JSON: other text may pass here and is then refused by the parser.
bool nestsTooDeep(std::string_view text);

// nlohmann::json::parse after the depth check: text nested too deep throws
// nlohmann::json::parse_error as text that is not JSON does, so callers refuse both alike.
nlohmann::json parseJson(std::string_view text);

// What the parser found wrong and where, for logs. Its own text goes on to quote the bytes it
// stopped at, which may be most of a peer's text and not even UTF-8: they are left out.
std::string jsonErrorDetail(const nlohmann::json::exception& error);

}  // namespace veltrano
