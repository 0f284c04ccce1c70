#include "desktop/app/SessionFixture.h"

#include <fstream>


using namespace veltrano;
using namespace veltrano::testing;

namespace {

class ModelInvitationFileTest : public ModelTest {
protected:
    std::unique_ptr<VeltranoModel> client = model(AppRole::client);
    std::optional<std::filesystem::path> chosen;

    void SetUp() override {
        client->chooseFile = [this](FileKind kind) {
            EXPECT_EQ(kind, FileKind::invitation);
            return chosen;
        };
    }

    std::filesystem::path written(const std::string& name, const std::string& content) {
        const auto path = root / name;
        // The stream is a temporary, closed at the end of this statement, so the content is on
        // disk before the path is returned.
        std::ofstream(path) << content;
        return path;
    }

    // A retry the policy would make: wanted and counting.
    void retryPending() {
        client->clientReconnect().setEnabled(true);
        client->clientReconnect().begin();
        client->clientReconnect().failed();
    }
};

TEST_F(ModelInvitationFileTest, AChosenFileFillsTheConnectionFieldsWithoutJoining) {
    const Invitation invitation("10.0.0.7", 49650, "ana", keyText(4), std::nullopt);
    chosen = root / "convite-ana.veltrano.json";
    VeltranoModel::save(invitation, *chosen);
    // Done before the load, so that wanted() being false at the end shows that the load cleared
    // it.
    retryPending();
    client->loadInvitation();
    EXPECT_EQ(client->invitation(), invitation);
    EXPECT_EQ(client->host(), "10.0.0.7");
    EXPECT_EQ(client->connectionPort(), "49650");
    EXPECT_EQ(client->status(), "Convite de ana carregado.");
    EXPECT_FALSE(client->joining());
    EXPECT_FALSE(client->clientReconnect().wanted());
}

// An invitation file whose user is `user` (JSON string content, escapes allowed).
std::string withUser(const std::string& user) {
    return R"({"host":"10.0.0.8","port":1,"user":")" + user + R"(","key":")" + keyText(5) + R"("})";
}

TEST_F(ModelInvitationFileTest, AFileThatIsNoInvitationChangesOnlyTheStatus) {
    const Invitation kept("10.0.0.7", 49650, "ana", keyText(4), std::nullopt);
    struct Case {
        const char* name;
        std::string content;
        std::string status;
    };
    const std::string invalid = "Configuração ou convite inválido.";
    // The user of 129 bytes is 127 letters plus "é", which takes two bytes in UTF-8: one byte more
    // than the longest name accepted in the next test.
    const Case cases[] = {
        {"short key", R"({"host":"10.0.0.8","port":1,"user":"bia","key":"YWJj"})", invalid},
        {"key not base64", R"({"host":"10.0.0.8","port":1,"user":"bia","key":"***"})", invalid},
        {"not JSON", "convite", invalid},
        {"no user", R"({"host":"10.0.0.8","port":1,"key":")" + keyText(5) + R"("})", invalid},
        // No central could have named an account so.
        {"user of 20 KB", withUser(std::string(20000, 'u')), VeltranoModel::invitationUserRefusedText},
        {"user of 129 bytes", withUser(std::string(127, 'u') + "é"), VeltranoModel::invitationUserRefusedText},
        {"user of line breaks", withUser("\\n \\u2028"), VeltranoModel::invitationUserRefusedText},
        {"user with NUL", withUser("bia\\u0000"), VeltranoModel::invitationUserRefusedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->setInvitation(kept);
        client->setHost("10.0.0.7");
        chosen = written("convite.json", c.content);
        client->loadInvitation();
        EXPECT_EQ(client->status(), c.status);
        EXPECT_EQ(client->invitation(), kept);
        EXPECT_EQ(client->host(), "10.0.0.7");
    }
    // Nothing was written under this name: a file that cannot be opened gets its own message,
    // apart from the one for bad content.
    chosen = root / "sumiu.json";
    client->loadInvitation();
    EXPECT_EQ(client->status(), "Não foi possível ler o arquivo: o arquivo ou a pasta não existe.");
}

// A central may name an account with line breaks, controls or direction marks: its invitation is
// taken as it is, and the window shows the name replaced.
TEST_F(ModelInvitationFileTest, AUserAnyCentralCouldNameIsTakenAsItIs) {
    // Line breaks and tabs pass when mixed with letters, though a name of nothing but breaks is
    // refused above. The second name is 126 + 2 = 128 bytes, and the third must keep its outer
    // spaces.
    for (const std::string& user : {std::string("a\nb\u202Ec\t"), std::string(126, 'u') + "é", std::string(" bia ")}) {
        SCOPED_TRACE(user);
        const Invitation invitation("10.0.0.7", 49650, user, keyText(4), std::nullopt);
        chosen = root / "convite.veltrano.json";
        VeltranoModel::save(invitation, *chosen);
        client->loadInvitation();
        EXPECT_EQ(client->invitation(), invitation);
        // The status holds the name raw, control characters included; replacing them is left to
        // whatever displays it.
        EXPECT_EQ(client->status(), "Convite de " + user + " carregado.");
    }
}

TEST_F(ModelInvitationFileTest, ACancelledChooserStillDropsThePendingRetry) {
    retryPending();
    // A marker text: if it is still there after the load, cancelling wrote no status.
    client->setStatus("antes");
    client->loadInvitation();
    EXPECT_EQ(client->status(), "antes");
    EXPECT_FALSE(client->clientReconnect().wanted());

    auto server = model(AppRole::server);
    // This chooser does offer a path, so the untouched status shows that a server model ignores
    // the request instead of trying to read the file.
    server->chooseFile = [](FileKind) { return std::optional<std::filesystem::path>("/nenhum"); };
    server->loadInvitation();
    EXPECT_EQ(server->status(), "Importe seu convite para entrar na central.");
}

}  // namespace
