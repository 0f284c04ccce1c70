/*
 * Feeds typed host and port texts to ServerAddress and checks whether each pair is cleaned or
 * refused. One table pairs the typed text with the cleaned result or with the message to be read,
 * and one loop builds an address from each row. A refusal arrives as a thrown NetworkFailure, so
 * the try branch judges the accepted rows and the catch branch the refused ones.
 */
#include <gtest/gtest.h>

#include <optional>

#include "client/ServerAddress.h"
#include "protocol/VeltranoError.h"

using namespace veltrano;

namespace {

// Both texts are compared whole, so new wording in the refusals has to be repeated here.
constexpr const char* badPort = "Informe uma porta entre 1 e 65535.";
constexpr const char* badHost = "Use um IP ou nome de servidor, sem http://, caminho ou porta no endereço.";

// A refused row must name its message, since the catch branch compares it with the text of the
// failure. Accepted rows leave it null, and it is not read for them.
struct Case {
    std::string host;
    std::string port;
    std::optional<std::pair<std::string, int>> expected;  // absent: refused with `message`
    const char* message = nullptr;
};

// The parentheses matter: braces would pick the initializer-list constructor instead of repeating
// the letter.
std::string label(int bytes) { return std::string(bytes, 'a'); }

TEST(ServerAddressTest, CleansOrRefusesTypedAddresses) {
    // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes, the longest name accepted. One more letter makes
    // the last label 62, still within 63, so that row is refused for its total of 254. The row
    // with a final dot also has 254 bytes but passes: the dot does not count.
    const std::string name253 = label(63) + "." + label(63) + "." + label(63) + "." + label(61);
    // The row with a zero byte gives its length, 8 + 1 + 7 = 16, because a plain literal would end
    // at the zero and pass as 10.0.0.1.
    const Case cases[] = {
        {"  [::1]  ", " 8080 ", std::pair<std::string, int>{"::1", 8080}},
        {"192.168.0.10", "49640", std::pair<std::string, int>{"192.168.0.10", 49640}},
        {"fe80::1%en0", "1", std::nullopt, badHost},  // zone suffixes are not literals
        {"192.168.0.256", "1", std::nullopt, badHost},
        {"1.2.3.4.5", "1", std::nullopt, badHost},
        {"central.local.", "1", std::pair<std::string, int>{"central.local", 1}},
        {"central.local..", "1", std::nullopt, badHost},
        {"Estudio-A.Local", "1", std::pair<std::string, int>{"Estudio-A.Local", 1}},
        {label(63) + ".tv", "1", std::pair<std::string, int>{label(63) + ".tv", 1}},
        {label(64) + ".tv", "1", std::nullopt, badHost},
        {name253, "1", std::pair<std::string, int>{name253, 1}},
        {name253 + ".", "1", std::pair<std::string, int>{name253, 1}},
        {name253 + "a", "1", std::nullopt, badHost},
        {"-central.tv", "1", std::nullopt, badHost},
        {"central-.tv", "1", std::nullopt, badHost},
        {"cen_tral.tv", "1", std::nullopt, badHost},
        {"cen tral", "1", std::nullopt, badHost},
        {"central:49640", "1", std::nullopt, badHost},
        {"http://central", "1", std::nullopt, badHost},
        {"central/x", "1", std::nullopt, badHost},
        {"", "1", std::nullopt, badHost},
        {"   ", "1", std::nullopt, badHost},
        {"estúdio", "1", std::nullopt, badHost},
        {"\u00A0central.local\u2003\n", "\t49640\r\n", std::pair<std::string, int>{"central.local", 49640}},
        {"\u200Bcentral", "1", std::nullopt, badHost},  // a zero-width space is no blank
        {"[central.local]", "1", std::pair<std::string, int>{"central.local", 1}},
        {"[[::1]]", "1", std::nullopt, badHost},  // brackets come off once
        {"[::1", "1", std::nullopt, badHost},
        {"::ffff:10.0.0.1", "1", std::pair<std::string, int>{"::ffff:10.0.0.1", 1}},
        {"FE80::A", "1", std::pair<std::string, int>{"FE80::A", 1}},
        {"localhost", "1", std::pair<std::string, int>{"localhost", 1}},
        {"1e100.net", "1", std::pair<std::string, int>{"1e100.net", 1}},
        {"10.0.0", "1", std::nullopt, badHost},  // digits and dots are never a name
        {"10.0.0.1.", "1", std::nullopt, badHost},
        {"4", "1", std::nullopt, badHost},
        {"٤.tv", "1", std::nullopt, badHost},
        {std::string("10.0.0.1\0evil.tv", 16), "1", std::nullopt, badHost},
        {".central", "1", std::nullopt, badHost},
        {".", "1", std::nullopt, badHost},
        {"central", "+80", std::pair<std::string, int>{"central", 80}},
        {"central", "8 0", std::nullopt, badPort},
        {"central", "80.0", std::nullopt, badPort},
        {"central", "++80", std::nullopt, badPort},
        {"central", "000000000000000000000080", std::pair<std::string, int>{"central", 80}},
        {"central", "0080", std::pair<std::string, int>{"central", 80}},
        {"central", "65535", std::pair<std::string, int>{"central", 65535}},
        {"central", "0", std::nullopt, badPort},
        {"central", "65536", std::nullopt, badPort},
        {"central", "99999999999999999999", std::nullopt, badPort},
        {"central", "-80", std::nullopt, badPort},
        {"central", "8o", std::nullopt, badPort},
        {"central", "", std::nullopt, badPort},
        {"central", "+", std::nullopt, badPort},
        {"http://x/y", "0", std::nullopt, badPort},  // the port is judged first
    };
    for (const auto& c : cases) {
        try {
            ServerAddress address(c.host, c.port);
            // Must come before expected is read. A failed ASSERT returns from the test, so the
            // rows after it are not tried.
            ASSERT_TRUE(c.expected.has_value()) << "accepted " << c.host << " / " << c.port;
            EXPECT_EQ(address.host, c.expected->first) << c.host;
            EXPECT_EQ(address.port, c.expected->second) << c.host;
        } catch (const NetworkFailure& e) {
            ASSERT_FALSE(c.expected.has_value()) << "refused " << c.host << " / " << c.port << ": " << e.text;
            // Host and port refusals share this error value, so the text alone tells which of the
            // two was at fault.
            EXPECT_EQ(e.error, VeltranoError::rejected);
            EXPECT_EQ(e.text, c.message) << c.host << " / " << c.port;
        }
    }
}

}  // namespace
