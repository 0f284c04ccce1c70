#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltrano {

// Replaces `path` with `contents` so that a reader, or the next start after a crash or power loss,
// finds either the old file or the whole new one. The new file is created readable and writable by
// the owner only before its first byte is written: it may hold keys. Throws std::system_error; the
// old file is then untouched and no temporary file is left behind.
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

// The whole file; one larger than `maxBytes` is refused (EFBIG) instead of being read into memory.
// Only a regular file is read: a FIFO, a device or a socket in its place is refused (EINVAL) at
// once, never waited on. Throws std::system_error.
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes);

// How configuration and invitation files are written: indented, keys sorted, final line break.
std::string prettyJson(const nlohmann::json& value);

}  // namespace veltrano
