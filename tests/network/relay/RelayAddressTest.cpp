#include <gtest/gtest.h>

#include "network/FailureOf.h"
#include "relay/RelayAddress.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

constexpr const char* A = "Informe o endereço HTTPS da ponte, sem caminho ou credenciais.";
constexpr const char* B = "A ponte na internet precisa de HTTPS/WSS com certificado válido.";

TEST(RelayAddressTest, AcceptedAddressesBecomeTheWebSocketBase) {
    struct Case {
        const char* typed;
        const char* base;
    };
    const Case cases[] = {
        {"https://ponte.example", "wss://ponte.example"},
        {"  https://ponte.example:8443/\n", "wss://ponte.example:8443/"},
        {"wss://ponte.example", "wss://ponte.example"},
        {"wss://ponte.example:443", "wss://ponte.example:443"},
        {"ws://127.0.0.1:9000", "ws://127.0.0.1:9000"},
        {"ws://[::1]:9000/", "ws://[::1]:9000/"},
        {"https://127.0.0.1", "wss://127.0.0.1"},
        {"\thttps://ponte.example/ ", "wss://ponte.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(relayURL(c.typed).toString().toStdString(), c.base);
    }
}

TEST(RelayAddressTest, RefusedAddressesSayWhy) {
    struct Case {
        const char* typed;
        const char* text;
    };
    const Case cases[] = {
        {"", A},
        {"   ", A},
        {"ponte.example", A},                    // no scheme: no host either
        {"ponte.example:443", A},
        {"https://ponte.example/veltrano", A},
        {"https://ponte.example//", A},
        {"https://ana@ponte.example", A},
        {"https://ana:senha@ponte.example", A},
        {"https://@ponte.example", A},          // empty credentials are still credentials
        {"https://ponte.example?x=1", A},
        {"https://ponte.example?", A},
        {"https://ponte.example#topo", A},
        {"https://ponte.example#", A},
        {"http://ana@ponte.example", A},        // the shape is judged before the scheme
        {"ftp://ponte.example/pasta", A},
        {"https://", A},
        {"https:ponte.example", A},
        {"http://ponte.example", B},
        {"ws://ponte.example", B},
        {"ws://localhost:9000", B},             // a loopback name is not a loopback address
        {"ws://127.0.0.2", B},
        {"ws://127.1", B},                       // the raw text decides, not Qt's reading of it
        {"HTTPS://ponte.example", B},
        {"Wss://ponte.example", B},
        {"WS://127.0.0.1", B},
        {"ftp://ponte.example", B},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto [error, text] = failureOf([&] { relayURL(c.typed); });
        EXPECT_EQ(error, VeltranoError::rejected);
        EXPECT_EQ(text, c.text);
    }
}

TEST(RelayAddressTest, PathsAreOneComponentOnTheBase) {
    EXPECT_EQ(relayPath(relayURL("https://ponte.example:8443"), "host").toString().toStdString(),
              "wss://ponte.example:8443/host");
    EXPECT_EQ(relayPath(relayURL("https://ponte.example/"), "info").toString().toStdString(), "wss://ponte.example/info");
}

// Computed apart from this code: printf 'ariz-iijghuik-vmmu-q6' | openssl dgst -sha256 -hmac KEY
// (and Python's hmac module for the empty key, which the command line does not take).
TEST(RelayAddressTest, JoinTokensMatchIndependentlyComputedValues) {
    struct Case {
        std::string hostToken;
        const char* joinToken;
    };
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", "8a6196d6dba3bd0fbf8d6ccbec399ebab552bdfdf2f47bac3f8038047ba277c8"},
        {"0123456789abcdef0123456789abcdeg", "4cb6977793673e69905f496c689dece3909c42effd867f8f69f9cd48c89a7d15"},
        {"chave-do-administrador-da-ponte-çã-2026", "d3dbbab26b9e2532813c17bd536a91195c197e9c04445ac154bdc82a85921659"},
        {std::string(100, 'x'), "402a41da56b012f7e7aeae334cd7ffadf40ef1b47ec766d7f078e5db07fb239b"},  // hashed key
        {"", "9ca71f193a28bd6a7e278b0ce511648b2f5bfe8e6501323e6bf21c399b3e76c0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostToken);
        EXPECT_EQ(relayJoinToken(c.hostToken), c.joinToken);
        EXPECT_EQ(relayJoinToken(c.hostToken), relayJoinToken(c.hostToken));
    }
}

}  // namespace
