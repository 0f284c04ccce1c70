/*
 * Checks how a shortcut binding is created, turned into a talk target and carried through JSON. A
 * helper builds bindings with fixed ids, so the stored text can be compared character by
 * character, and lists go through toJson, dump and parse before shortcutsFromJson must give an
 * equal list back. The rejection cases take one accepted element, spoil a single key and expect no
 * list at all, not a list without the bad element. The tests share no state.
 */
#include <gtest/gtest.h>

#include "app/ShortcutBinding.h"

using namespace veltrano;

namespace {

// The id is text because QUuid gives a null UUID for unreadable text instead of failing: a
// mistyped id here would show up only in the comparisons.
ShortcutBinding binding(const char* id, std::string target, std::string name, std::uint16_t keyCode,
                        std::uint64_t modifiers, std::string label) {
    ShortcutBinding made;
    made.id = QUuid::fromString(QString::fromLatin1(id));
    made.target = std::move(target);
    made.name = std::move(name);
    made.keyCode = keyCode;
    made.modifiers = modifiers;
    made.label = std::move(label);
    return made;
}

TEST(ShortcutBindingTest, FreshBindingHasANewIdAndNothingRecorded) {
    const auto first = ShortcutBinding::fresh();
    const auto second = ShortcutBinding::fresh();
    EXPECT_FALSE(first.id.isNull());
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.target, "ptt");
    EXPECT_EQ(first.name, "");
    EXPECT_EQ(first.keyCode, 0);
    EXPECT_EQ(first.modifiers, 0u);
    EXPECT_EQ(first.label, "");
}

TEST(ShortcutBindingTest, TalkTargetNamesTheChannelOrUser) {
    // The name is filled in on purpose: a "ptt" target has to leave it out, while "group" and
    // "user" append it after a colon.
    EXPECT_EQ(binding("6f1c2c1e-0000-4000-8000-000000000001", "ptt", "ignored", 38, 0, "A").talkTarget(), "ptt");
    EXPECT_EQ(binding("6f1c2c1e-0000-4000-8000-000000000001", "group", "Palco", 38, 0, "A").talkTarget(), "group:Palco");
    EXPECT_EQ(binding("6f1c2c1e-0000-4000-8000-000000000001", "user", "ana", 38, 0, "A").talkTarget(), "user:ana");
}

TEST(ShortcutBindingTest, StoredFormIsCompactWithUpperCaseIdsAndReadsBack) {
    const ShortcutBindings list{
        binding("6f1c2c1e-aaaa-4bbb-8ccc-000000000001", "group", "Câmera 1", 38, ShortcutBinding::control | ShortcutBinding::shift,
                "\u2303\u21E7A"),
        binding("6f1c2c1e-aaaa-4bbb-8ccc-000000000002", "ptt", "", 65, 0, "Espaço"),
        binding("6f1c2c1e-aaaa-4bbb-8ccc-000000000003", "user", "ana", 0, 0, ""),
    };
    // dump() without an indent writes no spaces, and the JSON library keeps object keys sorted, so
    // the text runs from "id" to "target" whatever order they were set in. The first modifiers
    // value is control 262144 plus shift 131072, which makes 393216.
    const std::string text = toJson(list).dump();
    EXPECT_EQ(text,
              R"([{"id":"6F1C2C1E-AAAA-4BBB-8CCC-000000000001","keyCode":38,"label":"⌃⇧A","modifiers":393216,"name":"Câmera 1","target":"group"},)"
              R"({"id":"6F1C2C1E-AAAA-4BBB-8CCC-000000000002","keyCode":65,"label":"Espaço","modifiers":0,"name":"","target":"ptt"},)"
              R"({"id":"6F1C2C1E-AAAA-4BBB-8CCC-000000000003","keyCode":0,"label":"","modifiers":0,"name":"ana","target":"user"}])");
    EXPECT_EQ(shortcutsFromJson(nlohmann::json::parse(text)), list);
    // An empty array is a valid list without bindings, distinct from the empty result that a
    // malformed list gives.
    EXPECT_EQ(shortcutsFromJson(nlohmann::json::array()), ShortcutBindings{});
}

TEST(ShortcutBindingTest, AnyMalformedElementSpoilsTheWholeList) {
    const auto good = nlohmann::json::parse(
        R"({"id":"6F1C2C1E-AAAA-4BBB-8CCC-000000000001","target":"ptt","name":"","keyCode":38,"modifiers":0,"label":"A"})");
    // Without this check the rejections below could all pass because the base element itself was
    // refused.
    ASSERT_TRUE(shortcutsFromJson(nlohmann::json::array({good})));
    // A lower-case id and the nil UUID are still UUIDs.
    auto lower = good;
    lower["id"] = "6f1c2c1e-aaaa-4bbb-8ccc-000000000001";
    auto nil = good;
    nil["id"] = "00000000-0000-0000-0000-000000000000";
    // The first two elements carry the same UUID in different case, so a repeated id does not
    // spoil a list either.
    EXPECT_TRUE(shortcutsFromJson(nlohmann::json::array({good, lower, nil})));

    const struct {
        const char* what;
        const char* key;
        nlohmann::json value;  // null: the key is removed
    } cases[] = {
        {"no id", "id", nullptr},
        {"no target", "target", nullptr},
        {"no name", "name", nullptr},
        {"no keyCode", "keyCode", nullptr},
        {"no modifiers", "modifiers", nullptr},
        {"no label", "label", nullptr},
        {"id not a UUID", "id", "ana"},
        {"id in braces", "id", "{6F1C2C1E-AAAA-4BBB-8CCC-000000000001}"},
        {"id a number", "id", 5},
        {"target a number", "target", 1},
        {"name null", "name", nlohmann::json::array()},
        {"label a number", "label", 7},
        {"keyCode past 16 bits", "keyCode", 65536},
        {"keyCode negative", "keyCode", -1},
        {"keyCode fractional", "keyCode", 38.5},
        {"keyCode as text", "keyCode", "38"},
        {"modifiers negative", "modifiers", -131072},
        {"modifiers a Boolean", "modifiers", true},
    };
    for (const auto& c : cases) {
        auto element = good;
        if (c.value.is_null()) {
            element.erase(c.key);
        } else {
            element[c.key] = c.value;
        }
        // The intact element comes first: a reader that kept what it had read before the bad one
        // would return a list and fail here.
        EXPECT_FALSE(shortcutsFromJson(nlohmann::json::array({good, element}))) << c.what;
    }
    EXPECT_FALSE(shortcutsFromJson(good)) << "an object instead of a list";
    EXPECT_FALSE(shortcutsFromJson(nlohmann::json::array({good, 5}))) << "an element that is no object";
    EXPECT_FALSE(shortcutsFromJson(nlohmann::json("[]"))) << "a list inside a string";
}

TEST(ShortcutBindingTest, ExtremesOfTheNumbersReadBack) {
    // 65535 is the last key code that fits in 16 bits. UINT64_MAX fits neither a signed 64-bit
    // integer nor, exactly, a double, so a detour through either would change it.
    const ShortcutBindings list{binding("6f1c2c1e-aaaa-4bbb-8ccc-000000000001", "ptt", "", 65535, UINT64_MAX, "X")};
    EXPECT_EQ(shortcutsFromJson(nlohmann::json::parse(toJson(list).dump())), list);
}

}  // namespace
