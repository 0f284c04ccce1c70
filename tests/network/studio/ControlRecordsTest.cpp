/*
 * Checks how JSON text becomes control commands and statuses, and how these are written back. In
 * the two decoding tests each table row pairs a text with the record it must give, or with an
 * empty optional, and that optional picks the assertion: equality or a thrown ControlCodingError.
 * The encoding test compares exact text first, then takes records out and back, both through text
 * and through nlohmann::json values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "studio/ControlRecords.h"

using namespace veltrano;

namespace {

struct CommandCase {
    const char* json;
    std::optional<ControlCommand> expected;  // absent: decoding fails
};

// Only "action" is required, and it must be a string. The other three fields may be absent or
// null, which both decode to an empty optional, but a value of another type fails the whole
// command. Unknown keys such as "extra" are ignored, while anything after the closing brace is an
// error.
TEST(ControlRecordsTest, CommandsDecodeStrictly) {
    const CommandCase cases[] = {
        {R"({"action":"press","target":"group","name":"Câmeras","source":"deck-1"})",
         ControlCommand{"press", "group", "Câmeras", "deck-1"}},
        {R"({"action":"status"})", ControlCommand{"status", {}, {}, {}}},
        {R"({"action":"stop","target":null})", ControlCommand{"stop", {}, {}, {}}},
        {R"({"action":"latch","target":"ptt","name":null,"source":null,"extra":[1,2]})",
         ControlCommand{"latch", "ptt", {}, {}}},
        {R"({"action":"whatever"})", ControlCommand{"whatever", {}, {}, {}}},  // the model refuses it, not the record
        {R"({})", std::nullopt},
        {R"({"target":"ptt"})", std::nullopt},
        {R"({"action":null})", std::nullopt},
        {R"({"action":5})", std::nullopt},
        {R"({"action":"press","target":5})", std::nullopt},
        {R"({"action":"press","name":["Palco"]})", std::nullopt},
        {R"({"action":"release","source":true})", std::nullopt},
        {R"({"action":"press","target":{"kind":"group"}})", std::nullopt},
        {R"([{"action":"status"}])", std::nullopt},
        {R"("status")", std::nullopt},
        {R"({"action":"status"} {})", std::nullopt},
        {R"({"action":"status")", std::nullopt},
        {"", std::nullopt},
        {"{\"action\":\"press\",\"name\":\"\xff\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expected) {
            EXPECT_EQ(decodeControlCommand(c.json), *c.expected);
        } else {
            // An exception of an unrelated type, such as a JSON library error let through, fails
            // the row too.
            EXPECT_THROW(decodeControlCommand(c.json), ControlCodingError);
        }
    }
}

struct StatusCase {
    const char* json;
    std::optional<ControlStatus> expected;
};

// The three flags must be present as JSON booleans: "true" in quotes, 1 and null are all refused,
// not converted. Null stands for absence only in "target". Keys may come in any order.
TEST(ControlRecordsTest, StatusesDecodeStrictly) {
    const StatusCase cases[] = {
        {R"({"connected":true,"talking":false,"latched":true,"target":"group:Palco"})",
         ControlStatus{true, false, true, "group:Palco"}},
        {R"({"latched":false,"talking":true,"connected":true})", ControlStatus{true, true, false, {}}},
        {R"({"connected":true,"talking":true,"latched":false,"target":null})", ControlStatus{true, true, false, {}}},
        {R"({"connected":"true","talking":false,"latched":false})", std::nullopt},
        {R"({"connected":1,"talking":false,"latched":false})", std::nullopt},
        {R"({"connected":true,"talking":false})", std::nullopt},
        {R"({"connected":true,"talking":null,"latched":false})", std::nullopt},
        {R"({"connected":true,"talking":false,"latched":false,"target":7})", std::nullopt},
        {R"({"connected":true,"talking":false,"latched":false,"target":false})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expected) {
            EXPECT_EQ(decodeControlStatus(c.json), *c.expected);
        } else {
            EXPECT_THROW(decodeControlStatus(c.json), ControlCodingError);
        }
    }
}

TEST(ControlRecordsTest, EncodingIsCompactInFieldOrderWithoutNulls) {
    // Comparing text catches a changed key order or an added blank, which a decoded comparison
    // would miss.
    EXPECT_EQ(encode(ControlStatus{false, false, false, {}}), R"({"connected":false,"talking":false,"latched":false})");
    EXPECT_EQ(encode(ControlStatus{true, true, false, "user:Ana Lúcia"}),
              R"({"connected":true,"talking":true,"latched":false,"target":"user:Ana Lúcia"})");
    EXPECT_EQ(encode(ControlCommand{"status", {}, {}, {}}), R"({"action":"status"})");
    EXPECT_EQ(encode(ControlCommand{"press", "group", "Palco", "deck"}),
              R"({"action":"press","target":"group","name":"Palco","source":"deck"})");
    // The byte \xc3 opens a two-byte UTF-8 sequence that never ends, so the target cannot be
    // written as JSON.
    EXPECT_THROW(encode(ControlStatus{true, false, false, std::string("group:\xc3")}), ControlCodingError);

    for (const ControlStatus& status : {ControlStatus{}, ControlStatus{true, false, true, "priority"}}) {
        EXPECT_EQ(decodeControlStatus(encode(status)), status);
        // Converts without going through text, so the conversions are also checked apart from
        // encode and decode.
        EXPECT_EQ(nlohmann::json(status).get<ControlStatus>(), status);
    }
    // With all four fields set, one lost in either direction breaks the equality.
    const ControlCommand command{"release", "user", "Rui", "deck"};
    EXPECT_EQ(decodeControlCommand(encode(command)), command);
    EXPECT_EQ(nlohmann::json(command).get<ControlCommand>(), command);
}

}  // namespace
