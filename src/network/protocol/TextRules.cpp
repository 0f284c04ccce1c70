/*
 * Measures, trims, folds and sanitises UTF-8 text with ICU. Trimming, validation and shownText
 * walk the bytes directly, where a negative code point marks malformed input; the other functions
 * convert to UTF-16 first, so their offsets count UTF-16 units. The three grapheme functions share
 * one break iterator per thread. It refers to the string given to setText without copying it, so
 * each call must set its own text and keep that string alive while it walks.
 */
#include "protocol/TextRules.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace veltrano {

namespace {

// The space separator category also covers the no-break space U+00A0, but not the zero-width space
// U+200B, which is a format character.
bool isBlank(UChar32 c, bool lineBreaks) {
    if (c == ' ' || c == '\t') return true;
    auto type = u_charType(c);
    if (type == U_SPACE_SEPARATOR) return true;
    if (!lineBreaks) return false;
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// What must never reach a label: it would break the line, or reorder the text (and what follows it on
// the line). The marks U+200E, U+200F and U+061C carry no letter of their own, yet beside digits and
// punctuation they move them across a name just as an override does.
bool unshowable(UChar32 c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// Malformed bytes become U+FFFD here, so callers do not fail on them but cannot give the original
// bytes back either.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Grapheme boundaries come from the root locale's rules; the iterator is costly to build, so each
// thread keeps one.
icu::BreakIterator& characterBreaks() {
    // If building throws, the variable stays uninitialised and the thread's next call tries again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("ICU character break iterator unavailable");
        return made;
    }();
    return *iterator;
}

}  // namespace

std::string trimmed(std::string_view text, bool lineBreaks) {
    auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // A malformed byte is not blank: trimming stops there and the byte is kept.
        if (c < 0 || !isBlank(c, lineBreaks)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        // With start as the lower bound the backward step never enters what was already trimmed.
        // For an all-blank text start has reached length, this loop does not run and the result is
        // empty.
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isBlank(c, lineBreaks)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

bool isValidUtf8(std::string_view text) {
    auto length = static_cast<int32_t>(text.size());
    // The cast above cannot represent a larger size, so such a text is refused before length is
    // used.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::size_t characterCount(std::string_view text) {
    auto string = unicode(text);
    auto& breaks = characterBreaks();
    breaks.setText(string);
    std::size_t count = 0;
    // After setText the iterator stands at the start, so each next() is the end of one character.
    // An empty text gives DONE at once and counts 0.
    for (auto at = breaks.next(); at != icu::BreakIterator::DONE; at = breaks.next()) ++count;
    return count;
}

std::vector<std::string> characters(std::string_view text, std::size_t limit) {
    auto string = unicode(text);
    auto& breaks = characterBreaks();
    breaks.setText(string);
    std::vector<std::string> pieces;
    int32_t start = breaks.first();
    // Each end is the next start, so the pieces join without gaps. With "abc" and limit 2 the loop
    // stops after "a" and "b"; limit 0 gives nothing.
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE && pieces.size() < limit; start = end, end = breaks.next())
        pieces.push_back(utf8(icu::UnicodeString(string, start, end - start)));
    return pieces;
}

std::string leadingCharacters(std::string_view text, std::size_t count) {
    auto string = unicode(text);
    auto& breaks = characterBreaks();
    breaks.setText(string);
    int32_t end = 0;
    for (std::size_t taken = 0; taken < count; ++taken) {
        auto at = breaks.next();
        // A count beyond the text leaves end at the last boundary, so the whole text is returned.
        if (at == icu::BreakIterator::DONE) break;
        end = at;
    }
    return utf8(icu::UnicodeString(string, 0, end));
}

std::string shownText(std::string_view text) {
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::string shown;
    // A UTF-8 code point takes at most four bytes, so this reserves no more than 1600 bytes
    // however long the text is.
    shown.reserve(std::min<std::size_t>(text.size(), longestShownText * 4));
    std::size_t count = 0;
    bool replacing = false;
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c >= 0 && unshowable(c)) {
            // Only the first code point of an unshowable run adds a space and counts; the rest of
            // the run is skipped.
            if (!replacing) {
                if (count++ == longestShownText) return shown + "\u2026";
                shown += ' ';
            }
            replacing = true;
            continue;
        }
        replacing = false;
        // The comparison uses the count before the increment: 400 code points pass unmarked, and
        // the 401st ends the text with the ellipsis.
        if (count++ == longestShownText) return shown + "\u2026";
        if (c < 0) {
            shown += "\uFFFD";
        } else {
            shown.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        }
    }
    return shown;
}

// The full mapping can lengthen a text: "ß" becomes "SS".
std::string upperCased(std::string_view text) { return utf8(unicode(text).toUpper(icu::Locale::getRoot())); }

std::string folded(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation unavailable");
    // Accents are the combining marks left after canonical decomposition ("ã" = "a" + tilde).
    auto decomposed = nfd->normalize(unicode(text), status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        // Dropping the marks turns "coração" into "coracao", since the cedilla and the tilde are
        // both separate marks by now.
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        // A code point outside the basic plane takes two UTF-16 units, so a step of one would land
        // inside its pair.
        i += U16_LENGTH(c);
    }
    // Lower case under pt_BR first; full folding then also merges forms like "ß" and "ss".
    bare.toLower(icu::Locale("pt", "BR")).foldCase(U_FOLD_CASE_DEFAULT);
    // Decomposition also split characters that have no accents, such as Hangul syllables;
    // composing joins them again.
    auto result = nfc->normalize(bare, status);
    // Both normalize calls share this status, and ICU does nothing when handed a failed one, so a
    // single check covers both.
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    return utf8(result);
}

}  // namespace veltrano
