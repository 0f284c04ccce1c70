/*
 * Checks how permitted channels are laid out on pages of six slots, how a channel gets its short
 * label, how a channel set travels as JSON, and how the text helpers trim, clean, count and fold
 * Unicode text. The tests share no state and can run in any order. The larger ones are tables that
 * pair an input with its exact expected result and print the row's label or channel when a
 * comparison fails.
 */
#include <gtest/gtest.h>

#include "protocol/ChannelSet.h"
#include "protocol/TextRules.h"

using namespace veltrano;

namespace {

using Pages = std::vector<ChannelSet>;
using Names = std::set<std::string>;

// The leading zero makes alphabetical order equal numeric order: "c02" sorts before "c10", which
// "c2" would not. The expected pages index this vector while the code under test gets a sorted
// set, so the two orders must agree. That holds for up to 100 names.
std::vector<std::string> numberedNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = "c";
        if (i < 10) name += "0";
        name += std::to_string(i);
        names.push_back(name);
    }
    return names;
}

struct ChannelCase {
    const char* what;
    // No value means nothing was configured; a present but empty list must give the same pages.
    std::optional<Pages> configured;
    Names permitted;
    Pages expected;
};

TEST(ChannelSetTest, Pages) {
    // Thirteen is two full pages of six plus one, so the third page holds one name and five
    // blanks. In the last row a set takes c[12], and the twelve left over fill two pages exactly.
    const auto c = numberedNames(13);
    const Names thirteen(c.begin(), c.end());
    // Channels on no kept set are sorted onto extra pages, titled "Canais" when no set is kept and
    // "Outros" otherwise, with a number only when they need more than one page. A set without a
    // permitted channel is dropped, while a kept one blanks the slots of removed channels instead
    // of closing the gaps.
    const ChannelCase cases[] = {
        {"nothing", std::nullopt, {}, {}},
        {"four channels, no sets", std::nullopt, {"D", "B", "C", "A"}, {{"Canais", {"A", "B", "C", "D", "", ""}}}},
        {"six fill one unnumbered page", std::nullopt, Names(c.begin(), c.begin() + 6), {{"Canais", {c[0], c[1], c[2], c[3], c[4], c[5]}}}},
        {"thirteen channels", std::nullopt, thirteen,
         {{"Canais 1", {c[0], c[1], c[2], c[3], c[4], c[5]}},
          {"Canais 2", {c[6], c[7], c[8], c[9], c[10], c[11]}},
          {"Canais 3", {c[12], "", "", "", "", ""}}}},
        {"set entirely outside the rights disappears", Pages{{"Palco", {"X", "Y"}}}, {"A"}, {{"Canais", {"A", "", "", "", "", ""}}}},
        {"blank slots and removed channels keep their place", Pages{{"Palco", {"A", "", "B"}}}, {"B"},
         {{"Palco", {"", "", "B", "", "", ""}}}},
        {"leftovers after a kept set are Outros", Pages{{"Palco", {"A"}}}, {"A", "Z", "M"},
         {{"Palco", {"A", "", "", "", "", ""}}, {"Outros", {"M", "Z", "", "", "", ""}}}},
        {"only the first six of a set count", Pages{{"Longa", {"A", "B", "C", "D", "E", "F", "G", "H"}}},
         {"A", "B", "C", "D", "E", "F", "G", "H"},
         {{"Longa", {"A", "B", "C", "D", "E", "F"}}, {"Outros", {"G", "H", "", "", "", ""}}}},
        {"a channel on two sets; all placed, no leftover page", Pages{{"Um", {"A", "B"}}, {"Dois", {"B"}}}, {"A", "B"},
         {{"Um", {"A", "B", "", "", "", ""}}, {"Dois", {"B", "", "", "", "", ""}}}},
        {"empty configured list is no sets", Pages{}, {"A"}, {{"Canais", {"A", "", "", "", "", ""}}}},
        {"many leftovers after a set are numbered Outros", Pages{{"P", {c[12]}}}, thirteen,
         {{"P", {c[12], "", "", "", "", ""}},
          {"Outros 1", {c[0], c[1], c[2], c[3], c[4], c[5]}},
          {"Outros 2", {c[6], c[7], c[8], c[9], c[10], c[11]}}}},
    };
    for (const auto& test : cases) EXPECT_EQ(ChannelSet::pages(test.configured, test.permitted), test.expected) << test.what;
}

TEST(ChannelSetTest, Assigned) {
    // Blank slots are skipped and the order is kept. The inner parentheses stop the macro from
    // splitting its arguments at the commas within the braces.
    EXPECT_EQ((ChannelSet{"P", {"A", "", "B", "", "", ""}}.assigned()), (std::vector<std::string>{"A", "B"}));
}

TEST(ChannelSetTest, Abbreviations) {
    using Labels = std::map<std::string, std::string>;
    // A configured label is trimmed and otherwise used as written; a blank or missing one falls
    // back to the first four characters in upper case. The cut comes before the upper-casing, so
    // "Maße" gives the five letters of "MASSE". A flag is two code points but one character, so
    // three flags leave room for one letter.
    const struct {
        std::string channel;
        std::optional<Labels> configured;
        std::string expected;
    } cases[] = {
        {"Direção", std::nullopt, "DIRE"},
        {"Cam", Labels{{"Cam", "   "}}, "CAM"},
        {"Cam", Labels{{"Cam", " cam 1 \n"}}, "cam 1"},
        {"Cam", Labels{{"Outro", "X"}}, "CAM"},
        {"Iluminação", std::nullopt, "ILUM"},
        {"ção1", std::nullopt, "ÇÃO1"},
        {"Ca\u0303o", std::nullopt, "CA\u0303O"},  // a decomposed accent stays with its letter
        {"🇧🇷🇵🇹🇦🇴ab", std::nullopt, "🇧🇷🇵🇹🇦🇴A"},
        {"Maße", std::nullopt, "MASSE"},  // Unicode upper case of ß is SS, as the label shows it
        {"", std::nullopt, ""},
    };
    for (const auto& test : cases) EXPECT_EQ(channelAbbreviation(test.channel, test.configured), test.expected) << test.channel;
}

TEST(ChannelSetTest, Json) {
    nlohmann::json j = ChannelSet{"P", {"A", ""}};
    EXPECT_EQ(j, (nlohmann::json{{"name", "P"}, {"channels", {"A", ""}}}));
    EXPECT_EQ(j.get<ChannelSet>(), (ChannelSet{"P", {"A", ""}}));
    // Decoding is strict: a channel must be a string, and a membership that lacks "talk" is
    // refused, not filled with a default.
    EXPECT_THROW((void)nlohmann::json({{"name", "P"}, {"channels", {1}}}).get<ChannelSet>(), nlohmann::json::exception);
    EXPECT_THROW((void)nlohmann::json({{"listen", true}}).get<Membership>(), nlohmann::json::exception);
}

TEST(TextRulesTest, Trimming) {
    EXPECT_EQ(trimmed(" \t\n\r\u00A0\u2028 a b \u3000\u0085"), "a b");
    // With false, line breaks are not trimmed. They are the outermost characters here, so trimming
    // stops at once and the inner spaces stay too.
    EXPECT_EQ(trimmed("\n a \n", false), "\n a \n");
    EXPECT_EQ(trimmed(" \t a\t ", false), "a");
    EXPECT_EQ(trimmed("   "), "");
    EXPECT_EQ(trimmed("\xff "), "\xff");  // bytes that are not UTF-8 are never trimmed away
}

TEST(TextRulesTest, ShownTextKeepsOnlyWhatALineMayShow) {
    const std::string longest(longestShownText, 'n');
    std::string accents;  // one more than the longest, two bytes each
    for (std::size_t count = 0; count <= longestShownText; ++count) accents += "é";
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    // Real spaces are kept and only a run of other characters becomes one space, so "a \n b" ends
    // with three. The limit counts code points after that replacement, which is why 20 KB of line
    // breaks needs no ellipsis. The literal before "b" is split because b is a hex digit and would
    // join the escape.
    const Case cases[] = {
        {"plain", "Câmera 1 · Grua", "Câmera 1 · Grua"},
        {"empty", "", ""},
        {"accents, emoji and a right-to-left name", "Ação 👩‍👩‍👧 שלום", "Ação 👩‍👩‍👧 שלום"},
        {"line breaks", "a\nb\r\nc", "a b c"},
        {"a run becomes one space", "a\n\n\t\x1f\x7f\u0085b", "a b"},
        {"spaces beside a run stay", "a \n b", "a   b"},
        {"NUL", std::string("a\0b", 3), "a b"},
        {"C1 controls", "a\u0080b\u009fc", "a b c"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a b c"},
        {"direction overrides and embeddings", "a\u202Ab\u202Bc\u202Cd\u202De\u202Ef", "a b c d e f"},
        {"direction isolates", "\u2066a\u2067b\u2068c\u2069", " a b c "},
        {"direction marks", "a\u200Eb\u200Fc\u061Cd", "a b c d"},
        {"bytes that are not UTF-8", "a\xff\xc3" "b", "a\uFFFD\uFFFDb"},
        {"the longest text whole", longest, longest},
        {"one code point more", longest + "é", longest + "\u2026"},
        {"20 KB", std::string(20000, 'x'), std::string(longestShownText, 'x') + "\u2026"},
        {"20 KB of line breaks", std::string(20000, '\n'), " "},
        {"a cut past replaced runs", std::string(longestShownText, '\n') + "x", " x"},
        {"cut by code points, not bytes", accents, accents.substr(0, 2 * longestShownText) + "\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(shownText(c.text), c.shown) << c.what;
}

TEST(TextRulesTest, CharactersAndFolding) {
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterCount("ação"), 4u);
    // Characters are counted as a reader sees them: a letter with its combining accent is one, and
    // so is a family emoji joined from several.
    EXPECT_EQ(characterCount("a\u0303"), 1u);
    EXPECT_EQ(characterCount("👩‍👩‍👧"), 1u);
    EXPECT_EQ(leadingCharacters("ab", 4), "ab");

    // Folding ignores case and accents, composed or decomposed, but spaces and doubled letters
    // still tell names apart.
    EXPECT_EQ(folded("JOÃO"), folded("joao"));
    EXPECT_EQ(folded("Jo\u00E3o"), folded("Joa\u0303o"));
    EXPECT_EQ(folded("ÇÉÜ"), "ceu");
    EXPECT_NE(folded("ana"), folded("ana "));
    EXPECT_NE(folded("Ana"), folded("Anna"));
}

}  // namespace
