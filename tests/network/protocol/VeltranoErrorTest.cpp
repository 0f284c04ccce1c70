/*
 * Follows an error from the exception to the operator's screen. A failure has a Portuguese
 * description for local use, renderError turns any of several exception types into the text sent
 * over the network, and describeRendering turns that text back into words for the reader, so the
 * escaping of one must match the unescaping of the other. The last test covers parameters, which
 * reports a bad transport key as one of these same failures.
 */
#include "protocol/VeltranoError.h"

#include <gtest/gtest.h>

#include "core/Router.h"
#include "protocol/Message.h"
#include "protocol/Transport.h"

using namespace veltrano;

namespace {

TEST(VeltranoErrorTest, PortugueseDescriptions) {
    // Only the rejected case is given its own text here; the others supply a fixed sentence.
    const std::pair<NetworkFailure, const char*> cases[] = {
        {NetworkFailure(VeltranoError::rejected, "Acesso recusado."), "Acesso recusado."},
        {NetworkFailure(VeltranoError::invalidConfiguration), "Configuração ou convite inválido."},
        {NetworkFailure(VeltranoError::disconnected), "Conexão encerrada."},
        {NetworkFailure(VeltranoError::malformedMessage), "Mensagem de rede inválida."},
        {NetworkFailure(VeltranoError::congested), "Conexão lenta; transmissão interrompida."},
    };
    for (const auto& [failure, text] : cases) {
        EXPECT_STREQ(failure.what(), text);
        EXPECT_EQ(failure.description(), text);
    }
}

// What travels in "error" and "commandError": never the Portuguese description.
TEST(VeltranoErrorTest, RenderingForTheWire) {
    const std::pair<std::exception_ptr, std::string> cases[] = {
        {std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, "Acesso recusado.")), R"(rejected("Acesso recusado."))"},
        {std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, "Limite de mensagens excedido.")),
         R"(rejected("Limite de mensagens excedido."))"},
        {std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, "")), R"(rejected(""))"},
        {std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, std::string("a\"b'c\\d\te\nf\rg\0h", 15))),
         R"(rejected("a\"b\'c\\d\te\nf\rg\0h"))"},
        {std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, "\x01\x1B\x7F" "\xC2\x85" "ção")),
         R"(rejected("\u{01}\u{1B}\u{7F}\u{85}ção"))"},
        {std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, "bad \xC3 byte")), "rejected(\"bad \uFFFD byte\")"},
        {std::make_exception_ptr(NetworkFailure(VeltranoError::invalidConfiguration)), "invalidConfiguration"},
        {std::make_exception_ptr(NetworkFailure(VeltranoError::disconnected)), "disconnected"},
        {std::make_exception_ptr(NetworkFailure(VeltranoError::malformedMessage)), "malformedMessage"},
        {std::make_exception_ptr(NetworkFailure(VeltranoError::congested)), "congested"},
        {std::make_exception_ptr(RoutingRefusal(RoutingError::capacityReached)), "capacityReached"},
        {std::make_exception_ptr(TransportFailure(TransportFailure::Reason::refused, "Connection refused")), "Connection refused"},
    };
    for (const auto& [error, rendering] : cases) EXPECT_EQ(renderError(error), rendering);

    // A rendering always fits in a message.
    Message message("error");
    // The FF byte can never occur in UTF-8, so it has to be replaced before the text goes into a
    // JSON message.
    message.error = renderError(std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, "x\xFFy\n")));
    EXPECT_NO_THROW(encodeMessage(message));
}

// What a participant reads of a central's rendering: a refusal's own text back exactly as it was
// raised, whatever had to be escaped; each case name as a sentence; any other text as it came.
TEST(VeltranoErrorTest, RenderingsReadBackInTheOperatorsWords) {
    // These texts are all valid UTF-8, because a byte replaced by U+FFFD could not be recovered on
    // the way back.
    for (const std::string& text : {std::string("Acesso recusado."), std::string(),
                                   std::string("a\"b'c\\d\te\nf\rg\0h", 15), std::string("\x01\x1B\x7F" "\xC2\x85" "ção")}) {
        EXPECT_EQ(describeRendering(renderError(std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, text)))), text);
    }
    // A case name must match whole to become a sentence. A damaged rejected(...) is returned
    // untouched, not partly unescaped, and so is the bare word, which carries no text to show.
    const std::pair<std::string, std::string> cases[] = {
        {"disconnected", "Conexão encerrada."},
        {"malformedMessage", "Mensagem de rede inválida."},
        {"alreadyConnected", "Usuário já conectado em outra sessão."},
        {"unauthorized", "Sem permissão para esta ação."},
        {"capacityReached", "Limite de participantes da central atingido."},
        {"Canal bloqueado.", "Canal bloqueado."},                       // an older central's own words
        {R"(rejected("sem fim)", R"(rejected("sem fim)"},                   // not a rendering
        {R"(rejected("a"b"))", R"(rejected("a"b"))"},                        // a quote left unescaped
        {"rejected", "rejected"},
    };
    for (const auto& [rendering, read] : cases) EXPECT_EQ(describeRendering(rendering), read) << rendering;
}

TEST(VeltranoErrorTest, TransportKeysMustBeStrictBase64OfThirtyTwoBytes) {
    // 32 bytes are ten groups of three plus two bytes, so eleven groups of four characters: 44,
    // the last being padding.
    const std::string good = base64Encode(Bytes(32, 3));
    ASSERT_EQ(good.size(), 44u);
    struct Case {
        std::string key;
        bool accepted;
    };
    // Keys of 31 and 33 bytes also encode to 44 characters, so only the decoded size tells them
    // apart. Line breaks and spaces are refused rather than skipped, and so is the URL alphabet,
    // which writes FF bytes with _ instead of /.
    const Case cases[] = {
        {good, true},
        {base64Encode(Bytes(31, 3)), false},
        {base64Encode(Bytes(33, 3)), false},
        {good.substr(0, 20) + "\n" + good.substr(20), false},
        {" " + good, false},
        {base64UrlEncode(Bytes(32, 0xFF).data(), 32), false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Both outcomes check c.accepted, so a key wrongly taken fails as surely as one wrongly
        // refused. One bad key refuses the whole list, even though ana's is good.
        try {
            auto p = parameters({{"ana", good}, {"bia", c.key}});
            EXPECT_TRUE(c.accepted) << c.key;
            ASSERT_EQ(p.keys.size(), 2u);
            EXPECT_EQ(p.find("bia")->key, Bytes(32, 3));
        } catch (const NetworkFailure& failure) {
            EXPECT_FALSE(c.accepted) << c.key;
            EXPECT_EQ(failure.error, VeltranoError::invalidConfiguration);
        }
    }
    // An empty list is valid and gives no keys.
    EXPECT_TRUE(parameters({}).keys.empty());
    // Identities are compared whole: the longer one ends in ana but keeps its own key.
    auto two = parameters({{"ana", base64Encode(Bytes(32, 1))}, {"__apjf_xjavrxuy__ana", base64Encode(Bytes(32, 2))}});
    EXPECT_EQ(two.find("ana")->key, Bytes(32, 1));
    EXPECT_EQ(two.find("__apjf_xjavrxuy__ana")->key, Bytes(32, 2));
    // An unknown identity gives a null pointer, so callers must test the result before using it.
    EXPECT_EQ(two.find("zeca"), nullptr);
}

}  // namespace
