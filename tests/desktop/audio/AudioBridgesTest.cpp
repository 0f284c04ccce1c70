/*
 * Checks which route lists the bridges accept, how routes are stored as JSON, and that a bridge's
 * audio notes reach the log. Most cases pass through `refusal`, which turns the outcome of
 * `AudioBridges::validate` into a text that tables compare with the expected one. The
 * stored-channel cases first load routes from JSON and then send them down the same path, so
 * loading and validating are tested as two separate steps. Only the last test starts a bridge,
 * with a running central and a fake audio server in place of the real one.
 */
#include "audio/AudioBridges.h"

#include <gtest/gtest.h>

#include "FakeAudioBackend.h"
#include "Patience.h"
#include "audio/AudioError.h"
#include "network/central/CentralHarness.h"

namespace veltrano {
namespace {

// These texts are compared in full, so a change to the wording of a refusal must be made here too.
const std::string checkRoutes = "Revise destino, interface e canais das rotas. A primeira ponte requer interface com saída.";
const std::string oneRoute = "Use uma rota por grupo/usuário nesta versão.";
const std::string sameOutput = "Duas rotas não podem ocupar a mesma saída física.";
const std::string count = "Configure entre 1 e 16 rotas.";

// The limits the cases push against: `duo` has 2 inputs and 2 outputs, `mic` has inputs only,
// `bridge16` has 16 outputs and no input.
const std::vector<AudioHardwareDevice> devices = {
    {1, "duo", "Duo", 2, 2, "duo", "duo_in"},
    {2, "mic", "Mic only", 2, 0, {}, "mic"},
    {3, "bridge16", "Bridge", 0, 16, "bridge16", {}},
};

HardwareRoute route(std::string kind, std::string target, std::string device, int input, int output) {
    HardwareRoute r;
    r.kind = std::move(kind);
    r.target = std::move(target);
    r.deviceUID = std::move(device);
    r.input = input;
    r.output = output;
    return r;
}

// Gives the refusal's text, or "accepted" when nothing is thrown. Only `AudioError` is caught;
// another exception type escapes and fails the test.
std::string refusal(const std::vector<HardwareRoute>& routes) {
    try {
        AudioBridges::validate(routes, devices);
    } catch (const AudioError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(AudioBridges, RefusesRoutesBeforeAnythingStarts) {
    struct Case {
        const char* what;
        std::vector<HardwareRoute> routes;
        std::string expected;
    };
    // Seventeen identical routes also break the rule of one route per target. Expecting the count
    // text shows that the number is checked first.
    const std::vector<HardwareRoute> seventeen(17, route("group", "A", "duo", 1, 0));
    std::vector<HardwareRoute> sixteen;
    // Targets run from "B" to "Q" and outputs from 1 to 16, so no other rule is broken and only
    // the upper limit is tried.
    for (int i = 1; i <= 16; ++i) sixteen.push_back(route("group", std::string(1, static_cast<char>('A' + i)), "bridge16", 0, i));
    // The last case fixes the order of checks. Its second route repeats both target and output,
    // and its third names an unknown device, yet the repeated target is reported. So routes are
    // judged one after the other, and within a route the target comes before the output.
    const Case cases[] = {
        {"no route", {}, count},
        {"17 routes", seventeen, count},
        {"16 routes", sixteen, "accepted"},
        {"unknown device", {route("group", "A", "gone", 1, 0)}, checkRoutes},
        {"device without outputs, capture only", {route("group", "A", "mic", 1, 0)}, checkRoutes},
        {"neither input nor output", {route("group", "A", "duo", 0, 0)}, checkRoutes},
        {"input beyond the device", {route("group", "A", "duo", 3, 0)}, checkRoutes},
        {"output beyond the device", {route("group", "A", "duo", 0, 3)}, checkRoutes},
        {"negative input", {route("group", "A", "duo", -1, 1)}, checkRoutes},
        {"empty target", {route("group", "", "duo", 1, 1)}, checkRoutes},
        {"same group twice on other devices",
         {route("group", "A", "duo", 1, 0), route("group", "A", "bridge16", 0, 1)}, oneRoute},
        {"a group and a user of one name", {route("group", "A", "duo", 1, 0), route("user", "A", "duo", 2, 0)}, "accepted"},
        {"one output twice", {route("group", "A", "duo", 0, 2), route("user", "B", "duo", 1, 2)}, sameOutput},
        {"one input twice, other outputs",
         {route("group", "A", "duo", 1, 1), route("user", "B", "duo", 1, 2)}, "accepted"},
        {"the first failure wins",
         {route("group", "A", "duo", 0, 1), route("group", "A", "duo", 0, 1), route("group", "B", "x", 1, 1)}, oneRoute},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.routes), c.expected) << c.what;
}

TEST(HardwareRoute, RoundTripsAndRequiresEveryKey) {
    // This device is not in the list above and the output is 0: converting to and from JSON does
    // not validate a route.
    const auto original = route("program", "PGM", "Pro_Tools_Audio_Bridge_16_UID", 3, 0);
    const nlohmann::json json = std::vector<HardwareRoute>{original};
    // Ties the stored form to the six keys listed below; a new key has to be added there as well.
    EXPECT_EQ(json[0].size(), 6u);
    EXPECT_EQ(json.get<std::vector<HardwareRoute>>(), std::vector<HardwareRoute>{original});

    for (const char* key : {"id", "kind", "target", "deviceUID", "input", "output"}) {
        // A fresh copy each round, so exactly one key is missing at a time.
        nlohmann::json broken = json;
        broken[0].erase(key);
        EXPECT_THROW(broken.get<std::vector<HardwareRoute>>(), nlohmann::json::exception) << key;
    }
    nlohmann::json badId = json;
    badId[0]["id"] = "not-a-uuid";
    EXPECT_THROW(badId.get<std::vector<HardwareRoute>>(), nlohmann::json::exception);
    nlohmann::json text = json;
    // A value of the wrong type already fails while loading, unlike a number out of range, which
    // loads and is refused later.
    text[0]["input"] = "1";
    EXPECT_THROW(text.get<std::vector<HardwareRoute>>(), nlohmann::json::exception);
}

// A stored channel that is no whole number in range must never reach a device as some other channel
// (1.5 as 1, 2^32 + 1 wrapped to 1): the start refuses the route with its text, the rest of the
// list is kept for the operator to mend.
TEST(HardwareRoute, StoredChannelsOutOfRangeAreRefusedAtTheStart) {
    struct Case {
        const char* stored;
        std::string outcome;
    };
    // -4294967295 is -2^32 + 1, which also wraps to 1 in 32 bits. 2.0 is whole and within `duo`'s
    // two channels, so it passes, while `true` is refused and not read as 1.
    const Case cases[] = {
        {"1", "accepted"},          {"2.0", "accepted"},       {"1.5", checkRoutes},
        {"4294967297", checkRoutes}, {"-4294967295", checkRoutes}, {"1e300", checkRoutes},
        {"-1", checkRoutes},        {"true", checkRoutes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        for (const char* key : {"input", "output"}) {
            // The second route has no output, so it cannot clash with the first one when that
            // one's output changes to 2.
            nlohmann::json stored = std::vector<HardwareRoute>{route("group", "Palco", "duo", 1, 1),
                                                               route("user", "ana", "duo", 1, 0)};
            stored[0][key] = nlohmann::json::parse(c.stored);
            // Loading must not throw for a bad channel, and both routes must survive it; only
            // `refusal` may reject them.
            const auto routes = stored.get<std::vector<HardwareRoute>>();
            ASSERT_EQ(routes.size(), 2u);
            EXPECT_EQ(refusal(routes), c.outcome) << key;
        }
    }
}

// What a bridge's audio records goes to the diagnostic log as the session's does: a harmless
// device notification on a route's device is noted there.
TEST(AudioBridges, ARoutesStableNotificationReachesTheLog) {
    auto server = std::make_shared<FakeServer>();
    // The keys match the sink and source names of the `duo` entry in `devices`, which is how the
    // fake finds what the route opens.
    server->sinks["duo"] = {1, "duo", "Duo", 2, false};
    server->sources["duo_in"] = {2, "duo_in", "Duo in", 2, false};
    CentralConfiguration setup;
    setup.accounts = {veltrano::testing::account("ana", {{"Palco", veltrano::testing::both}})};
    veltrano::testing::RunningCentral running(setup);

    std::mutex lock;
    // Guarded by `lock`, as lines may arrive from another thread while the test polls. Both are
    // declared before `bridges` and so outlive its log callback.
    std::vector<std::string> logged;
    AudioBridges bridges([] { return devices; },
                         [&](const std::string& line) {
                             std::lock_guard guard(lock);
                             logged.push_back(line);
                         },
                         [server] { return std::make_unique<FakeAudioBackend>(server); });
    bridges.start({route("group", "Palco", "duo", 1, 1)}, running.central, {});
    // Fired only after `start` has returned, when the route's audio is open. The note comes later,
    // once the change has settled, hence the polling up to a deadline.
    server->fire();
    const auto deadline = std::chrono::steady_clock::now() + veltrano::testing::patience;
    const auto noted = [&] {
        std::lock_guard guard(lock);
        return std::find(logged.begin(), logged.end(), "Notificação de áudio estável; sessão mantida.") != logged.end();
    };
    while (!noted() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(noted());
    bridges.stop(running.central);
}

}  // namespace
}  // namespace veltrano
