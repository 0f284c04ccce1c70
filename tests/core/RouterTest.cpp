/*
 * Checks the routing rules of Router through its public calls: who hears whom, which requests are
 * refused, and how configuration changes reach talks already running. Most tests start from
 * crew(), which returns a fresh router with six configured and connected users, so one case cannot
 * affect the next. Requests go in through configure, connect, listen, startTalking and clear, and
 * the outcome is read back with deliveries, activeDestinations and isPriority. refusal() turns a
 * thrown RoutingRefusal into a value to compare with the expected error. The limit tests build
 * their own router instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "core/Router.h"

using namespace veltrano;

namespace {

using Rights = std::map<std::string, GroupPermission>;
// The first flag is the right to listen, the second the right to talk.
constexpr GroupPermission both{true, true};
constexpr GroupPermission listenOnly{true, false};
constexpr GroupPermission talkOnly{false, true};

// Fields not set here keep the defaults of User, so a test that needs priority, direct calls, a
// channel lock or a disabled account sets them on the returned value. When a test reconfigures an
// id with a User built here, the flags and direct targets that crew() gave it are gone.
User member(std::string id, Rights groups) {
    User u;
    u.id = std::move(id);
    u.groups = std::move(groups);
    return u;
}

Destination g(std::string c) { return Destination::group(std::move(c)); }
Destination u(std::string id) { return Destination::user(std::move(id)); }

// A small crew: a director with priority, two camera operators, an audio operator who takes
// direct calls, a locked stage hand and a bridge.
Router crew() {
    Router router(64, 16);
    User director = member("diretor", {{"Câmeras", both}, {"Produção", both}, {"Áudio", listenOnly}});
    director.priority = true;
    director.allCall = true;
    director.directTargets = {"cam1", "audio", "palco"};
    router.configure(director);
    User cam1 = member("cam1", {{"Câmeras", both}});
    cam1.directTargets = {"audio", "cam2"};
    router.configure(cam1);
    router.configure(member("cam2", {{"Câmeras", both}}));
    User audio = member("audio", {{"Áudio", both}, {"Produção", listenOnly}});
    audio.receiveDirect = true;
    router.configure(audio);
    User stage = member("palco", {{"Produção", both}, {"Câmeras", listenOnly}, {"Áudio", talkOnly}});
    stage.lockChannels = true;
    router.configure(stage);
    // The bridge's record differs from that of cam2 only in its id, so the id alone has to make
    // clear() spare it.
    router.configure(member("__io_1", {{"Câmeras", both}}));
    // Connecting comes last because an id without a configured user is refused. palco, being
    // locked, listens to Câmeras and Produção from here on; the others hear a channel only after
    // listen() or through a priority talk.
    for (auto id : {"diretor", "cam1", "cam2", "audio", "palco", "__io_1"}) router.connect(id);
    return router;
}

// Returns the error of a refused action, or nullopt when it went through, so EXPECT_FALSE on the
// result means the request was accepted. Only RoutingRefusal is caught; another exception leaves
// the helper and fails the test.
std::optional<RoutingError> refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const RoutingRefusal& e) {
        return e.error;
    }
    return std::nullopt;
}

TEST(RouterTest, DeliveriesFollowListeningRightsAndPriority) {
    // expected maps each listener to the destinations through which it hears the talker. Someone
    // who hears nothing must be absent from the map, not present with an empty set.
    struct Case {
        const char* name;
        std::function<void(Router&)> setup;
        std::string talker;
        Deliveries expected;
    };
    const Case cases[] = {
        {"notListeningHearsNothing",
         [](Router& r) { r.startTalking({g("Câmeras")}, false, "cam1"); },
         "cam1",
         {{"palco", {g("Câmeras")}}}},  // locked: listens to every listen channel from connect
        {"listenerHearsItsChannel",
         [](Router& r) {
             r.listen({"Câmeras"}, "cam2");
             r.listen({"Câmeras"}, "__io_1");
             r.startTalking({g("Câmeras")}, false, "cam1");
         },
         "cam1",
         {{"cam2", {g("Câmeras")}}, {"palco", {g("Câmeras")}}, {"__io_1", {g("Câmeras")}}}},
        {"prioritizedTalkerReachesEveryRightHolder",
         [](Router& r) { r.startTalking({g("Câmeras"), g("Produção")}, true, "diretor"); },
         "diretor",
         {{"cam1", {g("Câmeras")}},
          {"cam2", {g("Câmeras")}},
          {"__io_1", {g("Câmeras")}},
          {"audio", {g("Produção")}},
          {"palco", {g("Câmeras"), g("Produção")}}}},
        {"priorityNeverBeatsMissingListenRight",
         [](Router& r) { r.startTalking({g("Produção")}, true, "diretor"); },
         "diretor",
         {{"audio", {g("Produção")}}, {"palco", {g("Produção")}}}},
        {"severalChannelsAndDirectToOneListenerCountOnce",
         [](Router& r) {
             // audio is reached by Produção and by the direct call, yet has one entry with two
             // destinations. cam1 and cam2 are absent because this talk has no priority and they
             // are not listening.
             r.listen({"Produção"}, "audio");
             r.startTalking({g("Produção"), g("Câmeras"), u("audio")}, false, "diretor");
         },
         "diretor",
         {{"audio", {g("Produção"), u("audio")}}, {"palco", {g("Câmeras"), g("Produção")}}}},
        {"directCallHeardWithoutListening",
         [](Router& r) { r.startTalking({u("audio")}, false, "cam1"); },
         "cam1",
         {{"audio", {u("audio")}}}},
        {"silentTalkerDeliversNothing", [](Router&) {}, "cam1", {}},
        {"disabledListenerHearsNothing",
         [](Router& r) {
             // cam2 listens first and is disabled afterwards, so neither its earlier listening nor
             // its channel right may count, even for a priority talk.
             r.listen({"Câmeras"}, "cam2");
             User off = member("cam2", {{"Câmeras", both}});
             off.enabled = false;
             r.configure(off);
             r.startTalking({g("Câmeras")}, true, "diretor");
         },
         "diretor",
         {{"cam1", {g("Câmeras")}}, {"palco", {g("Câmeras")}}, {"__io_1", {g("Câmeras")}}}},
    };
    for (const auto& c : cases) {
        Router router = crew();
        c.setup(router);
        EXPECT_EQ(router.deliveries(c.talker), c.expected) << c.name;
        // recipients() has to name exactly the keys of deliveries(), so its expected set is
        // derived from the same table.
        std::set<std::string> ids;
        for (const auto& [id, _] : c.expected) ids.insert(id);
        EXPECT_EQ(router.recipients(c.talker), ids) << c.name;
        // Matters most for diretor, who holds the listen right on Câmeras and talks there with
        // priority: reaching every right holder must not include the talker.
        EXPECT_FALSE(router.deliveries(c.talker).contains(c.talker)) << c.name;
    }
}

TEST(RouterTest, RefusalsLeaveStateUnchanged) {
    struct Case {
        const char* name;
        std::function<void(Router&)> action;
        RoutingError expected;
    };
    // Several rows miss an accepted request by one condition. cam2 is among cam1's direct targets
    // but does not take direct calls, and diretor may listen to Áudio but not talk there. In the
    // mixed rows one forbidden channel refuses the whole request instead of being dropped from it.
    const Case cases[] = {
        {"callSelf", [](Router& r) { r.startTalking({u("cam1")}, false, "cam1"); }, RoutingError::unauthorized},
        {"callTargetRefusingDirect", [](Router& r) { r.startTalking({u("cam2")}, false, "cam1"); },
         RoutingError::unauthorized},
        {"callUserNotInTargets", [](Router& r) { r.startTalking({u("palco")}, false, "cam1"); },
         RoutingError::unauthorized},
        {"talkWithoutRight", [](Router& r) { r.startTalking({g("Áudio")}, false, "diretor"); },
         RoutingError::unauthorized},
        {"priorityWithoutRight", [](Router& r) { r.startTalking({g("Câmeras")}, true, "cam1"); },
         RoutingError::unauthorized},
        {"mixedRequestOneBad", [](Router& r) { r.startTalking({g("Câmeras"), g("Áudio")}, false, "cam1"); },
         RoutingError::unauthorized},
        {"emptyTalk", [](Router& r) { r.startTalking({}, false, "cam1"); }, RoutingError::emptyDestinations},
        {"talkWithoutSession", [](Router& r) { r.startTalking({g("Câmeras")}, false, "ninguém"); },
         RoutingError::notConnected},
        {"listenWithoutRight", [](Router& r) { r.listen({"Câmeras", "Áudio"}, "cam1"); }, RoutingError::unauthorized},
        {"listenWithoutSession", [](Router& r) { r.listen({}, "ninguém"); }, RoutingError::notConnected},
        {"connectTwice", [](Router& r) { r.connect("cam1"); }, RoutingError::alreadyConnected},
        {"connectUnknown", [](Router& r) { r.connect("ninguém"); }, RoutingError::unauthorized},
        {"clearEmpty", [](Router& r) { r.clear({}, "diretor"); }, RoutingError::unauthorized},
        {"clearWithoutPriority", [](Router& r) { r.clear({"Câmeras"}, "cam2"); }, RoutingError::unauthorized},
        {"clearOutsideRights", [](Router& r) { r.clear({"Câmeras", "Palco"}, "diretor"); },
         RoutingError::unauthorized},
    };
    for (const auto& c : cases) {
        Router router = crew();
        // cam1 is already talking when the refused action runs, so there is a state to damage.
        // palco hears this talk, which keeps the compared deliveries from being empty.
        router.listen({"Câmeras"}, "cam1");
        router.startTalking({g("Câmeras")}, false, "cam1");
        const auto before = router.deliveries("cam1");
        EXPECT_EQ(refusal([&] { c.action(router); }), c.expected) << c.name;
        EXPECT_EQ(router.deliveries("cam1"), before) << c.name;
        EXPECT_EQ(router.activeDestinations("cam1"), std::set{g("Câmeras")}) << c.name;
    }
}

TEST(RouterTest, DisabledUserCannotConnectAndLosesSession) {
    Router router = crew();
    User off = member("cam2", {{"Câmeras", both}});
    off.enabled = false;
    // Configuring a connected user as disabled ends the session at once. connect() then fails for
    // lack of permission, listen() for lack of a session.
    router.configure(off);
    EXPECT_EQ(refusal([&] { router.connect("cam2"); }), RoutingError::unauthorized);
    // Its session is gone, so it may talk nowhere and listen to nothing.
    EXPECT_EQ(refusal([&] { router.listen({"Câmeras"}, "cam2"); }), RoutingError::notConnected);
}

TEST(RouterTest, LockedUserTalksAndListensToAllItsChannels) {
    Router router = crew();
    // Asking for one channel, even one it may not talk into, means all its talk channels.
    router.startTalking({g("Câmeras")}, false, "palco");
    // palco may only listen in Câmeras, so the channel asked for is itself missing from the
    // result. The extra parentheses keep the comma inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(router.activeDestinations("palco"), (std::set{g("Produção"), g("Áudio")}));
    // Neither call may throw or change what palco hears. For an unlocked user such as cam2 an
    // empty list ends listening.
    router.listen({}, "palco");
    router.listen({"Nada"}, "palco");
    router.startTalking({g("Produção")}, true, "diretor");
    EXPECT_TRUE(router.deliveries("diretor").contains("palco"));
    router.stopTalking("diretor");
    // cam1 talks without priority, so palco hears this only by listening. The priority talk above
    // reaches a holder of the listen right either way.
    router.startTalking({g("Câmeras")}, false, "cam1");
    EXPECT_TRUE(router.deliveries("cam1").contains("palco")) << "listens to every listen channel despite requests";

    // A request of only direct calls is left alone.
    User stage = member("palco", {{"Produção", both}});
    stage.lockChannels = true;
    stage.directTargets = {"audio"};
    router.configure(stage);
    // The request replaces the talk still running from the start of the test, and the lock does
    // not add Produção back.
    router.startTalking({u("audio")}, false, "palco");
    EXPECT_EQ(router.activeDestinations("palco"), std::set{u("audio")});
}

TEST(RouterTest, TransmitterLimitCountsOnlyNewTalkers) {
    Router router(64, 16);
    for (int i = 0; i < 17; ++i) {
        std::string id = "op" + std::to_string(i);
        router.configure(member(id, {{"A", both}, {"B", both}}));
        router.connect(id);
    }
    for (int i = 0; i < 16; ++i) router.startTalking({g("A")}, false, "op" + std::to_string(i));
    EXPECT_EQ(refusal([&] { router.startTalking({g("A")}, false, "op16"); }), RoutingError::capacityReached);
    // op3 already holds one of the 16 slots, so changing its channel needs no new one even at the
    // limit. Once it stops, op16 can take that slot.
    EXPECT_FALSE(refusal([&] { router.startTalking({g("B")}, false, "op3"); }));
    EXPECT_EQ(router.activeDestinations("op3"), std::set{g("B")});
    router.stopTalking("op3");
    EXPECT_FALSE(refusal([&] { router.startTalking({g("A")}, false, "op16"); }));
}

TEST(RouterTest, ConnectionLimit) {
    Router router(64, 16);
    // Being configured uses up no connection: 65 users exist where 64 may connect. op64 is among
    // them, so its refusal comes from the limit and not from being unknown.
    for (int i = 0; i < 65; ++i) router.configure(member("op" + std::to_string(i), {}));
    for (int i = 0; i < 64; ++i) router.connect("op" + std::to_string(i));
    EXPECT_EQ(refusal([&] { router.connect("op64"); }), RoutingError::capacityReached);
    router.disconnect("op0");
    EXPECT_FALSE(refusal([&] { router.connect("op64"); }));
}

TEST(RouterTest, ClearStopsOthersButNeverCallerOrBridge) {
    Router router = crew();
    router.startTalking({g("Câmeras")}, false, "cam1");
    router.startTalking({g("Câmeras"), u("audio")}, false, "diretor");
    router.startTalking({g("Câmeras")}, false, "__io_1");
    // Reconfiguring an enabled user keeps the session, so cam2 can talk without connecting again.
    // The new target list is what permits the call to audio.
    User cam2 = member("cam2", {{"Câmeras", both}});
    cam2.directTargets = {"audio"};
    router.configure(cam2);
    router.startTalking({u("audio")}, false, "cam2");  // direct calls never match a clear

    // Four users are talking and just cam1 is stopped: diretor is the caller, __io_1 the bridge,
    // and cam2 has only a direct call. The returned set names those who were stopped.
    EXPECT_EQ(router.clear({"Câmeras"}, "diretor"), std::set<std::string>{"cam1"});
    EXPECT_TRUE(router.activeDestinations("cam1").empty());
    EXPECT_EQ(router.activeDestinations("diretor"), (std::set{g("Câmeras"), u("audio")}));
    EXPECT_EQ(router.activeDestinations("__io_1"), std::set{g("Câmeras")});
    EXPECT_EQ(router.activeDestinations("cam2"), std::set{u("audio")});
    EXPECT_TRUE(router.clear({"Áudio"}, "diretor").empty()) << "listen right alone is enough to clear";
}

TEST(RouterTest, ReconfigureDropsLostRightsAndPriority) {
    Router router = crew();
    router.startTalking({g("Câmeras")}, true, "diretor");
    ASSERT_TRUE(router.isPriority("diretor"));
    router.listen({"Câmeras"}, "cam1");
    router.startTalking({u("audio")}, false, "cam1");

    // The user keeps the priority flag, so the false isPriority() below describes the talk, which
    // ended with the lost right to Câmeras, and not the permission.
    User director = member("diretor", {{"Produção", both}});
    director.priority = true;
    router.configure(director);
    EXPECT_TRUE(router.activeDestinations("diretor").empty());
    EXPECT_FALSE(router.isPriority("diretor"));
    EXPECT_TRUE(router.deliveries("diretor").empty());

    // Another user's change ends direct calls towards it.
    User audio = member("audio", {{"Áudio", both}});
    router.configure(audio);
    EXPECT_TRUE(router.activeDestinations("cam1").empty());

    // Listening shrinks to the rights that remain and does not come back with the right.
    router.configure(member("cam1", {{"Produção", both}}));
    router.configure(member("cam1", {{"Câmeras", both}}));
    // cam2 talks without priority, so cam1 would hear it only if its earlier listen() had survived
    // the step without the right to Câmeras.
    router.startTalking({g("Câmeras")}, false, "cam2");
    EXPECT_FALSE(router.deliveries("cam2").contains("cam1"));
}

TEST(RouterTest, ListenReplacesTheWholeSet) {
    Router router = crew();
    router.listen({"Câmeras"}, "cam2");
    router.startTalking({g("Câmeras")}, false, "cam1");
    EXPECT_TRUE(router.deliveries("cam1").contains("cam2"));
    // The talk is not started again: deliveries() follows the listening set as it stands at the
    // time of the call.
    router.listen({}, "cam2");
    EXPECT_FALSE(router.deliveries("cam1").contains("cam2"));
}

// Stopping, disconnecting or querying an unknown id does nothing, whereas connecting, talking or
// listening with one is refused.
TEST(RouterTest, UnknownIdsAreHarmless) {
    Router router = crew();
    router.stopTalking("ninguém");
    router.disconnect("ninguém");
    EXPECT_FALSE(router.isPriority("ninguém"));
    EXPECT_TRUE(router.deliveries("ninguém").empty());
    EXPECT_TRUE(router.activeDestinations("ninguém").empty());
}

TEST(RouterDeathTest, LimitsBelowOneStopTheProcess) {
    // A bad limit ends the process instead of throwing, so refusal() cannot observe it.
    // EXPECT_DEATH runs the constructor in a child process and matches the text against its error
    // output.
    EXPECT_DEATH(Router(0, 16), "at least 1");
    EXPECT_DEATH(Router(64, 0), "at least 1");
}

}  // namespace
