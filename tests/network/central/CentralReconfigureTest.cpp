// A running central takes a changed configuration while clients stay connected: who is pushed a
// profile, who is disconnected, which keys new connections meet, what the login-info service serves,
// and profiles too large for a frame.

#include "network/central/CentralHarness.h"

#include <atomic>
#include <future>
#include <thread>

#include "central/CentralEngine.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// The log checks below rely on these counts: four accounts and two channels. Channel B has no
// abbreviation here and only bob belongs to it, so a test can tell whether a profile is cut down
// to its receiver's channels.
CentralConfiguration baseConfiguration() {
    CentralConfiguration configuration;
    configuration.name = "Estúdio";
    configuration.groupNames = std::vector<std::string>{"A", "B"};
    configuration.abbreviations = std::map<std::string, std::string>{{"A", "AA"}};
    auto alice = account("alice", {{"A", both}});
    alice.tallyInput = 2;
    auto bob = account("bob", {{"A", both}, {"B", listenOnly}});
    auto carol = account("carol", {{"A", both}});
    auto dave = account("dave", {{"A", both}});
    configuration.accounts = {alice, bob, carol, dave};
    return configuration;
}

// Returns a reference into the accounts vector, so adding or erasing accounts afterwards can leave
// it dangling. An unknown id throws, so a mistyped name ends the test.
Account& accountIn(CentralConfiguration& configuration, const std::string& id) {
    for (auto& a : configuration.accounts)
        if (a.id == id) return a;
    throw std::logic_error("no account " + id);
}

// After reconfigure() returns, every profile it pushed is queued before the answer to this ping.
std::vector<std::string> typesUntilPingAnswer(Wire& wire) {
    Message ping("ping");
    ping.requestID = 99;
    wire.submit(ping, false, {});
    std::vector<std::string> types;
    // Five reads bound the wait. If no "ack" is among them, the list comes back without one and
    // the caller's comparison fails, showing what arrived instead.
    for (int i = 0; i < 5; ++i) {
        auto got = next(wire);
        // Any read that yields no message is recorded as "(closed)", so a dropped session shows up
        // in the compared list.
        if (!got.message) {
            types.push_back("(closed)");
            break;
        }
        types.push_back(got.message->type);
        if (got.message->type == "ack") break;
    }
    return types;
}

// Turns the outcome into text, so one comparison covers both the kind of failure and its wording.
// "(none)" means that the work returned normally.
std::string failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        return renderError(error);
    }
    return "(none)";
}

// Counts how often the central announced its port. A result of 1 after a reconfiguration shows
// that the announcement was not repeated.
int readyLines(const RunningCentral& running) {
    return running.log.count("Central pronta na porta " + std::to_string(running.port()) + ".");
}

}  // namespace

TEST(CentralReconfigureTest, RefusesWhatItCannotApplyAndChangesNothing) {
    // With false the harness leaves the central stopped, so the first reconfigure() meets one that
    // has not been started.
    RunningCentral running(baseConfiguration(), false);
    EXPECT_EQ(failureOf([&] { running.central.reconfigure(running.configuration); }),
              "rejected(\"A central não está em operação.\")");
    running.central.start(running.configuration);
    auto bob = logIn(running, "bob");

    auto movedPort = running.configuration;
    // The sum is an int after promotion, hence the cast back to the port's type.
    movedPort.port = static_cast<std::uint16_t>(running.port() + 1);
    auto broken = running.configuration;
    broken.accounts.push_back(broken.accounts.front());  // the same user twice
    EXPECT_EQ(failureOf([&] { running.central.reconfigure(movedPort); }),
              "rejected(\"Para mudar a porta, pare e inicie a central.\")");
    EXPECT_EQ(failureOf([&] { running.central.reconfigure(broken); }), "invalidConfiguration");

    // A lone "ack" shows that neither refused configuration was partly applied: bob is still
    // connected and no profile was queued for him.
    EXPECT_EQ(typesUntilPingAnswer(*bob), std::vector<std::string>{"ack"});
    EXPECT_FALSE(running.log.containsPrefix("Configuração aplicada ao vivo"));

    running.central.stop();
    EXPECT_EQ(failureOf([&] { running.central.reconfigure(running.configuration); }),
              "rejected(\"A central não está em operação.\")");
}

// A change that leaves every key alone reaches clients of protocol 6 and later as a "profile",
// and nobody is disconnected or made to log in again.
TEST(CentralReconfigureTest, ADirectoryChangeIsPushedToLiveClientsOnly) {
    RunningCentral running(baseConfiguration());
    // Protocols 7, 5 and 6 lie on both sides of the limit. Bob's 5 is just below it, so he gets
    // only his ping answer, although both abbreviations of his channels change.
    auto alice = logIn(running, "alice", 7);
    auto bob = logIn(running, "bob", 5);
    auto carol = logIn(running, "carol", 6);

    auto changed = running.configuration;
    changed.name = "Estúdio 2";
    changed.abbreviations = std::map<std::string, std::string>{{"A", "A1"}, {"B", "B1"}};
    running.central.reconfigure(changed);

    EXPECT_EQ(typesUntilPingAnswer(*bob), std::vector<std::string>{"ack"});
    for (auto* wire : {alice.get(), carol.get()}) {
        // The ping follows reconfigure(), so the pushed profile has to be read first and the ack
        // second.
        wire->submit(Message("ping"), false, {});
        auto profile = next(*wire).message.value_or(Message());
        EXPECT_EQ(profile.type, "profile");
        EXPECT_EQ(profile.serverName, "Estúdio 2");
        // B1 is absent because neither alice nor carol belongs to B.
        EXPECT_EQ(profile.abbreviations, (std::map<std::string, std::string>{{"A", "A1"}}));
        // Bob counts as online although he was pushed nothing; dave is missing because he has not
        // logged in.
        EXPECT_EQ(profile.online, (std::vector<std::string>{"alice", "bob", "carol"}));
        EXPECT_EQ(next(*wire).message.value_or(Message()).type, "ack");
    }
    EXPECT_TRUE(running.log.contains("Configuração aplicada ao vivo: 4 usuários, 2 canais."));
    EXPECT_EQ(readyLines(running), 1);  // same credentials: the listener stayed
}

// Removed and disabled users go, and so does a session whose key was replaced; everyone else
// stays. New credentials apply to new connections; the listening socket stays.
TEST(CentralReconfigureTest, SessionsWithoutAValidCredentialAreClosed) {
    RunningCentral running(baseConfiguration());
    std::map<std::string, std::shared_ptr<Wire>> wires;
    for (const char* user : {"alice", "bob", "carol", "dave"}) wires[user] = logIn(running, user);
    // Copied before the change, because the harness configuration is replaced further down and the
    // old key is needed at the end.
    const std::string oldDaveKey = running.accountOf("dave").key;

    auto changed = running.configuration;
    std::erase_if(changed.accounts, [](const Account& a) { return a.id == "bob"; });
    accountIn(changed, "carol").enabled = false;
    accountIn(changed, "dave").key = keyText(0x44);
    changed.accounts.push_back(account("eve", {{"A", both}}));
    running.central.reconfigure(changed);
    // The logins below are given the harness, not the changed configuration. Eve and dave's new
    // key exist only in the latter, so it has to be stored first.
    running.configuration = changed;

    struct Expectation {
        const char* user;
        bool stays;
    };
    for (const auto& e : {Expectation{"alice", true}, Expectation{"bob", false}, Expectation{"carol", false},
                          Expectation{"dave", false}}) {
        SCOPED_TRACE(e.user);
        if (e.stays) {
            // Exactly one profile is expected, even though three other sessions end in the same
            // change.
            EXPECT_EQ(typesUntilPingAnswer(*wires[e.user]), (std::vector<std::string>{"profile", "ack"}));
        } else {
            // The very first read must fail, so a dropped client is not sent a profile beforehand.
            // The log line is waited for, since it may come later than the closing.
            EXPECT_TRUE(next(*wires[e.user]).failure);
            EXPECT_TRUE(running.log.waitFor(std::string(e.user) + " desconectado."));
        }
    }
    EXPECT_EQ(readyLines(running), 1);
    // Four again: four accounts less bob plus eve. Carol is disabled but still counted.
    EXPECT_TRUE(running.log.contains("Configuração aplicada ao vivo: 4 usuários, 2 canais."));

    // New connections are checked against the new keys; the old ones are forgotten.
    logIn(running, "eve");
    logIn(running, "dave");
    auto stale = connectAs(running.port(), "dave", oldDaveKey);
    stale->submit(loginMessage("dave", oldDaveKey), false, {});
    EXPECT_TRUE(next(*stale).failure);
}

// The login-info service always serves the configuration in force, and stops when password login
// is withdrawn.
TEST(CentralReconfigureTest, TheLoginInfoServiceFollowsTheConfiguration) {
    auto configuration = baseConfiguration();
    configuration.passwordSalt = PasswordLogin::salt();
    RunningCentral running(configuration);
    const auto servicePort = static_cast<std::uint16_t>(running.port() + 2);
    // Each call asks the service afresh and waits for the answer. A failed query throws out of
    // get(), which the withdrawal step below relies on.
    auto record = [&] { return PasswordLogin::localInfo("127.0.0.1", servicePort).get(); };
    // The port in the record is the central's own, not the service port that was queried.
    EXPECT_EQ(record(), (PasswordLogin::Info{"Estúdio", *configuration.passwordSalt, running.port()}));

    auto changed = running.configuration;
    changed.name = "Outro";
    changed.passwordSalt = PasswordLogin::salt();
    running.central.reconfigure(changed);
    EXPECT_EQ(record(), (PasswordLogin::Info{"Outro", *changed.passwordSalt, running.port()}));

    changed.passwordSalt.reset();
    running.central.reconfigure(changed);
    EXPECT_THROW(record(), NetworkFailure);

    // Offering password login again must bring the service back on the same port, without a
    // restart of the central.
    changed.passwordSalt = PasswordLogin::salt();
    running.central.reconfigure(changed);
    EXPECT_EQ(record(), (PasswordLogin::Info{"Outro", *changed.passwordSalt, running.port()}));
}

// start, stop and reconfigure from several threads at once never overlap.
TEST(CentralReconfigureTest, OperationsFromSeveralThreadsAreSerialised) {
    RunningCentral running(baseConfiguration());
    auto changed = running.configuration;
    changed.accounts.push_back(account("eve", {{"A", both}}));
    std::atomic<bool> done = false;
    auto reconfigurer = std::async(std::launch::async, [&] {
        int applied = 0;
        for (int i = 0; i < 20; ++i) {
            try {
                // Even rounds apply the original four accounts and odd rounds the five with eve,
                // so successive calls differ.
                running.central.reconfigure(i % 2 ? changed : running.configuration);
                ++applied;
            } catch (const NetworkFailure&) {
                // stopped at that moment
            }
        }
        done = true;
        return applied;
    });
    // Each pass ends with start(), so the central is running when the loop ends. Alice is in both
    // configurations, so the final login works whichever was applied last.
    while (!done) {
        running.central.stop();
        running.central.start(running.configuration);
    }
    reconfigurer.get();
    logIn(running, "alice");
}

// Past the usual trimming, the online list goes (every ping brings it again); a profile that still
// cannot fit a frame is reported instead of failing the same way at every login.
TEST(CentralReconfigureTest, ProfilesAreTrimmedToFitAFrame) {
    ensureApplication();
    detail::CentralEngine engine({}, {});
    auto channels = [](int count) {
        std::map<std::string, Membership> rights;
        // Each name has 120 characters: 6 for "canal ", 4 digits and 110 x. Starting at 1000 keeps
        // the width constant, so 80 channels give 9,600 characters of names and 120 give 14,400.
        for (int i = 0; i < count; ++i) rights["canal " + std::to_string(1000 + i) + std::string(110, 'x')] = both;
        return rights;
    };
    struct Case {
        const char* name;
        int channels;
        int online;
        // Expected outcome: whether there is a profile at all, then which optional parts survive.
        // One flag, pages, covers both channelSets and abbreviations; online_ has its underscore
        // because online is already the count.
        bool fits, displayNames, pages, online_;
    };
    const Case cases[] = {
        {"small", 2, 3, true, true, true, true},
        {"many channels", 80, 3, true, false, false, true},
        {"many channels, many online", 80, 64, true, false, false, false},
        {"rights alone too large", 120, 1, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One engine serves all the cases, so what the previous one left must be cleared.
        engine.peers.clear();
        engine.accounts.clear();
        engine.displayNames = {{"someone", "Alguém"}};
        // Each user name has 108 characters, so 64 of them add 6,912 where 3 add only 324. That
        // difference alone makes the third case lose its online list. The peers are null because
        // only their names matter here.
        for (int i = 0; i < c.online; ++i) engine.peers["user" + std::to_string(1000 + i) + std::string(100, 'u')] = nullptr;
        auto viewer = account("viewer", channels(c.channels));
        auto profile = engine.profile(viewer, "profile");
        ASSERT_EQ(profile.has_value(), c.fits);
        if (!profile) continue;
        // The rights are not trimmed: a profile carries all of them or is not produced.
        EXPECT_EQ(profile->permissions->size(), static_cast<std::size_t>(c.channels));
        EXPECT_EQ(profile->displayNames.has_value(), c.displayNames);
        EXPECT_EQ(profile->channelSets.has_value(), c.pages);
        EXPECT_EQ(profile->abbreviations.has_value(), c.pages);
        EXPECT_EQ(profile->online.has_value(), c.online_);
        EXPECT_LE(encodeMessage(*profile).size(), largestFrame);
    }
}

TEST(CentralReconfigureTest, AProfileThatCannotFitIsRefusedAloud) {
    auto configuration = baseConfiguration();
    std::vector<std::string> names = {"A", "B"};
    // This reference stays valid because no account is added or removed while it is in use.
    auto& bob = accountIn(configuration, "bob");
    for (int i = 0; i < 120; ++i) {
        names.push_back("canal " + std::to_string(1000 + i) + std::string(110, 'x'));
        bob.groups[names.back()] = both;
    }
    configuration.groupNames = names;
    RunningCentral running(configuration);

    const auto& key = running.accountOf("bob").key;
    auto wire = connectAs(running.port(), "bob", key);
    // The login is sent by hand because its answer is expected to be an error, which the test has
    // to read itself.
    wire->send(loginMessage("bob", key));
    auto answer = next(*wire).message.value_or(Message());
    EXPECT_EQ(answer.type, "error");
    EXPECT_EQ(answer.error, "rejected(\"Perfil grande demais para ser enviado.\")");
    EXPECT_TRUE(running.log.waitFor("Perfil de bob grande demais para ser enviado."));

    // The same at a live change: the session stays, the line is logged.
    auto alice = logIn(running, "alice");
    auto changed = running.configuration;
    // Alice gets all 122 channels: A, B and the 120 long ones. They are already in groupNames, so
    // only her rights change.
    for (const auto& name : names) accountIn(changed, "alice").groups[name] = both;
    running.central.reconfigure(changed);
    EXPECT_TRUE(running.log.contains("Perfil de alice grande demais para ser enviado."));
    // The lone ack shows both that no profile was queued and that the session still answers.
    EXPECT_EQ(typesUntilPingAnswer(*alice), std::vector<std::string>{"ack"});
}
