/*
 * Builds a Message by hand, and in one test passes it through encodeFrame and FrameReader, then
 * constructs a ParticipantProfile from it with a user name and a server name to fall back on. The
 * tests first pin down what the constructor takes, fills in or cuts off. The later ones cover the
 * two questions answered from the finished profile: reconcile, which trims a selection to what is
 * permitted, and allows, which judges a single target. Both use the profile made by rights, and no
 * state passes from one test to another.
 */
#include <gtest/gtest.h>

#include "protocol/CentralConfiguration.h"
#include "protocol/Frame.h"
#include "protocol/ParticipantProfile.h"

using namespace veltrano;

namespace {

using Names = std::set<std::string>;

TEST(ParticipantProfileTest, BareWelcomeTakesDefaults) {
    ParticipantProfile profile(Message("welcome"), "ana", "Central");
    EXPECT_TRUE(profile.permissions.empty());
    EXPECT_EQ(profile.serverName, "Central");
    EXPECT_EQ(profile.displayName, "ana");
    EXPECT_TRUE(profile.pages.empty());
    EXPECT_FALSE(profile.tally);
    EXPECT_FALSE(profile.admin || profile.lockChannels || profile.lockSettings || profile.talent);
    EXPECT_TRUE(profile.users.empty() && profile.online.empty() && profile.programFeeds.empty());
}

TEST(ParticipantProfileTest, FieldsAreTakenAsSent) {
    Message message("profile");
    // Membership holds the right to listen first and the right to talk second, so B can only be
    // heard and A can only be talked to, as canListen and canTalk confirm below.
    message.permissions = std::map<std::string, Membership>{{"B", {true, false}}, {"A", {false, true}}};
    message.users = std::vector<std::string>{"zé", "ana"};
    // The repeated name collapses because online is a set, while users stays a list in the order
    // sent.
    message.online = std::vector<std::string>{"ana", "ana", "bia"};
    message.serverName = "";
    message.displayName = "";
    message.displayNames = std::map<std::string, std::string>{{"zé", "José"}};
    message.abbreviations = std::map<std::string, std::string>{{"A", "AA"}};
    message.admin = true;
    message.lockSettings = true;
    message.talent = true;
    message.tally = "program";
    message.programFeeds = std::vector<std::string>{"PGM"};

    ParticipantProfile profile(message, "ana", "Central");
    EXPECT_EQ(profile.serverName, "");  // sent empty stays empty
    EXPECT_EQ(profile.displayName, "");
    EXPECT_EQ(profile.users, (std::vector<std::string>{"zé", "ana"}));
    EXPECT_EQ(profile.online, (Names{"ana", "bia"}));
    EXPECT_EQ(profile.displayNames.at("zé"), "José");
    EXPECT_EQ(profile.tally, TallyState::program);
    EXPECT_TRUE(profile.admin && profile.lockSettings && profile.talent && !profile.lockChannels);
    // Without channelSets in the message, one page is computed from the permissions in key order,
    // so A comes before B although B was written first, and blanks fill it up to six places.
    EXPECT_EQ(profile.pages, (std::vector<ChannelSet>{{"Canais", {"A", "B", "", "", "", ""}}}));
    EXPECT_EQ(profile.canTalk(), Names{"A"});
    EXPECT_EQ(profile.canListen(), Names{"B"});

    // A list sent empty differs from no list at all: it gives no pages, and the computed one does
    // not step in.
    message.channelSets = std::vector<ChannelSet>{};
    EXPECT_TRUE(ParticipantProfile(message, "ana", "").pages.empty());
    message.channelSets = std::vector<ChannelSet>{{"Só", {"X"}}};
    EXPECT_EQ(ParticipantProfile(message, "ana", "").pages, *message.channelSets);

    // Tally text must match exactly. Unknown text leaves the tally unset instead of failing the
    // whole profile.
    for (const char* other : {"PROGRAM", "", "on"}) {
        message.tally = other;
        EXPECT_FALSE(ParticipantProfile(message, "ana", "").tally) << other;
    }
}

// A profile naming more accounts, channels or pages than a central can have keeps the first of them,
// as many as a central can have: each would be a row or a box of the window.
TEST(ParticipantProfileTest, NoMoreIsKeptThanACentralCanHave) {
    // Counting from 100000 gives every name the same number of digits, so the sorted order of sets
    // and maps equals the order of creation. With plain numbers n10 would sort before n2 and "the
    // first of them" would differ between lists and maps.
    const auto numbered = [](std::size_t count) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) names.push_back("n" + std::to_string(100000 + i));
        return names;
    };
    Message message("profile");
    const auto many = numbered(3000);
    message.users = many;
    message.online = many;
    message.programFeeds = many;
    message.permissions.emplace();
    for (const auto& name : many) message.permissions->emplace(name, Membership{true, true});
    message.channelSets = std::vector<ChannelSet>(3000, ChannelSet{"Página", {"n100000"}});

    const ParticipantProfile profile(message, "ana", "");
    const auto first = numbered(CentralConfiguration::mostAccounts);
    EXPECT_EQ(profile.users, first);
    EXPECT_EQ(profile.online, Names(first.begin(), first.end()));
    EXPECT_EQ(profile.programFeeds, first);
    // The size must be asserted first, since rbegin on an empty map could not be dereferenced. The
    // last key kept shows that the cut falls at the end of the key order.
    ASSERT_EQ(profile.permissions.size(), CentralConfiguration::mostChannels);
    EXPECT_EQ(profile.permissions.rbegin()->first, many[CentralConfiguration::mostChannels - 1]);
    EXPECT_EQ(profile.pages.size(), CentralConfiguration::mostChannelSets);

    // What a central can have is kept whole.
    message.users = numbered(CentralConfiguration::mostAccounts);
    EXPECT_EQ(ParticipantProfile(message, "ana", "").users, first);
}

// A page has six places. A page sent with more names keeps its first six, however many the frame
// carries; what a central computes (six entries, blanks included) and a shorter page are kept whole.
TEST(ParticipantProfileTest, APageKeepsItsSixPlacesWhateverItNames) {
    // The most names one frame can carry in one page.
    Message message("profile");
    message.channelSets = std::vector<ChannelSet>{{"Página", {}}};
    // This reference points into message.channelSets and is valid only until that field is
    // assigned again, as the loop at the end of this test does.
    auto& named = message.channelSets->front().channels;
    // Each further name adds itself, its quotes and a comma.
    for (std::size_t bytes = encodeMessage(message).size(); bytes < largestFrame;) {
        // A running estimate saves encoding the whole message for each name: c0 counts 2 + 3 = 5
        // bytes. It can be slightly off, as the first name has no comma, so the exact size is
        // checked afterwards and names are dropped until the frame fits.
        named.push_back("c" + std::to_string(named.size()));
        bytes += named.back().size() + 3;
    }
    while (encodeMessage(message).size() > largestFrame) named.pop_back();
    ASSERT_GT(named.size(), 2000u);
    const auto frame = encodeFrame(message);
    FrameReader reader;
    reader.feed(frame.data(), frame.size());
    // The single feed holds the complete frame, which is why next() can be dereferenced at once.
    const ParticipantProfile fromFrame(decodeMessage(*reader.next()), "ana", "");
    ASSERT_EQ(fromFrame.pages.size(), 1u);
    EXPECT_EQ(fromFrame.pages[0].name, "Página");
    EXPECT_EQ(fromFrame.pages[0].channels, (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5"}));

    // Each row pairs with the row of the same index in kept. The cut goes by position and blanks
    // count as places, so Z in eighth place is lost even though the first six are empty. The
    // one-name page is not padded, unlike a computed one.
    const std::vector<std::string> sent[] = {
        {"A", "B", "C", "D", "E", "F", "G"}, {"A", "", "B", "", "", ""}, {"", "", "", "", "", "", "", "Z"}, {"Só"}};
    const std::vector<std::string> kept[] = {
        {"A", "B", "C", "D", "E", "F"}, {"A", "", "B", "", "", ""}, {"", "", "", "", "", ""}, {"Só"}};
    for (std::size_t i = 0; i < std::size(sent); ++i) {
        // The second page shows that names cut from the first do not spill into its neighbour.
        message.channelSets = std::vector<ChannelSet>{{"Página", sent[i]}, {"Outra", {"X"}}};
        const ParticipantProfile profile(message, "ana", "");
        ASSERT_EQ(profile.pages.size(), 2u);
        EXPECT_EQ(profile.pages[0].channels, kept[i]) << i;
        EXPECT_EQ(profile.pages[1], (ChannelSet{"Outra", {"X"}})) << i;
    }
}

// The four channels cover each combination of rights: listening is open to ouve and ambos, talking
// to fala and ambos. Tests that need an administrator set admin on the result.
ParticipantProfile rights(bool lockChannels) {
    Message message("profile");
    message.permissions = std::map<std::string, Membership>{
        {"ouve", {true, false}}, {"fala", {false, true}}, {"ambos", {true, true}}, {"nada", {false, false}}};
    message.users = std::vector<std::string>{"bia", "caio"};
    message.lockChannels = lockChannels;
    return ParticipantProfile(message, "ana", "");
}

// Unlocked, each set is cut to what the rights permit: of the groups fala, ouve and x only fala
// remains, as ouve may only be heard and x is unknown. An initial call also selects every channel
// that may be heard, but never adds a group to talk to. Locked, both channel sets become
// everything permitted, whatever was passed, while users are still taken from the selection.
TEST(ParticipantProfileTest, Reconcile) {
    const struct {
        const char* what;
        bool locked;
        bool initial;
        // The braces fill listening, groups and users, in that order.
        ParticipantProfile::Selection given;
        ParticipantProfile::Selection expected;
    } cases[] = {
        {"initial listens to everything it may hear", false, true, {{}, {"fala", "ouve", "x"}, {"bia", "zé"}},
         {{"ambos", "ouve"}, {"fala"}, {"bia"}}},
        {"later keeps what is still allowed and adds nothing", false, false, {{"ouve", "fala", "x"}, {"ambos"}, {}},
         {{"ouve"}, {"ambos"}, {}}},
        {"locked selects everything whatever was passed", true, false, {{}, {}, {"caio"}},
         {{"ambos", "ouve"}, {"ambos", "fala"}, {"caio"}}},
        {"locked initial alike", true, true, {{"nada"}, {"nada"}, {}}, {{"ambos", "ouve"}, {"ambos", "fala"}, {}}},
    };
    for (const auto& test : cases) {
        auto result = rights(test.locked).reconcile(test.given.listening, test.given.groups, test.given.users, test.initial);
        EXPECT_EQ(result.listening, test.expected.listening) << test.what;
        EXPECT_EQ(result.groups, test.expected.groups) << test.what;
        EXPECT_EQ(result.users, test.expected.users) << test.what;
    }
}

// The target ptt needs at least one selected group or user, locked or not. Priority needs an
// administrator and a selected group; a user alone is not enough. A group: target needs the right
// to talk and unlocked channels, and a user: target must be in the profile's users. Prefixes are
// case-sensitive.
TEST(ParticipantProfileTest, Allows) {
    auto admin = rights(false);
    admin.admin = true;
    const struct {
        const ParticipantProfile profile;
        std::string target;
        Names groups;
        Names users;
        bool expected;
    } cases[] = {
        {rights(false), "ptt", {}, {}, false},
        {rights(false), "ptt", {}, {"bia"}, true},
        {rights(true), "ptt", {"fala"}, {}, true},
        {rights(false), "priority", {"fala"}, {}, false},
        {admin, "priority", {}, {"bia"}, false},
        {admin, "priority", {"fala"}, {}, true},
        {rights(false), "group:fala", {}, {}, true},
        {rights(false), "group:ouve", {}, {}, false},
        {rights(false), "group:", {}, {}, false},
        {rights(true), "group:fala", {}, {}, false},
        {rights(false), "user:bia", {}, {}, true},
        {rights(false), "user:zé", {}, {}, false},
        {rights(false), "User:bia", {}, {}, false},
        {rights(false), "", {"fala"}, {}, false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(test.profile.allows(test.target, test.groups, test.users), test.expected) << test.target;
}

}  // namespace
