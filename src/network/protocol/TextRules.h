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

}  // namespace veltrano
