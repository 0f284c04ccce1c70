// The mixer's tally states reach the participants bound to its inputs: clients of protocol 6 and
// later, once per change.

#include "network/central/CentralHarness.h"

#include "central/CentralEngine.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// erin and fay share input 3 (fay is a presenter), old uses a client of protocol 5, gus has no input.
CentralConfiguration tallyConfiguration() {
    CentralConfiguration configuration;
    configuration.groupNames = std::vector<std::string>{"A"};
    auto erin = account("erin", {{"A", both}});
    erin.tallyInput = 3;
    auto fay = account("fay", {{"A", both}});
    fay.tallyInput = 3;
    fay.talentTally = true;
    auto old = account("old", {{"A", both}});
    old.tallyInput = 3;
    auto gus = account("gus", {{"A", both}});
    auto hal = account("hal", {{"A", both}});
    hal.tallyInput = 4;
    configuration.accounts = {erin, fay, old, gus, hal};
    return configuration;
}


Message tally(const char* state, bool talent) {
    Message message("tally");
    message.tally = state;
    message.talent = talent;
    return message;
}

}  // namespace

TEST(CentralTallyTest, OnlyChangesReachLiveClientsBoundToTheInput) {
    RunningCentral running(tallyConfiguration());
    std::map<std::string, std::shared_ptr<Wire>> wires;
    for (const char* user : {"erin", "fay", "gus", "hal"}) wires[user] = logIn(running, user);
    wires["old"] = logIn(running, "old", 5);

    using Expected = std::map<std::string, std::vector<Message>>;
    struct Step {
        const char* name;
        std::map<int, TallyState> states;
        Expected expected;  // users not named receive nothing
    };
    const std::vector<Step> steps = {
        {"unchanged empty map", {}, {}},
        {"input 3 on air", {{3, TallyState::program}}, {{"erin", {tally("program", false)}}, {"fay", {tally("program", true)}}}},
        {"still on air, another input cued", {{3, TallyState::program}, {4, TallyState::preview}}, {{"hal", {tally("preview", false)}}}},
        {"the same map again", {{3, TallyState::program}, {4, TallyState::preview}}, {}},
        {"inputs gone from the map", {}, {{"erin", {tally("off", false)}}, {"fay", {tally("off", true)}}, {"hal", {tally("off", false)}}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        running.central.updateTally(step.states);
        for (auto& [user, wire] : wires) {
            auto wanted = step.expected.contains(user) ? step.expected.at(user) : std::vector<Message>{};
            EXPECT_EQ(receivedBeforePing(*wire), wanted) << user;
        }
    }

    // A welcome that carried the state counts as sent.
    running.central.updateTally({{3, TallyState::preview}});
    wires["erin"]->close();
    ASSERT_TRUE(running.log.waitFor("erin desconectado."));
    const auto& key = running.accountOf("erin").key;
    auto erin = connectAs(running.port(), "erin", key);
    erin->send(loginMessage("erin", key));
    EXPECT_EQ(next(*erin).message.value_or(Message()).tally, "preview");
    running.central.updateTally({{3, TallyState::preview}, {9, TallyState::program}});
    EXPECT_EQ(receivedBeforePing(*erin), std::vector<Message>{});

    // A live profile carries the state and counts as sent as well.
    running.central.reconfigure(running.configuration);
    auto profiles = receivedBeforePing(*erin);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].tally, "preview");
    running.central.updateTally({{3, TallyState::preview}});
    EXPECT_EQ(receivedBeforePing(*erin), std::vector<Message>{});
}

// A state that a congested connection refused goes out with the next update, even an unchanged one.
TEST(CentralTallyTest, ARefusedStateIsSentAgain) {
    ensureApplication();
    detail::CentralEngine engine({}, {});
    auto erin = account("erin", {});
    erin.tallyInput = 3;
    engine.accounts["erin"] = erin;
    engine.peerVersions["erin"] = 7;
    // Never started: everything it admits stays in flight.
    auto wire = Wire::toCentral("127.0.0.1", 9, keys({{"erin", keyText(1)}}));
    engine.peers["erin"] = wire;
    for (int i = 0; i < Wire::controlBacklog; ++i) wire->submit(Message("ping"), false, {});

    engine.updateTally({{3, TallyState::program}});
    EXPECT_EQ(wire->inFlight(), Wire::controlBacklog);
    EXPECT_FALSE(engine.tallySent.contains("erin"));

    auto fresh = Wire::toCentral("127.0.0.1", 9, keys({{"erin", keyText(1)}}));
    engine.peers["erin"] = fresh;
    engine.updateTally({{3, TallyState::program}});
    EXPECT_EQ(fresh->inFlight(), 1);
    EXPECT_EQ(engine.tallySent.at("erin"), TallyState::program);
    engine.updateTally({{3, TallyState::program}});
    EXPECT_EQ(fresh->inFlight(), 1);
}
