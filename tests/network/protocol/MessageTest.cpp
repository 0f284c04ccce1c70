/*
 * Checks the translation between a Message and its JSON text in both directions. encodeMessage
 * writes the fields that are present, compactly and in a fixed order; decodeMessage reads them
 * back, ignores keys it does not know and refuses a known field of the wrong type. Both report
 * trouble as a MessageCodingError whose step says which direction failed, and failedStep turns
 * that into a value the tables can compare.
 */
#include "protocol/Message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "protocol/JsonText.h"

using namespace veltrano;

namespace {

// The step a coding failure of `code` names; none when it did not fail so.
std::optional<MessageCodingError::Step> failedStep(const std::function<void()>& code) {
    // Only MessageCodingError is caught. An exception of another type, such as one straight from
    // the JSON library, escapes and fails the test.
    try {
        code();
    } catch (const MessageCodingError& error) {
        return error.step;
    }
    return std::nullopt;
}

// Gives a value to each field named in the ordered list of the first test. A field added to
// Message belongs in both places, or nothing here checks that it travels. Some booleans are false
// on purpose: false is a present value and must be written, unlike an unset field.
Message everyField() {
    Message m("welcome");
    m.user = "ana";
    m.key = "a2V5";
    m.groups = std::vector<std::string>{"Câmera", "Som"};
    m.users = std::vector<std::string>{"bia"};
    // The pair is listen, then talk, so "Câmera" may only be listened to.
    m.permissions = std::map<std::string, Membership>{{"Câmera", {true, false}}, {"Som", {false, true}}};
    // The bytes come from both ends of the range, so one that was widened as a signed value would
    // not come back the same.
    m.audio = Bytes{0, 1, 2, 253, 254, 255};
    // -6.5 is exact in binary, so it can be compared for equality after its trip through text.
    m.channelGains = std::map<std::string, double>{{"Som", -6.5}};
    m.directAudio = true;
    m.error = "rejected(\"Acesso recusado.\")";
    m.requestID = 42;
    m.online = std::vector<std::string>{"ana", "bia"};
    m.serverName = "Estúdio A";
    m.protocolVersion = 7;
    m.passwordLogin = false;
    m.priority = true;
    m.displayName = "Ana Lima";
    m.displayNames = std::map<std::string, std::string>{{"bia", "Bia"}};
    m.abbreviations = std::map<std::string, std::string>{{"Câmera", "CAM"}};
    m.channelSets = std::vector<ChannelSet>{{"Página 1", {"Câmera", "", "Som"}}};
    m.admin = true;
    m.lockChannels = false;
    m.lockSettings = true;
    m.opus = Bytes(1275, 0x5A);
    m.codecs = std::vector<std::string>{"opus48", "opus24"};
    m.tally = "program";
    m.talent = false;
    m.program = "PGM";
    m.programFeeds = std::vector<std::string>{"PGM"};
    return m;
}

TEST(MessageTest, EveryFieldTravelsUnderItsOwnNameInOrder) {
    Message m = everyField();
    std::string json = encodeMessage(m);
    // The ordered variant keeps keys as they stand in the text. Plain nlohmann::json sorts them by
    // name, which would hide a wrong order.
    auto object = nlohmann::ordered_json::parse(json);
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    const std::vector<std::string> expected = {
        "type", "user", "key", "groups", "users", "permissions", "audio", "channelGains", "directAudio", "error",
        "requestID", "online", "serverName", "protocolVersion", "passwordLogin", "priority", "displayName",
        "displayNames", "abbreviations", "channelSets", "admin", "lockChannels", "lockSettings", "opus", "codecs",
        "tally", "talent", "program", "programFeeds"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(object["permissions"]["Câmera"], nlohmann::ordered_json({{"listen", true}, {"talk", false}}));
    EXPECT_EQ(object["channelSets"][0], nlohmann::ordered_json({{"name", "Página 1"}, {"channels", {"Câmera", "", "Som"}}}));
    EXPECT_EQ(decodeMessage(json), m);
    EXPECT_EQ(json.find('\n'), std::string::npos);  // compact
}

TEST(MessageTest, EncodingEdgeCases) {
    // Starts from a message with only its type and lets the caller set one field, so the expected
    // text shows that field alone.
    auto with = [](auto set) {
        Message m("x");
        set(m);
        return m;
    };
    struct Case {
        const char* what;
        Message message;
        const char* json;  // null: the encoding fails
    };
    // JSON has no infinity or NaN, and the library would write null for them, so encoding must
    // fail instead of sending a gain without a number. The largest request id has to be written as
    // an integer, since a double would round it up to 2^64. 0xC3 opens a two-byte UTF-8 sequence
    // that is never finished.
    const Case cases[] = {
        {"ping has only its type", Message("ping"), R"({"type":"ping"})"},
        {"audio is padded standard base64", with([](Message& m) { m.audio = Bytes{0xFB, 0xFF}; }), R"({"type":"x","audio":"+/8="})"},
        {"largest request id", with([](Message& m) { m.requestID = std::numeric_limits<std::uint64_t>::max(); }),
         R"({"type":"x","requestID":18446744073709551615})"},
        {"an empty list is present", with([](Message& m) { m.groups = std::vector<std::string>{}; }), R"({"type":"x","groups":[]})"},
        {"infinite gain", with([](Message& m) { m.channelGains = std::map<std::string, double>{{"A", INFINITY}}; }), nullptr},
        {"NaN gain", with([](Message& m) { m.channelGains = std::map<std::string, double>{{"A", std::nan("")}}; }), nullptr},
        {"text that is not UTF-8", with([](Message& m) { m.user = std::string(1, static_cast<char>(0xC3)); }), nullptr},
    };
    for (const auto& c : cases) {
        if (c.json) {
            EXPECT_EQ(encodeMessage(c.message), c.json) << c.what;
        } else {
            EXPECT_EQ(failedStep([&] { encodeMessage(c.message); }), MessageCodingError::Step::encoding) << c.what;
        }
    }
}

// Only "type" is required, and it must be a string. For the other fields null at the top level
// reads as absent, but a null inside a list or map is refused, as is a membership or channel set
// that lacks one of its keys.
TEST(MessageTest, DecodingEdgeCases) {
    auto with = [](auto set) {
        Message m("x");
        set(m);
        return m;
    };
    // Base64 in a message is read strictly: the padding must be there, and line breaks and the URL
    // alphabet are refused. A join link is more lenient about padding.
    struct Case {
        const char* json;
        std::optional<Message> expected;  // absent: the decoding fails
    };
    // Whole numbers count by value, so 7.0 is read as 7 while 7.5 and 1.5 fail. The range rows sit
    // one past the limits: 18446744073709551616 is 2^64, too big for an unsigned 64-bit id, and
    // 9223372036854775808 is 2^63, too big for a signed version. A gain may be written as an
    // integer, but 1e400 overflows a double.
    const Case cases[] = {
        {R"({"type":"ping"})", Message("ping")},
        {R"({"groups":["A"],"type":"x"})", with([](Message& m) { m.groups = std::vector<std::string>{"A"}; })},
        {R"({"type":"x","groups":null,"audio":null})", Message("x")},
        {R"({"type":"x","future":{"anything":[1,2]}})", Message("x")},
        {R"({})", std::nullopt},
        {R"({"type":5})", std::nullopt},
        {R"({"type":null})", std::nullopt},
        {R"(["type","x"])", std::nullopt},
        {R"({"type":"x")", std::nullopt},
        {"", std::nullopt},
        {R"({"type":"x","requestID":18446744073709551615})",
         with([](Message& m) { m.requestID = std::numeric_limits<std::uint64_t>::max(); })},
        {R"({"type":"x","requestID":0})", with([](Message& m) { m.requestID = 0; })},
        {R"({"type":"x","requestID":7.0})", with([](Message& m) { m.requestID = 7; })},
        {R"({"type":"x","requestID":-1})", std::nullopt},
        {R"({"type":"x","requestID":1.5})", std::nullopt},
        {R"({"type":"x","requestID":18446744073709551616})", std::nullopt},
        {R"({"type":"x","requestID":"7"})", std::nullopt},
        {R"({"type":"x","protocolVersion":-3})", with([](Message& m) { m.protocolVersion = -3; })},
        {R"({"type":"x","protocolVersion":7.5})", std::nullopt},
        {R"({"type":"x","protocolVersion":9223372036854775808})", std::nullopt},
        {R"({"type":"x","audio":"AAE="})", with([](Message& m) { m.audio = Bytes{0, 1}; })},
        {R"({"type":"x","audio":"AAE"})", std::nullopt},
        {R"({"type":"x","opus":"AA\nE="})", std::nullopt},
        {R"({"type":"x","opus":"AA-_"})", std::nullopt},
        {R"({"type":"x","directAudio":1})", std::nullopt},
        {R"({"type":"x","priority":"true"})", std::nullopt},
        {R"({"type":"x","groups":"A"})", std::nullopt},
        {R"({"type":"x","groups":["A",null]})", std::nullopt},
        {R"({"type":"x","permissions":{"A":{"listen":true,"talk":false,"extra":1}}})",
         with([](Message& m) { m.permissions = std::map<std::string, Membership>{{"A", {true, false}}}; })},
        {R"({"type":"x","permissions":{"A":{"listen":true}}})", std::nullopt},
        {R"({"type":"x","channelSets":[{"name":"P"}]})", std::nullopt},
        {R"({"type":"x","channelGains":{"A":-6}})", with([](Message& m) { m.channelGains = std::map<std::string, double>{{"A", -6}}; })},
        {R"({"type":"x","channelGains":{"A":1e400}})", std::nullopt},
        {R"({"type":"x","channelGains":{"A":"-6"}})", std::nullopt},
        {R"({"type":"x","displayNames":{"a":null}})", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            // A throw is caught here so that it is reported with its JSON and the remaining rows
            // still run.
            try {
                EXPECT_EQ(decodeMessage(c.json), *c.expected) << c.json;
            } catch (const std::exception& e) {
                ADD_FAILURE() << c.json << ": " << e.what();
            }
        } else {
            EXPECT_EQ(failedStep([&] { decodeMessage(c.json); }), MessageCodingError::Step::decoding) << c.json;
        }
    }
}

// The detail of an unreadable message says what was wrong, never quoting the peer: its bytes may
// be most of a frame and not even UTF-8. Nesting past the common depth rule is refused too, even
// under a key no one reads.
TEST(MessageTest, AnUnreadableMessageIsDescribedWithoutThePeersBytes) {
    // The long run of x makes quoting easy to detect: any excerpt of the peer's text would contain
    // "xxx", which a normal description does not.
    const std::string peerBytes = std::string(2000, 'x') + "\xff";
    // The rows fail for different reasons: a string that is not UTF-8, a bare word where a value
    // belongs, and arrays nested too deep under an unknown key.
    const std::string cases[] = {
        "{\"type\":\"x\",\"user\":\"" + peerBytes + "\"}",
        "{\"type\":\"x\",\"user\":" + peerBytes + "}",
        "{\"type\":\"x\",\"future\":" + std::string(deepestJson + 1, '[') + std::string(deepestJson + 1, ']') + "}",
    };
    for (const std::string& json : cases) {
        try {
            decodeMessage(json);
            ADD_FAILURE() << json;
        } catch (const MessageCodingError& error) {
            const std::string detail = error.what();
            EXPECT_EQ(detail.find("xxx"), std::string::npos) << detail;
            EXPECT_EQ(detail.find('\xff'), std::string::npos) << detail;
            // The parser's own kind of error must survive, so leaving out the peer's bytes does
            // not leave the detail empty.
            EXPECT_NE(detail.find("parse error"), std::string::npos) << detail;
        }
    }
    // The enclosing object is a level too, so deepestJson - 1 arrays inside it reach the limit
    // exactly and are still accepted.
    const std::string deepestKept =
        "{\"type\":\"x\",\"future\":" + std::string(deepestJson - 1, '[') + std::string(deepestJson - 1, ']') + "}";
    EXPECT_EQ(decodeMessage(deepestKept), Message("x"));
}

TEST(MessageTest, AudioBytesComeBackExactly) {
    Bytes frame(1920);
    // The sum is cut to its low eight bits: i = 7 gives 270, stored as 14. As 37 is odd, any 256
    // steps in a row visit each byte value once, so the 1920 bytes cover them all, zero included.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 37 + 11);
    Message m("audio");
    m.audio = frame;
    auto object = nlohmann::json::parse(encodeMessage(m));
    EXPECT_EQ(object["audio"], base64Encode(frame));
    EXPECT_EQ(decodeMessage(encodeMessage(m)).audio, frame);
}

}  // namespace
