/*
 * Checks password login from key derivation to a finished session. Derived keys are compared with
 * a fixed vector and with the openssl command line, and the login record is encoded, decoded and
 * fetched from small peers that play a central or a relay on loopback. Those peers live on the
 * test thread and answer only while its event loop runs, so tests start the request as a future
 * and then wait through await, which keeps the loop turning. The later tests join the pieces: an
 * invitation takes its salt and port from the fetched record, and its key must open a scripted
 * central.
 */
#include <gtest/gtest.h>

#include "network/client/ScriptedCentral.h"  // first: see there

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <set>

#include "protocol/Base64.h"
#include "client/Connection.h"
#include "Patience.h"
#include "network/EventLoopWait.h"
#include "network/HeldPorts.h"
#include "network/client/ReferenceTimer.h"
#include "client/PasswordLogin.h"
#include "protocol/VeltranoError.h"

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

constexpr const char* noPasswordLogin = "Esta central não oferece login por senha. Atualize o Servidor 0.7.";

// Gives 32 consecutive byte values starting at `first`, as Base64: saltOf(1) holds bytes 1 to 32.
// Different starts give different salts, and the same start always gives the same one, so expected
// keys can be recomputed.
std::string saltOf(std::uint8_t first) {
    Bytes bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return base64Encode(bytes);
}

// Passwords and salts go to openssl as hex, because raw salt bytes may include zero or invalid
// UTF-8, which a command-line argument can't carry intact.
QByteArray hex(const std::string& bytes) { return QByteArray::fromStdString(bytes).toHex(); }

// The same derivation through a second path: the OpenSSL command line, fed the salt construction
// byte for byte.
std::string deriveWithCommandLine(const std::string& password, const std::string& user, const std::string& salt) {
    const auto saltBytes = base64Decode(salt).value();
    // The PBKDF2 salt is prefix, user name and raw salt bytes joined without separators or
    // lengths. For "ana" that is 17 + 3 + 32 = 52 bytes. The salt goes in decoded, not as its
    // Base64 text.
    const std::string pbkdfSalt = "ROZU-password-v9:" + user + std::string(saltBytes.begin(), saltBytes.end());
    QProcess openssl;
    openssl.start("openssl", {"kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "hexpass:" + hex(password),
                              "-kdfopt", "hexsalt:" + hex(pbkdfSalt), "-kdfopt", "iter:600000", "-binary", "PBKDF2"});
    // EXPECT rather than ASSERT, since GoogleTest's fatal assertions need a function returning
    // void and this one returns the key.
    EXPECT_TRUE(openssl.waitForFinished(veltrano::testing::patienceMs));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    // Only standard output is taken as the key; with -binary it is the raw 32 bytes, and error
    // text stays on its own channel.
    const QByteArray key = openssl.readAllStandardOutput();
    return base64Encode(reinterpret_cast<const std::uint8_t*>(key.constData()), static_cast<std::size_t>(key.size()));
}

// Pins the derivation to a literal, so a change to the prefix, the round count or the order of the
// salt's parts fails here without needing openssl at run time. Such a change would also lock out
// keys already derived by the old rule.
TEST(PasswordLoginTest, KeyMatchesAFixedVector) {
    // printf 'senha-do-estúdio' | xxd -p → hexpass; 'ROZU-password-v9:Operador 1' + bytes 00..1f → hexsalt;
    // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexpass:… -kdfopt hexsalt:…
    //   -kdfopt iter:600000 -binary PBKDF2 | base64
    EXPECT_EQ(PasswordLogin::derive("senha-do-estúdio", "Operador 1", saltOf(0)),
              "/3cUawJraKdaKb/FmNDKlp5bTA6Se7eyBukvkUvL/MU=");
}

TEST(PasswordLoginTest, KeyMatchesTheCommandLine) {
    struct Case {
        std::string password, user, salt;
    };
    // The user name counts byte for byte, so spaces and case reach the derivation unchanged; any
    // trimming is the caller's work. The empty user is accepted here, and 1024 bytes is the
    // longest password allowed.
    const Case cases[] = {
        {"a", "ana", saltOf(7)},
        {"correct horse battery staple", "José Ândrade", saltOf(200)},  // user name bytes as given
        {"senha", "  ana ", saltOf(1)},                                 // no trimming
        {"senha", "ANA", saltOf(1)},                                    // no case folding
        {"çãõ€𝄞", "", saltOf(9)},
        {std::string(1024, 'x'), "Câmera 2", saltOf(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const auto key = PasswordLogin::derive(c.password, c.user, c.salt);
        // 32 bytes make 11 groups of three, the last one padded, and so 11 × 4 = 44 characters.
        EXPECT_EQ(key.size(), 44u);
        EXPECT_EQ(key, deriveWithCommandLine(c.password, c.user, c.salt));
    }
}

TEST(PasswordLoginTest, EveryInputChangesTheKeyAndNothingElseDoes) {
    const auto key = PasswordLogin::derive("senha", "ana", saltOf(1));
    EXPECT_EQ(PasswordLogin::derive("senha", "ana", saltOf(1)), key);
    // A set drops duplicates, so a size of 4 proves that no two of these keys are equal, not
    // merely that each differs from the first.
    const std::set<std::string> others = {key, PasswordLogin::derive("senha", "Ana", saltOf(1)),
                                          PasswordLogin::derive("senhA", "ana", saltOf(1)),
                                          PasswordLogin::derive("senha", "ana", saltOf(2))};
    EXPECT_EQ(others.size(), 4u);
}

TEST(PasswordLoginTest, RefusesUnusablePasswordsAndSalts) {
    // Salts of 31 and 33 bytes also encode to 44 characters, so the text's length can't tell them
    // from a good one; the decoded size has to be checked.
    const std::string salt31 = base64Encode(Bytes(31, 1)), salt33 = base64Encode(Bytes(33, 1));
    std::string broken = saltOf(1);
    // A line break inside the text makes 45 characters. A lenient decoder would skip it and still
    // find 32 bytes, so this case holds the decoding to strict Base64.
    broken.insert(20, "\n");
    std::string unpadded = saltOf(1);
    unpadded.pop_back();
    struct Case {
        std::string password, salt;
    };
    // The password limit counts bytes, not characters: "ç" takes two bytes in UTF-8, so with 1023
    // more the password has 1024 characters but 1025 bytes and is refused. The last salt has the
    // right length and padding but characters outside the alphabet.
    const Case cases[] = {
        {"", saltOf(1)},   {std::string(1025, 'x'), saltOf(1)}, {"ç" + std::string(1023, 'x'), saltOf(1)},
        {"s", salt31},     {"s", salt33},                        {"s", broken},
        {"s", unpadded},   {"s", ""},                            {"s", std::string(43, '*') + "="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.salt);
        try {
            PasswordLogin::derive(c.password, "ana", c.salt);
            ADD_FAILURE() << "accepted a password of " << c.password.size() << " bytes";
        } catch (const NetworkFailure& failure) {
            EXPECT_EQ(failure.error, VeltranoError::invalidConfiguration);
        }
    }
}

TEST(PasswordLoginTest, DerivesOnAnotherThreadWithFailuresCarriedOver) {
    auto key = PasswordLogin::deriveInBackground("senha", "ana", saltOf(1));
    // The empty password must not throw here, outside any EXPECT_THROW; the failure is stored in
    // the future and comes out at get().
    auto refused = PasswordLogin::deriveInBackground("", "ana", saltOf(1));
    EXPECT_EQ(key.get(), PasswordLogin::derive("senha", "ana", saltOf(1)));
    EXPECT_THROW(refused.get(), NetworkFailure);
}

TEST(PasswordLoginTest, SaltsAreFreshBase64Of32Bytes) {
    const auto a = PasswordLogin::salt(), b = PasswordLogin::salt();
    EXPECT_EQ(a.size(), 44u);
    EXPECT_EQ(base64Decode(a).value().size(), 32u);
    EXPECT_NE(a, b);
}

TEST(PasswordLoginTest, InfoTravelsAsJsonInFieldOrder) {
    const PasswordLogin::Info info{"Estúdio \"A\"", saltOf(1), 49640};
    const auto text = PasswordLogin::encode(info);
    // Compared as text, not as parsed JSON, so the field order, the escaped quotes and the
    // unescaped accent are all part of what is checked.
    EXPECT_EQ(text, R"({"name":"Estúdio \"A\"","salt":")" + saltOf(1) + R"(","port":49640})");
    EXPECT_EQ(PasswordLogin::decode(text), info);
    // Reading is looser than writing: fields may come in any order, unknown ones are ignored, and
    // empty strings and port 0 pass. Code that uses a decoded record can't assume its values are
    // usable.
    EXPECT_EQ(PasswordLogin::decode(R"({"port":0,"extra":[1],"salt":"","name":""})"), (PasswordLogin::Info{"", "", 0}));
    EXPECT_EQ(PasswordLogin::decode(R"({"name":"x","salt":"y","port":65535})")->port, 65535);
}

TEST(PasswordLoginTest, MalformedInfoIsRefused) {
    // The port must be a JSON integer from 0 to 65535, checked before it is narrowed: cut to 16
    // bits, 65536 would become 0 and 18446744073709551615 would become 65535. The last cases cover
    // a wrong outer type, a cut-off object, trailing text and no text.
    const char* cases[] = {
        R"({"salt":"y","port":1})",
        R"({"name":"x","port":1})",
        R"({"name":"x","salt":"y"})",
        R"({"name":1,"salt":"y","port":1})",
        R"({"name":"x","salt":null,"port":1})",
        R"({"name":"x","salt":"y","port":"49640"})",
        R"({"name":"x","salt":"y","port":-1})",
        R"({"name":"x","salt":"y","port":65536})",
        R"({"name":"x","salt":"y","port":18446744073709551615})",
        R"({"name":"x","salt":"y","port":1.5})",
        R"({"name":"x","salt":"y","port":true})",
        R"([{"name":"x","salt":"y","port":1}])",
        R"({"name":"x","salt":"y","port":1)",
        R"({"name":"x","salt":"y","port":1}{})",
        "",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(PasswordLogin::decode(text).has_value()) << text;
    }
    // Unlike decode, which answers with an empty optional, fromJson reports a bad record by
    // throwing malformedMessage.
    try {
        PasswordLogin::fromJson(nlohmann::json::parse(R"({"name":"x"})"));
        ADD_FAILURE() << "a record without salt and port was read";
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::malformedMessage);
    }
}

// A login-info peer on the test thread that plays one script per connection.
class Peer {
public:
    // Port 0 lets the system pick a free port, read back through port(). The handler captures
    // `this`, so a peer has to stay where it was built and outlive the exchange.
    explicit Peer(std::function<void(QTcpSocket*)> script) : script_(std::move(script)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (auto* socket = server_.nextPendingConnection()) script_(socket);
        });
    }
    std::uint16_t port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
    std::function<void(QTcpSocket*)> script_;
};

// Every answer is due: the record, the key derivation (600000 rounds, slow on a loaded machine), a
// login. Only a run that fails waits the suite's whole patience.
template <class T>
T await(std::future<T>& future) {
    // Runs the event loop until the future is ready. Calling get() straight away would block the
    // very thread on which the peers accept and answer.
    EXPECT_TRUE(veltrano::testing::runUntilReady(future, veltrano::testing::patience));
    return future.get();
}

std::string failureText(std::future<PasswordLogin::Info>& future) {
    try {
        const auto info = await(future);
        // An unexpected success comes back as text that matches none of the expected messages, so
        // the caller's comparison fails and shows which record arrived.
        return "a record: " + info.name;
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::rejected);
        return failure.text;
    }
}

TEST(PasswordLoginTest, ReadsARecordThatArrivesInTwoSegments) {
    const PasswordLogin::Info info{"Central B", saltOf(4), 50000};
    const QByteArray record = QByteArray::fromStdString(PasswordLogin::encode(info));
    Peer peer([&](QTcpSocket* socket) {
        // The first ten bytes end just inside the name, at `{"name":"C`, and flush sends them
        // before the timer adds the rest. As the peer never closes, the reader must recognise a
        // complete record by its content rather than wait for the end of the connection.
        socket->write(record.left(10));
        socket->flush();
        QTimer::singleShot(150, socket, [socket, rest = record.mid(10)] { socket->write(rest); });  // stays open
    });
    auto future = PasswordLogin::localInfo("127.0.0.1", peer.port());
    EXPECT_EQ(await(future), info);
}

TEST(PasswordLoginTest, APeerWithoutARecordIsNotAPasswordCentral) {
    // Each way of not giving a record ends in the same message: closing at once, a whole object
    // without a port, an object cut short, and too much data without a record. The last two peers
    // keep the connection open, so the reader must give up by size.
    const std::function<void(QTcpSocket*)> scripts[] = {
        [](QTcpSocket* socket) { socket->disconnectFromHost(); },
        [](QTcpSocket* socket) {
            socket->write(R"({"name":"x","salt":"y"})");
            socket->disconnectFromHost();
        },
        [](QTcpSocket* socket) {
            socket->write(R"({"name":"x","sal)");
            socket->disconnectFromHost();
        },
        [](QTcpSocket* socket) { socket->write(QByteArray(8192, ' ')); },  // stays open, never completes
        [](QTcpSocket* socket) { socket->write(QByteArray(20000, '{')); },
    };
    for (const auto& script : scripts) {
        Peer peer(script);
        auto future = PasswordLogin::localInfo("127.0.0.1", peer.port());
        EXPECT_EQ(failureText(future), noPasswordLogin);
    }
}

TEST(PasswordLoginTest, NetworkFailuresAreNotMistakenForAnOldCentral) {
    veltrano::testing::ClosedPort closed;
    auto refused = PasswordLogin::localInfo("127.0.0.1", closed.port());
    const auto text = failureText(refused);
    // A refused connection says nothing about the central's age, so it must not tell the operator
    // to update the server.
    EXPECT_NE(text, noPasswordLogin);
    EXPECT_FALSE(text.empty());
}

TEST(PasswordLoginTest, ASilentPeerIsGivenUpAfterEightSeconds) {
    Peer peer([](QTcpSocket*) {});
    // Taken before the request starts, so the measured time can't come out shorter than the wait
    // itself. The check below 8 seconds leaves 100 ms for timer rounding.
    const auto started = std::chrono::steady_clock::now();
    // Half as long again: an eight-second watchdog, however late the machine lets it fire, fires
    // before this one; a longer limit, or none, would not.
    veltrano::testing::ReferenceTimer later(12s);
    auto future = PasswordLogin::localInfo("127.0.0.1", peer.port());
    EXPECT_EQ(failureText(future), "A central não respondeu a tempo.");
    EXPECT_FALSE(later.fired());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 7900ms);
}

// A login-info peer that answers with one record and counts who asked.
struct RecordPeer {
    explicit RecordPeer(const PasswordLogin::Info& info)
        : peer([this, record = QByteArray::fromStdString(PasswordLogin::encode(info))](QTcpSocket* socket) {
              ++contacts;
              socket->write(record);
              socket->disconnectFromHost();
          }) {}
    // The central's port whose login-info service this peer plays.
    std::uint16_t centralPort() const { return static_cast<std::uint16_t>(peer.port() - 2); }

    // Declared before `peer`, so the counter is already zero when the peer that increments it is
    // built.
    int contacts = 0;
    Peer peer;
};

// Returns the failure so that tests can check both its kind and its text. If an invitation was
// made after all, the test is marked failed and a placeholder is returned.
NetworkFailure invitationFailure(std::future<Invitation>& future) {
    try {
        await(future);
    } catch (const NetworkFailure& failure) {
        return failure;
    }
    ADD_FAILURE() << "an invitation was made";
    return NetworkFailure(VeltranoError::disconnected);
}

TEST(PasswordLoginTest, InvitationRefusesUnusableNamesAndPortsBeforeAnyContact) {
    RecordPeer record({"Central B", saltOf(4), 50000});
    struct Case {
        std::string user;
        std::uint16_t port;
        bool internet;
        VeltranoError error;
        std::string host = "127.0.0.1";
        std::string text = {};
    };
    std::string longName;
    for (int i = 0; i < 64; ++i) longName += "é";
    // The login service sits two above the central's port, so 65533 is the highest usable one:
    // 65534 + 2 would no longer fit in 16 bits. An empty `text` means that only the kind of error
    // is checked.
    const Case cases[] = {
        {" \t\n ", record.centralPort(), false, VeltranoError::invalidConfiguration},
        {longName + "a", record.centralPort(), false, VeltranoError::invalidConfiguration},  // 129 bytes
        {"ana", 0, false, VeltranoError::invalidConfiguration},
        {"ana", 65534, false, VeltranoError::invalidConfiguration},
        {"ana", 65535, false, VeltranoError::invalidConfiguration},
        {"  ", record.centralPort(), true, VeltranoError::invalidConfiguration},
        {"ana", record.centralPort(), true, VeltranoError::rejected, "http://127.0.0.2",
         "A ponte na internet precisa de HTTPS/WSS com certificado válido."},
        {"ana", record.centralPort(), true, VeltranoError::rejected, "ponte.example/login",
         "Informe o endereço HTTPS da ponte, sem caminho ou credenciais."},
    };
    for (const auto& c : cases) {
        auto future = PasswordLogin::invitation(c.user, "segredo", c.host, c.port, c.internet);
        const auto failure = invitationFailure(future);
        EXPECT_EQ(failure.error, c.error) << c.user << " " << c.port;
        if (!c.text.empty()) {
            EXPECT_EQ(failure.text, c.text);
        }
    }
    EXPECT_EQ(record.contacts, 0);
}

TEST(PasswordLoginTest, InvitationFromTheLocalRecordLogsIn) {
    const PasswordLogin::Info info{"Central B", saltOf(4), 50000};
    RecordPeer record(info);
    std::string name;
    for (int i = 0; i < 64; ++i) name += "é";  // 128 bytes: the longest name
    // The name's limit applies after trimming: 131 bytes are passed in, and the 128 that remain
    // are accepted.
    auto future = PasswordLogin::invitation("  " + name + "\n", "segredo", "127.0.0.1", record.centralPort(), false);
    Invitation invitation = await(future);

    // The port comes from the record, not from the argument used to reach it, and the key is
    // derived from the trimmed name. Deriving from the untrimmed one would give a different key.
    Invitation expected("127.0.0.1", 50000, name, PasswordLogin::derive("segredo", name, info.salt), std::nullopt);
    expected.passwordLogin = true;
    EXPECT_EQ(invitation, expected);

    // A central holding the same derived key under the password identity lets it in.
    veltrano::testing::ScriptedCentral central({{std::string(PasswordLogin::identityPrefix) + name, expected.key}});
    Message welcome("welcome");
    welcome.protocolVersion = 7;
    central.serve(welcome);
    // The record's port 50000 was only an example; the scripted central listens on a port of its
    // own.
    invitation.port = central.port();
    // The session starts on another thread while await keeps this one's event loop running.
    auto session = std::async(std::launch::async, [&] { return startSession(invitation, true).welcome; });
    EXPECT_EQ(await(session).type, "welcome");
    EXPECT_EQ(central.result(200ms).request->user, name);
}

TEST(PasswordLoginTest, AnEmptyPasswordFailsOnlyAfterTheRecordArrived) {
    RecordPeer record({"Central B", saltOf(4), 50000});
    auto future = PasswordLogin::invitation("ana", "", "127.0.0.1", record.centralPort(), false);
    EXPECT_EQ(invitationFailure(future).error, VeltranoError::invalidConfiguration);
    // One contact shows the order: names and ports are checked before the network is used, but the
    // password only when the key is derived, which needs the record's salt.
    EXPECT_EQ(record.contacts, 1);
}

// A relay's "info" path played over plain HTTP (a "ws" relay on loopback): one answer per request,
// the request line kept.
struct InfoPeer {
    InfoPeer(QByteArray status, QByteArray body)
        : peer([this, status, body](QTcpSocket* socket) {
              QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, status, body] {
                  const QByteArray head = socket->readAll();
                  requestLine = head.left(head.indexOf("\r\n")).toStdString();
                  // Content-Length is computed from the body, so the client can tell a complete
                  // answer from one cut short.
                  socket->write("HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n" + body);
                  socket->disconnectFromHost();
              });
          }) {}
    std::string requestLine;
    Peer peer;
};

TEST(PasswordLoginTest, OverTheInternetTheRecordComesFromTheRelaysInfoPath) {
    const PasswordLogin::Info info{"Central Remota", saltOf(8), 50123};
    InfoPeer relay("200 OK", QByteArray::fromStdString(PasswordLogin::encode(info)));
    auto future = PasswordLogin::invitation(" ana ", "segredo", "ws://127.0.0.1", relay.peer.port(), true);
    const Invitation invitation = await(future);
    EXPECT_EQ(relay.requestLine, "GET /info HTTP/1.1");
    const std::string relayAddress = "ws://127.0.0.1:" + std::to_string(relay.peer.port());
    // Two ports are in play: 50123 from the record is the central's, while the relay's own port
    // appears only in the relay address.
    Invitation expected("127.0.0.1", 50123, "ana", PasswordLogin::derive("segredo", "ana", info.salt),
                        RelayInvitation(relayAddress, "", true));
    expected.passwordLogin = true;
    EXPECT_EQ(invitation, expected);
}

// A relay address where nothing answers is told in the operator's words, not the library's.
TEST(PasswordLoginTest, ARelayThatRefusesTheConnectionIsToldInPlainWords) {
    auto future = PasswordLogin::invitation("ana", "segredo", "ws://127.0.0.1", veltrano::testing::freePort(), true);
    const auto failure = invitationFailure(future);
    EXPECT_EQ(failure.error, VeltranoError::rejected);
    EXPECT_EQ(failure.text, "A ponte de internet recusou a conexão.");
}

TEST(PasswordLoginTest, ARelayWithoutTheRecordIsRefusedWithItsOwnText) {
    struct Case {
        const char* what;
        QByteArray status;
        QByteArray body;
    };
    // Status and body both count: blank bytes under a 200 are refused, and so is valid JSON under
    // a 500. All three give the relay's message, not the one used for a local central without
    // password login.
    const Case cases[] = {
        {"not found", "404 Not Found", {}},
        {"a body of 8192 bytes", "200 OK", QByteArray(8192, ' ')},
        {"a server error", "500 Internal Server Error", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InfoPeer relay(c.status, c.body);
        auto future = PasswordLogin::invitation("ana", "segredo", "ws://127.0.0.1", relay.peer.port(), true);
        const auto failure = invitationFailure(future);
        EXPECT_EQ(failure.error, VeltranoError::rejected);
        EXPECT_EQ(failure.text, "Central indisponível ou ponte sem suporte ao login. Atualize e ative o Servidor 0.7.");
    }
}

}  // namespace
