#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano {

// How names typed by users are judged. Texts are UTF-8; lengths in bytes are plain `size()`.

// Removes white space and line breaks (Unicode separators, tab to carriage return, U+0085) at both
// ends. With `lineBreaks` false only spaces and tabs go, so a line break keeps a text non-blank.
std::string trimmed(std::string_view text, bool lineBreaks = true);

bool isValidUtf8(std::string_view text);

// User-perceived characters (grapheme clusters), as the user counts them on screen.
std::size_t characterCount(std::string_view text);

// The user-perceived characters of `text` in order, each as its UTF-8 bytes; at most `limit` of them.
std::vector<std::string> characters(std::string_view text, std::size_t limit);

// The first `count` user-perceived characters.
std::string leadingCharacters(std::string_view text, std::size_t count);

// Upper case by the locale-independent Unicode mapping (so "i" never becomes a dotted capital).
std::string upperCased(std::string_view text);

// Case and accents folded under Brazilian Portuguese: "JOÃO", "joão" and "Joao" fold alike.
std::string folded(std::string_view text);

// The most code points of a text as it is shown: far above any name or status line the system
// writes, far below what would cost a label anything to lay out.
inline constexpr std::size_t longestShownText = 400;

// A text as a label may show it, whoever wrote it (a central, an invitation, a configuration file):
// every run of control characters (C0, DEL, C1), line or paragraph separators and direction
// embeddings, overrides or isolates (U+202A to U+202E, U+2066 to U+2069) becomes one space, bytes
// that are not UTF-8 become U+FFFD, and past `longestShownText` code points the rest becomes "…".
// A text without any of these comes back unchanged.
std::string shownText(std::string_view text);

}  // namespace veltrano
