#include "desktop/app/ModelFixture.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/AccountEdits.h"
#include "client/Connection.h"
#include "client/PasswordLogin.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

nlohmann::json asJson(const std::optional<CentralConfiguration>& configuration) {
    return configuration ? nlohmann::json(*configuration) : nlohmann::json(nullptr);
}

const char* const invalidConfigurationText = "Configuração ou convite inválido.";

nlohmann::json accountJson(const CentralConfiguration& configuration, const std::string& id) {
    for (const Account& account : configuration.accounts)
        if (account.id == id) return account;
    return nullptr;
}

struct PasswordOutcome {
    bool done = false;
    std::exception_ptr failure;
    std::string text() const {
        if (!failure) return "(none)";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            return error.what();
        }
    }
};

// Whether `user` logs in to a central on 127.0.0.1:`port` with the key an invitation of it carries.
bool logsIn(std::uint16_t port, const Account& user) {
    try {
        return joinCentral(port, user) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

// A read of the chosen file that holds until the test lets it go: a large file, without the wait.
class HeldRead {
public:
    // The reader to give the model. It reads the file once let go, or gives up waiting after
    // `limit`, long enough only to show that someone waited for it.
    VeltranoModel::ConfigurationReader reader(std::chrono::seconds limit = std::chrono::seconds(10)) {
        return [state = state_, limit](const std::filesystem::path& path) {
            {
                std::unique_lock guard(state->lock);
                state->entered = true;
                state->changed.notify_all();
                state->changed.wait_for(guard, limit, [&] { return state->released; });
                state->left = true;
            }
            return loadConfiguration(path);
        };
    }

    bool waitUntilHeld() {
        std::unique_lock guard(state_->lock);
        return state_->changed.wait_for(guard, patience, [this] { return state_->entered; });
    }
    // The read has begun and was neither let go nor gave up.
    bool held() {
        std::lock_guard guard(state_->lock);
        return state_->entered && !state_->left;
    }
    void release() {
        std::lock_guard guard(state_->lock);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    // Shared with the reader, which may outlive the model and the test's scope.
    struct State {
        std::mutex lock;  // guards every field below
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        bool left = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class ModelConfigurationTest : public ModelTest {
protected:
    std::vector<std::string> proposed;
    std::optional<std::filesystem::path> saveChoice;
    std::optional<std::filesystem::path> openChoice;

    std::unique_ptr<VeltranoModel> central(AppRole role = AppRole::server) {
        auto m = model(role);
        m->saveFile = [this](const std::string& name, FileKind kind) {
            EXPECT_EQ(kind, FileKind::central);
            proposed.push_back(name);
            return saveChoice;
        };
        m->chooseFile = [this](FileKind kind) {
            EXPECT_EQ(kind, FileKind::central);
            return openChoice;
        };
        return m;
    }

    static bool start(VeltranoModel& m) {
        m.toggleCentral();
        return settle([&] { return !m.centralBusy(); }) && m.centralRunning();
    }

    static void stop(VeltranoModel& m) {
        m.toggleCentral();
        settle([&] { return !m.centralBusy(); });
    }

    // Loads the chosen file and waits for its outcome in the status line; says whether the call
    // returned before the outcome was there.
    static bool load(VeltranoModel& m) {
        const std::string waiting = "(carregando)";
        m.setCentralStatus(waiting);
        m.loadConfiguration();
        const bool returnedFirst = m.centralStatus() == waiting;
        settle([&] { return m.centralStatus() != waiting; });
        return returnedFirst;
    }

    // Waits until every file read posted so far has run and reported back: its results are queued
    // to the main thread before this mark is.
    static void drainReads(VeltranoModel& m) {
        auto done = std::make_shared<bool>(false);
        auto mark = onOwnerThread<>(&m, [done](VeltranoModel&) { *done = true; });
        m.configurationReads().post([mark] { mark(); });
        settle([&] { return *done; });
    }

    static PasswordOutcome setPassword(VeltranoModel& m, const std::string& user, const std::string& password,
                                       const std::function<void()>& meanwhile = {}) {
        auto outcome = std::make_shared<PasswordOutcome>();
        m.setPassword(user, password, [outcome](std::exception_ptr failure) {
            outcome->failure = failure;
            outcome->done = true;
        });
        if (meanwhile) meanwhile();
        settle([&] { return outcome->done; });
        return *outcome;
    }
};

TEST_F(ModelConfigurationTest, AcceptingWhileStoppedWritesTheChosenFile) {
    const auto m = central();
    m->setEditing(true);
    auto setup = configuration();

    m->acceptConfiguration(setup);  // the save panel cancelled
    EXPECT_EQ(proposed, std::vector<std::string>{"central.veltrano.json"});
    EXPECT_TRUE(m->editing());
    EXPECT_FALSE(m->configuration().has_value());
    EXPECT_EQ(m->centralStatus(), "Crie sua central e defina os nomes dos usuários e grupos.");

    // A file of that name with wider permissions is replaced by one only its owner reads.
    saveChoice = root / "central.veltrano.json";
    writeFileAtomically(*saveChoice, "{}");
    std::filesystem::permissions(*saveChoice, std::filesystem::perms(0644));
    auto invalid = setup;
    invalid.accounts.clear();
    m->acceptConfiguration(invalid);
    EXPECT_EQ(m->centralStatus(), invalidConfigurationText);
    EXPECT_TRUE(m->editing());
    EXPECT_FALSE(m->configuration().has_value());

    m->acceptConfiguration(setup);
    EXPECT_EQ(m->centralStatus(), "Estúdio salva. Pode iniciar e exportar os convites.");
    EXPECT_FALSE(m->editing());
    EXPECT_EQ(asJson(m->configuration()), asJson(setup));
    EXPECT_EQ(m->invitationPort(), std::to_string(setup.port));
    EXPECT_EQ(m->invitationUser(), "ana");
    EXPECT_EQ(nlohmann::json(loadConfiguration(*saveChoice)), nlohmann::json(setup));
    EXPECT_EQ(modeOf(*saveChoice), 0600u);
    EXPECT_EQ(nlohmann::json(loadConfiguration(VeltranoModel::rememberedCentralPath())), nlohmann::json(setup));
    EXPECT_EQ(modeOf(VeltranoModel::rememberedCentralPath()), 0600u);

    setup.name.reset();
    m->acceptConfiguration(setup);
    EXPECT_EQ(m->centralStatus(), "Central salva. Pode iniciar e exportar os convites.");

    const auto client = central(AppRole::client);
    client->acceptConfiguration(setup);
    EXPECT_FALSE(client->configuration().has_value());
}

TEST_F(ModelConfigurationTest, AcceptingWhileRunningAppliesLiveAndKeepsTheCrew) {
    const auto m = central();
    auto setup = configuration();
    m->setConfiguration(setup);
    ASSERT_TRUE(start(*m)) << m->centralStatus();
    auto bia = joinCentral(setup.port, setup.accounts[1]);
    ASSERT_TRUE(bia);

    // Bia may talk on the channel now: her session stays and is told.
    auto changed = setup;
    changed.accounts[1].groups["Palco"] = both;
    m->setEditing(true);
    m->acceptConfiguration(changed);
    EXPECT_TRUE(proposed.empty());
    EXPECT_FALSE(m->editing());
    EXPECT_EQ(asJson(m->configuration()), asJson(changed));
    ASSERT_TRUE(settle([&] { return m->centralStatus() == "Alterações aplicadas ao vivo, sem desconectar a equipe."; }))
        << m->centralStatus();
    const auto profile = next(*bia);
    ASSERT_TRUE(profile.message) << rendered(profile.failure);
    EXPECT_EQ(profile.message->type, "profile");
    EXPECT_TRUE(receivedBeforePing(*bia).empty());  // and she is still served
    EXPECT_EQ(nlohmann::json(loadConfiguration(VeltranoModel::rememberedCentralPath())), nlohmann::json(changed));

    // A new port needs a restart: saved and published, refused by the running central.
    auto moved = changed;
    moved.port = static_cast<std::uint16_t>(setup.port + 1);
    m->acceptConfiguration(moved);
    EXPECT_EQ(asJson(m->configuration()), asJson(moved));
    EXPECT_TRUE(settle([&] {
        return m->centralStatus() == "Não foi possível aplicar ao vivo: Para mudar a porta, pare e inicie a central.";
    })) << m->centralStatus();
    EXPECT_TRUE(m->centralRunning());
    EXPECT_EQ(m->invitationPort(), "49640");  // left as it was
    stop(*m);
}

TEST_F(ModelConfigurationTest, LoadingAConfiguration) {
    const auto setup = [] {
        auto made = configuration();
        made.accounts.push_back(account("caio", {{"Palco", listenOnly}}));
        return made;
    }();
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // none: the file does not exist
        std::string status;                   // expected status, or its beginning
    };
    const std::vector<Case> cases = {
        {"three users", nlohmann::json(setup).dump(), "Configuração carregada: 3 usuários."},
        {"not a configuration", std::string("[1, 2]"), invalidConfigurationText},
        {"invalid", nlohmann::json(CentralConfiguration::empty()).dump(), invalidConfigurationText},
        {"missing", std::nullopt, "Não foi possível ler o arquivo: "},
    };
    for (const Case& c : cases) {
        const auto m = central();
        openChoice = root / (std::string(c.name) + ".json");
        if (c.contents) writeFileAtomically(*openChoice, *c.contents);
        EXPECT_TRUE(load(*m)) << c.name;
        EXPECT_TRUE(m->centralStatus().starts_with(c.status)) << c.name << ": " << m->centralStatus();
        EXPECT_EQ(m->configuration().has_value(), c.contents && c.status.starts_with("Configuração carregada")) << c.name;
    }
    const auto m = central();
    load(*m);  // with the last file
    EXPECT_EQ(asJson(m->configuration()), asJson(std::nullopt));
    openChoice = root / "three users.json";
    load(*m);
    EXPECT_EQ(asJson(m->configuration()), asJson(setup));
    EXPECT_EQ(m->invitationUser(), "ana");
    EXPECT_EQ(m->invitationPort(), std::to_string(setup.port));
    EXPECT_EQ(nlohmann::json(loadConfiguration(VeltranoModel::rememberedCentralPath())), nlohmann::json(setup));

    openChoice.reset();  // cancelled
    m->setCentralStatus("antes");
    m->loadConfiguration();
    drainReads(*m);
    EXPECT_EQ(m->centralStatus(), "antes");
}

// A file nested far deeper than any configuration is refused in a moment and in little memory, off
// the main thread; a real configuration grown to 15 MB still loads. The bounds are generous: the
// refusal takes about as long as reading a real file of that size, while building the tree of such
// a file took many times as long, and gigabytes. How long, on this machine now, is what the load of
// the real one shows; the figures themselves are the configuration-load benchmark's.
TEST_F(ModelConfigurationTest, AHostileFileIsRefusedQuicklyOffTheMainThread) {
    constexpr std::size_t fileBytes = 15 * 1000 * 1000;
    // Times the load of the real file that a refusal may take, plus a moment for a busy machine.
    constexpr int refusalBound = 4;
    const auto repeated = [&](const std::string& piece) {
        std::string text;
        text.reserve(fileBytes);
        while (text.size() + piece.size() <= fileBytes) text += piece;
        return text;
    };
    const auto setup = configuration();
    nlohmann::json padded = setup;
    padded["notes"] = std::string(fileBytes, 'x');  // a key no configuration reads
    struct Case {
        const char* name;
        std::string contents;
        std::string status;
    };
    const Case cases[] = {
        {"15 MB of [", repeated("["), invalidConfigurationText},
        {"3 million {\"a\":", repeated("{\"a\":"), invalidConfigurationText},
        {"a real configuration of 15 MB", padded.dump(), "Configuração carregada: 2 usuários."},
    };
    std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> refusals;
    std::optional<std::chrono::steady_clock::duration> reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = central();
        openChoice = root / "chosen.json";
        writeFileAtomically(*openChoice, c.contents);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const long peakBefore = usage.ru_maxrss;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(load(*m)) << "the window waited for the file";
        EXPECT_EQ(m->centralStatus(), c.status);
        EXPECT_EQ(m->configuration().has_value(), c.status != invalidConfigurationText);
        const auto took = std::chrono::steady_clock::now() - began;
        if (c.status != invalidConfigurationText) {
            reference = took;
            continue;
        }
        refusals.emplace_back(c.name, took);
        ::getrusage(RUSAGE_SELF, &usage);
        EXPECT_LT(usage.ru_maxrss - peakBefore, 100 * 1024) << "kB more at the peak";
    }
    ASSERT_TRUE(reference);
    const auto inMs = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    for (const auto& [name, took] : refusals)
        EXPECT_LT(took, refusalBound * *reference + std::chrono::seconds(2))
            << name << ": " << inMs(took) << " ms, the real configuration " << inMs(*reference) << " ms";
}

// Only the newest load counts, and a configuration set while a file is read is newer than it.
TEST_F(ModelConfigurationTest, ALoadOvertakenMeanwhileIsDropped) {
    const auto setup = configuration();
    const auto valid = root / "valid.json";
    const auto invalid = root / "invalid.json";
    writeFileAtomically(valid, nlohmann::json(setup).dump());
    writeFileAtomically(invalid, "[1, 2]");

    const auto m = central();
    openChoice = valid;
    m->loadConfiguration();
    openChoice = invalid;
    m->loadConfiguration();
    drainReads(*m);
    EXPECT_EQ(m->centralStatus(), invalidConfigurationText);
    EXPECT_EQ(asJson(m->configuration()), asJson(std::nullopt));

    auto other = configuration();
    other.name = "Outra";
    openChoice = valid;
    m->setCentralStatus("antes");
    m->loadConfiguration();
    m->setConfiguration(other);
    drainReads(*m);
    EXPECT_EQ(asJson(m->configuration()), asJson(other));
    EXPECT_EQ(m->centralStatus(), "antes");
}

// A start asked for while a chosen file is still being read (the operator's, or the automatic
// restart's) starts the central with what the window goes on to show, remember and export
// invitations from: the loaded configuration, or the previous one when the file is refused.
TEST_F(ModelConfigurationTest, AStartDuringAReadServesWhatTheWindowShows) {
    const auto previous = configuration();
    auto chosen = configuration();  // another port, other keys
    chosen.name = "Escolhida";
    chosen.accounts = {account("caio", {{"Palco", both}})};
    struct Case {
        const char* name;
        std::string contents;
        CentralConfiguration shown;
    };
    const Case cases[] = {
        {"a valid file", nlohmann::json(chosen).dump(), chosen},
        {"a refused file", "[1, 2]", previous},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = central();
        m->setConfiguration(previous);
        m->setInvitationPort(std::to_string(previous.port));
        HeldRead read;
        m->configurationReader = read.reader();
        openChoice = root / "chosen.json";
        writeFileAtomically(*openChoice, c.contents);
        m->loadConfiguration();
        ASSERT_TRUE(read.waitUntilHeld());
        m->toggleCentral();
        read.release();
        ASSERT_TRUE(settle([&] { return !m->centralBusy(); }));
        ASSERT_TRUE(m->centralRunning()) << m->centralStatus();

        EXPECT_EQ(asJson(m->configuration()), asJson(c.shown));
        EXPECT_EQ(nlohmann::json(loadConfiguration(VeltranoModel::rememberedCentralPath())), nlohmann::json(c.shown));
        EXPECT_EQ(m->invitationPort(), std::to_string(c.shown.port));
        // An invitation exported now logs in.
        EXPECT_TRUE(logsIn(c.shown.port, c.shown.accounts.front())) << "the central serves another configuration";
        stop(*m);
    }
}

// Quitting while a large file is read leaves the read to end by itself.
TEST_F(ModelConfigurationTest, TheModelsEndNeverWaitsForAFileRead) {
    auto m = central();
    HeldRead read;
    m->configurationReader = read.reader();
    openChoice = root / "chosen.json";
    writeFileAtomically(*openChoice, nlohmann::json(configuration()).dump());
    m->loadConfiguration();
    ASSERT_TRUE(read.waitUntilHeld());
    m.reset();
    EXPECT_TRUE(read.held()) << "the end waited for the read";
    read.release();
}

TEST_F(ModelConfigurationTest, ChangeUserFollowsTheEditRules) {
    struct Case {
        const char* name;
        std::string user;
        std::vector<AccountEdit::Edit> edits;
        std::string key;            // field of the account's JSON
        nlohmann::json expected;    // null: the field is absent
    };
    const std::vector<Case> cases = {
        {"tally input", "ana", {AccountEdit::tallyInput(3)}, "tallyInput", 3},
        {"tally input 0", "ana", {AccountEdit::tallyInput(3), AccountEdit::tallyInput(0)}, "tallyInput", nullptr},
        {"talent on", "ana", {AccountEdit::talentTally(true)}, "talentTally", true},
        {"talent off", "ana", {AccountEdit::talentTally(true), AccountEdit::talentTally(false)}, "talentTally", nullptr},
        {"display name", "ana", {AccountEdit::displayName(" Ana Paula ")}, "displayName", " Ana Paula "},
        {"display name cleared", "ana", {AccountEdit::displayName("Ana"), AccountEdit::displayName("")}, "displayName", nullptr},
        {"disabled", "ana", {AccountEdit::enabled(false)}, "enabled", false},
        {"admin off", "ana", {AccountEdit::admin(false)}, "admin", false},
        {"admin on", "ana", {AccountEdit::admin(true)}, "admin", true},
        {"lock channels", "ana", {AccountEdit::lockChannels(true)}, "lockChannels", true},
        {"lock channels off", "ana", {AccountEdit::lockChannels(true), AccountEdit::lockChannels(false)}, "lockChannels", nullptr},
        {"lock settings", "ana", {AccountEdit::lockSettings(true)}, "lockSettings", true},
        {"lock settings off", "ana", {AccountEdit::lockSettings(true), AccountEdit::lockSettings(false)}, "lockSettings", nullptr},
        {"talk cell", "ana", {AccountEdit::toggleTalk("Palco")}, "groups", {{"Palco", {{"listen", true}, {"talk", false}}}}},
        {"listen cell of a new channel", "bia", {AccountEdit::toggleListen("Cabine")}, "groups",
         {{"Cabine", {{"listen", true}, {"talk", false}}}, {"Palco", {{"listen", true}, {"talk", false}}}}},
        {"no right left", "bia", {AccountEdit::toggleListen("Palco")}, "groups", {{"Palco", {{"listen", false}, {"talk", false}}}}},
    };
    for (const Case& c : cases) {
        const auto m = central();
        m->setConfiguration(configuration());
        for (const auto& edit : c.edits) m->changeUser(c.user, edit);
        EXPECT_EQ(m->centralStatus(), "Cadastro salvo neste computador.") << c.name;
        const auto saved = accountJson(loadConfiguration(VeltranoModel::rememberedCentralPath()), c.user);
        EXPECT_EQ(saved.contains(c.key) ? saved[c.key] : nlohmann::json(nullptr), c.expected) << c.name << ": " << saved.dump();
        EXPECT_EQ(accountJson(*m->configuration(), c.user), saved) << c.name;
    }
}

TEST_F(ModelConfigurationTest, ChangeUserRefusals) {
    const auto setup = configuration();
    struct Case {
        const char* name;
        AppRole role;
        bool withConfiguration, busy;
        std::string user;
        AccountEdit::Edit edit;
        std::string status;
    };
    const std::string untouched = "Crie sua central e defina os nomes dos usuários e grupos.";
    const std::vector<Case> cases = {
        {"client", AppRole::client, true, false, "ana", AccountEdit::enabled(false), untouched},
        {"no configuration", AppRole::server, false, false, "ana", AccountEdit::enabled(false), untouched},
        {"busy", AppRole::server, true, true, "ana", AccountEdit::enabled(false), untouched},
        {"unknown user", AppRole::server, true, false, "Ana", AccountEdit::enabled(false), untouched},
        {"invalid result", AppRole::server, true, false, "ana", AccountEdit::tallyInput(513), invalidConfigurationText},
    };
    for (const Case& c : cases) {
        const auto m = central(c.role);
        if (c.withConfiguration) m->setConfiguration(setup);
        m->setCentralBusy(c.busy);
        m->changeUser(c.user, c.edit);
        EXPECT_EQ(m->centralStatus(), c.status) << c.name;
        EXPECT_EQ(asJson(m->configuration()), asJson(c.withConfiguration ? std::optional(setup) : std::nullopt)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(VeltranoModel::rememberedCentralPath())) << c.name;
    }
}

TEST_F(ModelConfigurationTest, PasswordRefusalsShareOneText) {
    struct Case {
        const char* name;
        AppRole role;
        bool withConfiguration, busy;
        std::string user, password;
    };
    const std::vector<Case> cases = {
        {"nine characters", AppRole::server, true, false, "ana", "123456789"},
        {"nine accented characters", AppRole::server, true, false, "ana", "ááááábbbb"},
        {"1025 bytes", AppRole::server, true, false, "ana", std::string(1025, 'x')},
        {"unknown user", AppRole::server, true, false, "caio", "senha-bem-longa"},
        {"client", AppRole::client, true, false, "ana", "senha-bem-longa"},
        {"busy", AppRole::server, true, true, "ana", "senha-bem-longa"},
        {"no configuration", AppRole::combined, false, false, "ana", "senha-bem-longa"},
    };
    for (const Case& c : cases) {
        const auto m = central(c.role);
        if (c.withConfiguration) m->setConfiguration(configuration());
        m->setCentralBusy(c.busy);
        const auto outcome = setPassword(*m, c.user, c.password);
        EXPECT_EQ(outcome.text(), "Use uma senha de pelo menos 10 caracteres.") << c.name;
    }
}

TEST_F(ModelConfigurationTest, APasswordLogsInAndKeepsTheInvitation) {
    const auto m = central();
    auto setup = configuration();
    setup.passwordSalt.reset();
    m->setConfiguration(setup);
    ASSERT_TRUE(start(*m)) << m->centralStatus();

    const std::string password = "ááááábbbbb";  // ten characters, fifteen bytes
    ASSERT_EQ(setPassword(*m, "ana", password).text(), "(none)");
    EXPECT_EQ(m->centralStatus(), "Senha de ana definida. O convite existente continua válido.");
    const auto salted = *m->configuration();
    ASSERT_TRUE(salted.passwordSalt);
    EXPECT_EQ(salted.accounts[0].key, setup.accounts[0].key);
    EXPECT_EQ(salted.accounts[0].passwordKey, PasswordLogin::derive(password, "ana", *salted.passwordSalt));
    EXPECT_EQ(nlohmann::json(loadConfiguration(VeltranoModel::rememberedCentralPath())), nlohmann::json(salted));
    ASSERT_TRUE(settle([&] { return m->centralStatus() == "Alterações aplicadas ao vivo, sem desconectar a equipe."; }));

    // A second password reuses the salt, so the first one stays valid.
    ASSERT_EQ(setPassword(*m, "bia", "outra-senha-boa").text(), "(none)");
    EXPECT_EQ(m->configuration()->passwordSalt, salted.passwordSalt);
    EXPECT_EQ(m->configuration()->accounts[0].passwordKey, salted.accounts[0].passwordKey);
    ASSERT_TRUE(settle([&] { return m->centralStatus() == "Alterações aplicadas ao vivo, sem desconectar a equipe."; }));

    // Ana logs in with her password, as the sign-in page does, and with her invitation.
    auto invitation = PasswordLogin::invitation("ana", password, "127.0.0.1", setup.port, false);
    ASSERT_TRUE(runUntilReady(invitation, patience));
    auto session = std::async(std::launch::async, [found = invitation.get()] { return startSession(found, false); });
    ASSERT_TRUE(runUntilReady(session, patience));
    EXPECT_EQ(session.get().welcome.type, "welcome");
    EXPECT_TRUE(joinCentral(setup.port, setup.accounts[0]));
    stop(*m);
}

TEST_F(ModelConfigurationTest, AKeyRenewedDuringTheDerivationWins) {
    const auto m = central();
    const auto setup = configuration();
    m->setConfiguration(setup);
    auto renewed = setup;
    renewed.accounts[0].key = randomKey();
    const auto outcome = setPassword(*m, "ana", "senha-bem-longa", [&] { m->setConfiguration(renewed); });
    EXPECT_EQ(outcome.text(), invalidConfigurationText);
    EXPECT_EQ(asJson(m->configuration()), asJson(renewed));
    EXPECT_FALSE(m->configuration()->accounts[0].passwordKey);
}

TEST_F(ModelConfigurationTest, SavedFilesAreTheOwnersOnly) {
    const auto invitationFile = root / "ana.veltrano";
    writeFileAtomically(invitationFile, "{}");
    std::filesystem::permissions(invitationFile, std::filesystem::perms(0666));
    const Invitation invitation("127.0.0.1", 49640, "ana", randomKey(), std::nullopt);
    VeltranoModel::save(invitation, invitationFile);
    EXPECT_EQ(modeOf(invitationFile), 0600u);
    EXPECT_EQ(nlohmann::json::parse(readFile(invitationFile, 1 << 16)), nlohmann::json(invitation));

    // The remembered file keeps its mode on every later save; an existing folder is left as it is.
    const auto m = central();
    m->setConfiguration(configuration());
    m->changeUser("ana", AccountEdit::enabled(false));
    const auto remembered = VeltranoModel::rememberedCentralPath();
    std::filesystem::permissions(remembered, std::filesystem::perms(0644));
    m->changeUser("ana", AccountEdit::enabled(true));
    EXPECT_EQ(modeOf(remembered), 0600u);
    EXPECT_EQ(modeOf(remembered.parent_path()), 0700u);
}

}  // namespace
