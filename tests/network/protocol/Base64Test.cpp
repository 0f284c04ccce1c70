/*
 * Checks the standard and URL forms of the Base64 codec against fixed strings and by round trips,
 * including which malformed texts each decoder refuses.
 */
#include <gtest/gtest.h>

#include "protocol/Base64.h"

using namespace veltrano;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64Test, EncodesWithPaddingAndRoundTrips) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="},
    };
    // The bytes ff fe split into the six-bit groups 63, 63 and 56, hence "//4=" with one padding
    // character.
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64Test, RefusesAnythingNotStrictlyStandard) {
    const std::string_view refused[] = {
        "Zg",      // missing padding
        "Zg=",     // short padding
        "Zh==",    // leftover bits set
        "Z===",    // a single character cannot carry a byte
        "Zm9v\n",  // white space
        "Zm 9v",   // white space inside
        "Zm-_",    // url alphabet
        "=Zm9",    // padding first
        "Zg==Zg==",  // padding in the middle
    };
    for (auto text : refused) EXPECT_FALSE(base64Decode(text).has_value()) << text;
}

TEST(Base64Test, UrlFormIsUnpadded) {
    // The bytes fb ff split into 62, 63 and 60, so both characters that differ between the two
    // alphabets appear.
    EXPECT_EQ(base64UrlEncode(std::string_view("\xfb\xff")), "-_8");
    EXPECT_EQ(base64UrlDecode("-_8"), bytesOf("\xfb\xff"));
    // Padding is never written in this form but is tolerated on reading.
    EXPECT_EQ(base64UrlDecode("-_8="), bytesOf("\xfb\xff"));
    EXPECT_FALSE(base64UrlDecode("+/8").has_value());
}

TEST(Base64Test, AllByteValuesRoundTrip) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    // Lengths 0, 37, 74 and so on up to 222 leave remainders 0, 1 and 2 by 3, so each padding
    // length occurs.
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        Bytes part(all.begin(), all.begin() + n);
        EXPECT_EQ(base64Decode(base64Encode(part)), part);
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(part.data(), part.size())), part);
    }
}

}  // namespace
