/*
 * Checks an invitation in the forms it travels in: JSON, a join link that carries the JSON as
 * base64url in its "i" parameter, and a private file. Reading the JSON directly throws the JSON
 * library's exceptions, whereas the link and file readers report a NetworkFailure with
 * invalidConfiguration. The last test covers the choice of a private IPv4 address among the
 * machine's interfaces.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "protocol/AtomicFile.h"
#include "protocol/Base64.h"
#include "protocol/Invitation.h"
#include "protocol/VeltranoError.h"

using namespace veltrano;

namespace {

// Three bytes of 0xfb encode as "+/v7", and 32 bytes leave two over after ten groups of three,
// hence a single "=".
const std::string key = base64Encode(Bytes(32, 0xfb));  // "+" and "/" in the key, "=" at its end

Invitation plain() { return Invitation("estudio.local", 49640, "Câmera 1", key, std::nullopt); }

Invitation withRelay() {
    Invitation invitation("10.0.0.5", 1, "ana", key, RelayInvitation("wss://ponte.example:8443", std::string(64, 'a')));
    invitation.passwordLogin = true;
    return invitation;
}

// False means either that nothing was thrown or that the failure carried another error. Exceptions
// of other types pass through and fail the test.
bool refusedAsInvalid(const std::function<void()>& action) {
    try {
        action();
        return false;
    } catch (const NetworkFailure& failure) {
        return failure.error == VeltranoError::invalidConfiguration;
    }
}

TEST(InvitationTest, JsonWritesOnlyPresentFields) {
    nlohmann::json j = plain();
    // The whole object is compared, so writing an absent relay as null or an unset passwordLogin
    // as false would fail here.
    EXPECT_EQ(j, (nlohmann::json{{"host", "estudio.local"}, {"port", 49640}, {"user", "Câmera 1"}, {"key", key}}));

    nlohmann::json relayed = withRelay();
    EXPECT_EQ(relayed["passwordLogin"], true);
    EXPECT_EQ(relayed["relay"], (nlohmann::json{{"url", "wss://ponte.example:8443"}, {"token", std::string(64, 'a')}}));
    EXPECT_EQ(relayed.get<Invitation>(), withRelay());

    EXPECT_EQ(nlohmann::json(RelayInvitation("wss://p", "", true))["passwordLogin"], true);
    EXPECT_FALSE(RelayInvitation("wss://p", "t", false).passwordLogin);
}

TEST(InvitationTest, DecodingIsStrict) {
    // The helpers change one field of a valid invitation at a time, so a refusal can only come
    // from that field.
    const nlohmann::json good = plain();
    auto with = [&](const char* key, nlohmann::json value) {
        auto j = good;
        j[key] = std::move(value);
        return j;
    };
    auto without = [&](const char* key) {
        auto j = good;
        j.erase(key);
        return j;
    };
    // The port must be a whole number from 0 to 65535 and not text, a required field may not be
    // null, and a relay needs its token.
    const nlohmann::json refused[] = {
        without("host"), without("port"), without("user"), without("key"),
        with("port", -1), with("port", 65536), with("port", 1.5), with("port", "49640"), with("host", nullptr),
        with("passwordLogin", "true"), with("relay", {{"url", "wss://p"}}), with("relay", "wss://p"),
    };
    for (const auto& j : refused) EXPECT_THROW((void)j.get<Invitation>(), nlohmann::json::exception) << j;

    // For an optional field null counts as absent, unknown keys are ignored, and port 0 is
    // accepted.
    auto accepted = with("passwordLogin", nullptr);
    accepted["relay"] = nullptr;
    accepted["extra"] = {1, 2};
    accepted["port"] = 0;
    auto invitation = accepted.get<Invitation>();
    EXPECT_FALSE(invitation.passwordLogin);
    EXPECT_FALSE(invitation.relay);
    EXPECT_EQ(with("port", 65535).get<Invitation>().port, 65535);
    EXPECT_FALSE(with("relay", {{"url", "u"}, {"token", "t"}, {"passwordLogin", nullptr}}).get<Invitation>().relay->passwordLogin);
}

TEST(InvitationTest, JoinLinkRoundTrip) {
    for (const auto& invitation : {plain(), withRelay()}) {
        auto link = InvitationLink::url(invitation);
        const std::string prefix = "dedadururaze://join?i=";
        ASSERT_TRUE(link.starts_with(prefix));
        auto value = link.substr(prefix.size());
        // The URL alphabet without padding keeps the value free of characters that have a meaning
        // of their own in a query.
        EXPECT_EQ(value.find_first_of("=+/"), std::string::npos) << value;
        auto payload = InvitationLink::payload(link);
        EXPECT_EQ(std::string(payload.begin(), payload.end()), nlohmann::json(invitation).dump());
        EXPECT_EQ(InvitationLink::invitation(link), invitation);
    }
}

TEST(InvitationTest, MalformedLinksAreRefused) {
    const std::string value = base64UrlEncode(std::string_view("{}"));  // "e30"
    // Scheme and host match in any case, a slash may follow the host, and the first "i" wins over
    // a later empty one. In "e3%30" the escape stands for "0", which gives "e30" again.
    const std::string accepted[] = {
        "dedadururaze://join?i=" + value,
        "DEDADURURAZE://JOIN?i=" + value,
        "dedadururaze://join?x=1&i=" + value + "&i=",
        "dedadururaze://join?i=e30=",       // padding already present is fine
        "dedadururaze://join?i=e3%30",      // percent-encoded like any query
        "dedadururaze://join/?i=" + value,
    };
    for (const auto& link : accepted) {
        EXPECT_EQ(InvitationLink::payload(link), Bytes({'{', '}'})) << link;
    }

    // The parameter name is case-sensitive. "e30" holds two bytes in 18 bits, so the last two bits
    // must be zero: "0" has the value 52, which ends in 00, but "1" is 53 and sets one of them.
    const std::string refused[] = {
        "",
        "join?i=" + value,
        "http://join?i=" + value,
        "dedadururaze:join?i=" + value,
        "dedadururaze://entrar?i=" + value,
        "dedadururaze://join",
        "dedadururaze://join?",
        "dedadururaze://join?I=" + value,
        "dedadururaze://join?i&i=" + value,  // the first "i" has no value
        "dedadururaze://join?ii=" + value,
        "dedadururaze://join?i=e30*",
        "dedadururaze://join?i=e",  // a lone character carries no byte
        "dedadururaze://join?i=e31",  // leftover bits set
        "dedadururaze://join?i=e3 0",
        "dedadururaze://join?i=" + std::string(8193, 'A'),
    };
    for (const auto& link : refused) EXPECT_TRUE(refusedAsInvalid([&] { InvitationLink::payload(link); })) << link;

    // 8192 characters are still read; 8193 are refused above even though they would decode.
    EXPECT_EQ(InvitationLink::payload("dedadururaze://join?i=" + std::string(8192, 'A')).size(), 6144u);

    // A payload that is not an invitation is refused by the decoding step.
    EXPECT_TRUE(refusedAsInvalid([&] { InvitationLink::invitation("dedadururaze://join?i=" + value); }));
}

TEST(InvitationTest, FileRoundTripIsPrivate) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    auto directory = std::filesystem::temp_directory_path() / std::string("veltrano-invitation-").append(std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    auto path = directory / "convite-ana.veltrano.json";
    saveInvitation(withRelay(), path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits. Nobody but the owner may read the file, since it holds
    // the key and the relay token.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(path, 1 << 16), nlohmann::json(withRelay()).dump(2) + "\n");
    EXPECT_EQ(loadInvitation(path), withRelay());

    // This is valid JSON without port, user and key, so it passes the parser and has to be refused
    // when the fields are read.
    writeFileAtomically(path, "{\"host\": \"x\"}");
    EXPECT_TRUE(refusedAsInvalid([&] { loadInvitation(path); }));
    std::filesystem::remove_all(directory);
}

TEST(InvitationTest, LocalNetworkAddressChoice) {
    using List = std::vector<InterfaceAddress>;
    // Private means 10.x, 172.16 to 172.31 and 192.168.x; the rows with 172.15 and 172.32 sit just
    // outside. In the first row the second entry wins, so list order alone does not decide, and a
    // public address on en0 is passed over for a private one elsewhere.
    const struct {
        List interfaces;
        std::optional<std::string> expected;
    } cases[] = {
        {{{"en1", "192.168.1.20"}, {"en0", "10.0.0.5"}}, "10.0.0.5"},
        {{{"en1", "172.20.3.4"}}, "172.20.3.4"},
        {{{"en1", "172.32.0.1"}}, std::nullopt},
        {{{"en1", "172.15.0.1"}}, std::nullopt},
        {{{"en1", "172.16.0.1"}}, "172.16.0.1"},
        {{{"en1", "172.31.255.1"}}, "172.31.255.1"},
        {{{"en1", "8.8.8.8"}}, std::nullopt},
        {{{"en1", "169.254.1.1"}}, std::nullopt},
        {{{"en0", "8.8.8.8"}, {"eth1", "10.1.1.1"}, {"eth2", "192.168.0.2"}}, "10.1.1.1"},
        {{}, std::nullopt},
    };
    for (const auto& test : cases) EXPECT_EQ(chooseLocalNetworkAddress(test.interfaces), test.expected);

    // Whatever this machine has, the answer is private or nothing.
    if (auto address = localNetworkAddress()) {
        // Given back as the only interface, the address is returned unchanged only if it passes
        // the same private-range rule.
        EXPECT_EQ(chooseLocalNetworkAddress({{"x", *address}}), address);
    }
}

}  // namespace
