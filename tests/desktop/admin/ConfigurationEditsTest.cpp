/*
 * Checks the functions that change a CentralConfiguration in place, without any widget. An edit
 * that can be refused returns its refusal, or nothing when it was accepted, so the tests look at
 * both the return value and the configuration afterwards. Small helpers build configurations and
 * names exactly at or just past a limit. Most of the rules covered are about edges: folded
 * duplicates, byte and character lengths, full lists, indexes outside a list, and values that
 * become absent when emptied.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "admin/ConfigurationEdits.h"

namespace veltrano {
namespace {

namespace edit = ConfigurationEdit;

CentralConfiguration withChannels(std::vector<std::string> channels) {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.groupNames = std::move(channels);
    return configuration;
}

// Counts from 0, so numbered("c", 127) gives "c0" to "c126", all different even when folded.
std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int index = 0; index < count; ++index) names.push_back(prefix + std::to_string(index));
    return names;
}

// Used to reach exact byte lengths. An accented letter such as "Á" takes two bytes in UTF-8, so 64
// of them make 128 bytes.
std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int index = 0; index < times; ++index) text += piece;
    return text;
}

// One name to try. The configuration comes from a function, so each case starts from its own fresh
// one, and the text is given as typed, before any trimming.
struct NameCase {
    const char* what;
    std::function<CentralConfiguration()> before;
    std::string typed;
    bool accepted;
};

TEST(ConfigurationEditsTest, ChannelNamesAreJudgedByLengthCountAndFoldedName) {
    // Length is counted in bytes: 64 times "Á" is 128 and passes, one more "x" is 129 and does
    // not. Names are compared after trimming and folding of case and accents, so "  Cameras " is
    // the same channel as "CÂMERAS".
    const NameCase cases[] = {
        {"empty after trimming", [] { return withChannels({}); }, " \t\n", false},
        {"128 bytes", [] { return withChannels({}); }, repeated("Á", 64), true},
        {"129 bytes", [] { return withChannels({}); }, repeated("Á", 64) + "x", false},
        {"the 128th channel", [] { return withChannels(numbered("c", 127)); }, "novo", true},
        {"the 129th channel", [] { return withChannels(numbered("c", 128)); }, "novo", false},
        {"CÂMERAS against câmeras", [] { return withChannels({"CÂMERAS"}); }, "câmeras", false},
        {"CÂMERAS against Cameras with blanks", [] { return withChannels({"CÂMERAS"}); }, "  Cameras ", false},
        {"audio against Áudio", [] { return withChannels({"PROD", "audio"}); }, "Áudio", false},
        {"PROD and audio are different", [] { return withChannels({"PROD"}); }, "audio", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        CentralConfiguration configuration = item.before();
        // Kept to show that a refused name leaves the list of channels as it was.
        const CentralConfiguration original = configuration;
        const auto refusal = edit::addGroup(configuration, item.typed);
        if (item.accepted) {
            EXPECT_FALSE(refusal);
            // Compared with the text as typed, which works because no accepted case here has
            // blanks around it.
            EXPECT_EQ(configuration.groupNames->back(), std::string(item.typed));
        } else {
            EXPECT_EQ(refusal, edit::channelRefused);
            EXPECT_EQ(configuration.groupNames, original.groupNames);
        }
    }
}

// "Palco" is not in the channel list and is known only through ana's membership. Adding another
// channel writes it into the list first, and the new name follows, trimmed.
TEST(ConfigurationEditsTest, AddingAChannelDeclaresTheOnesKnownOnlyFromRights) {
    CentralConfiguration configuration = CentralConfiguration::empty();
    Account ana = Account::named("ana");
    ana.groups["Palco"] = Membership{true, false};
    configuration.accounts = {ana};
    ASSERT_FALSE(edit::addGroup(configuration, " Direção "));
    EXPECT_EQ(configuration.groupNames, (std::vector<std::string>{"Palco", "Direção"}));
}

TEST(ConfigurationEditsTest, AbbreviationsAreCutToEightAndClearedToAbsent) {
    CentralConfiguration configuration = withChannels({"Câmeras"});
    // The cut counts characters and not bytes: the eight kept here take nine bytes because of "Â".
    edit::setAbbreviation(configuration, "Câmeras", "ÂBCDEFGHIJ");
    EXPECT_EQ(edit::abbreviation(configuration, "Câmeras"), "ÂBCDEFGH");
    edit::setAbbreviation(configuration, "Câmeras", "CAM ");
    EXPECT_EQ(edit::abbreviation(configuration, "Câmeras"), "CAM");
    // A blank text removes the entry, and with the last entry gone the whole map becomes absent.
    // Removing a channel is different and can leave an empty map.
    edit::setAbbreviation(configuration, "Câmeras", "  ");
    EXPECT_FALSE(configuration.abbreviations);
    EXPECT_EQ(edit::abbreviation(configuration, "Câmeras"), "");
}

TEST(ConfigurationEditsTest, RemovingAChannelEmptiesItsSlotAndItsRights) {
    CentralConfiguration configuration = withChannels({"A", "B", "C", "D"});
    configuration.abbreviations = std::map<std::string, std::string>{{"C", "CC"}};
    configuration.channelSets = std::vector<ChannelSet>{{"Página", {"A", "B", "C", "D", "", ""}}, {"Outra", {"D"}}};
    Account ana = Account::named("ana");
    ana.groups = {{"C", {true, true}}, {"A", {true, false}}};
    configuration.accounts = {ana};
    // The names of the groups that use the channel are joined with a comma, and a dash stands for
    // none.
    EXPECT_EQ(edit::setsUsing(configuration, "D"), "Página, Outra");
    EXPECT_EQ(edit::setsUsing(configuration, "X"), "\u2014");

    edit::removeGroup(configuration, "C");
    EXPECT_EQ(configuration.groupNames, (std::vector<std::string>{"A", "B", "D"}));
    // The slot of "C" is emptied and not closed up, so "D" keeps its position at index 3.
    EXPECT_EQ((*configuration.channelSets)[0].channels, (std::vector<std::string>{"A", "B", "", "D", "", ""}));
    EXPECT_EQ(configuration.accounts[0].groups.count("C"), 0u);
    EXPECT_EQ(configuration.accounts[0].groups.count("A"), 1u);
    ASSERT_TRUE(configuration.abbreviations);  // stays present, now empty
    EXPECT_TRUE(configuration.abbreviations->empty());
}

TEST(ConfigurationEditsTest, ChannelGroupsArePaddedMovedAndRemovedAtTheEdges) {
    CentralConfiguration configuration = withChannels({"A", "B"});
    const NameCase names[] = {
        {"64 bytes", [] { return CentralConfiguration::empty(); }, repeated("ç", 32), true},
        {"65 bytes", [] { return CentralConfiguration::empty(); }, repeated("ç", 32) + "x", false},
        {"blank", [] { return CentralConfiguration::empty(); }, "  ", false},
    };
    for (const auto& item : names) {
        SCOPED_TRACE(item.what);
        CentralConfiguration fresh = item.before();
        EXPECT_EQ(!edit::addSet(fresh, item.typed), item.accepted);
    }
    CentralConfiguration full = CentralConfiguration::empty();
    // Adds 63 groups, so the next one is the 64th and still fits, while the one after it is
    // refused although its name is new.
    for (int index = 0; index < 63; ++index) ASSERT_FALSE(edit::addSet(full, "g" + std::to_string(index)));
    EXPECT_FALSE(edit::addSet(full, "sexagésimo quarto"));
    EXPECT_EQ(edit::addSet(full, "mais um"), edit::setRefused);

    ASSERT_FALSE(edit::addSet(configuration, "Produção"));
    // Folding takes "ç" to "c" and "ã" to "a", so this is the name "Produção" again.
    EXPECT_EQ(edit::addSet(configuration, "PRODUCAO"), edit::setRefused);
    // A new group starts with all six slots present and empty.
    EXPECT_EQ((*configuration.channelSets)[0].channels, std::vector<std::string>(6));

    configuration.channelSets->push_back(ChannelSet{"Curto", {"A", "B"}});
    // The group stores two channels. Writing slot 5 first fills the list up to six, so the index
    // is valid and slots 2 to 4 stay empty.
    edit::setSlot(configuration, 1, 5, "A");
    EXPECT_EQ((*configuration.channelSets)[1].channels, (std::vector<std::string>{"A", "B", "", "", "", "A"}));
    EXPECT_EQ(edit::slot(configuration, 1, 5), "A");
    // There is no group 7; reading outside the groups gives an empty slot.
    EXPECT_EQ(edit::slot(configuration, 7, 0), "");

    edit::moveSet(configuration, 0, -1);  // first row up: nothing
    edit::moveSet(configuration, 1, 1);   // last row down: nothing
    EXPECT_EQ((*configuration.channelSets)[0].name, "Produção");
    edit::moveSet(configuration, 1, -1);
    EXPECT_EQ((*configuration.channelSets)[0].name, "Curto");

    // Only indexes 0 and 1 exist at this point. Once both groups are removed the list itself
    // becomes absent, not empty.
    edit::removeSet(configuration, 2);  // outside: nothing
    edit::removeSet(configuration, 0);
    edit::removeSet(configuration, 0);
    EXPECT_FALSE(configuration.channelSets);
}

TEST(ConfigurationEditsTest, UserNamesAreJudgedLikeChannelNames) {
    // Returns a function that holds its own copy of the names, so it still works when the cases
    // are run later.
    auto withUsers = [](std::vector<std::string> names) {
        return [names] {
            CentralConfiguration configuration = CentralConfiguration::empty();
            for (const auto& name : names) configuration.accounts.push_back(Account::named(name));
            return configuration;
        };
    };
    const NameCase cases[] = {
        {"blanks around", withUsers({}), "  Ana  ", true},
        {"ana against Ana", withUsers({"Ana"}), "ana", false},
        {"ÁNA against Ana", withUsers({"Ana"}), "ÁNA", false},
        {"128 bytes", withUsers({}), repeated("á", 64), true},
        {"129 bytes", withUsers({}), repeated("á", 64) + "a", false},
        {"the 256th account", withUsers(numbered("u", 255)), "novo", true},
        {"the 257th account", withUsers(numbered("u", 256)), "novo", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        CentralConfiguration configuration = item.before();
        const auto count = configuration.accounts.size();
        const auto refusal = edit::addUser(configuration, item.typed);
        if (item.accepted) {
            // Stops before back() is read, which would be another account, or none at all, if the
            // name had been refused.
            ASSERT_FALSE(refusal);
            const Account& added = configuration.accounts.back();
            // Only the first case has blanks around its name, so it alone expects a different id
            // from what was typed.
            EXPECT_EQ(added.id, std::string(item.typed == "  Ana  " ? "Ana" : item.typed));
            // A new account is switched on, takes direct talk and already has a key.
            EXPECT_TRUE(added.enabled && added.receiveDirect);
            EXPECT_FALSE(added.key.empty());
        } else {
            EXPECT_EQ(refusal, edit::userRefused);
            EXPECT_EQ(configuration.accounts.size(), count);
        }
    }
}

TEST(ConfigurationEditsTest, CopiesTakeTheFirstFreeNumberOfTheBaseName) {
    struct Case {
        std::vector<std::string> existing;
        std::string source;
        std::string expected;
    };
    // A number at the end of the source name is taken off, with or without a blank before it, and
    // counting starts at 2. "Câmera 3" has the base "Câmera", and with 2 and 3 taken the copy is
    // "Câmera 4". "Cam10" has the base "Cam", so its copy is "Cam 2" and not "Cam11".
    const Case cases[] = {
        {{"Câmera", "Câmera 2"}, "Câmera", "Câmera 3"},
        {{"Câmera", "Câmera 2", "Câmera 3"}, "Câmera 3", "Câmera 4"},
        {{"Cam10"}, "Cam10", "Cam 2"},
        {{"Câmera2"}, "Câmera2", "Câmera 2"},  // its own base and the taken name differ in the blank
        {{"Ana", "ANA 2"}, "Ana", "Ana 3"},    // folded as ids are
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.source);
        CentralConfiguration configuration = CentralConfiguration::empty();
        for (const auto& name : item.existing) configuration.accounts.push_back(Account::named(name));
        EXPECT_EQ(edit::copyName(configuration, item.source), item.expected);
    }
}

TEST(ConfigurationEditsTest, ACopyKeepsRightsAndFlagsButNotKeyNameOrSwitch) {
    CentralConfiguration configuration = CentralConfiguration::empty();
    Account camera = Account::named("Câmera");
    camera.groups["Palco"] = Membership{true, true};
    camera.directTargets = {"Diretor"};
    camera.receiveDirect = false;
    camera.admin = true;
    camera.lockSettings = true;
    camera.displayName = "Grua";
    camera.passwordKey = "x";
    configuration.accounts = {camera, Account::named("Câmera 2"), Account::named("Diretor")};

    // The copy goes right after its source, at index 1, which pushes "Câmera 2" and "Diretor"
    // down. Its name skips the number 2, which is taken.
    ASSERT_FALSE(edit::copyUser(configuration, "Câmera"));
    ASSERT_EQ(configuration.accounts.size(), 4u);
    const Account& copy = configuration.accounts[1];
    EXPECT_EQ(copy.id, "Câmera 3");
    EXPECT_FALSE(copy.enabled);
    EXPECT_EQ(copy.groups, camera.groups);
    EXPECT_EQ(copy.directTargets, camera.directTargets);
    EXPECT_EQ(copy.receiveDirect, camera.receiveDirect);
    EXPECT_EQ(copy.admin, camera.admin);
    EXPECT_EQ(copy.lockSettings, camera.lockSettings);
    EXPECT_NE(copy.key, camera.key);
    EXPECT_FALSE(copy.displayName);
    EXPECT_FALSE(copy.passwordKey);

    // Fills the list to the limit of 256. Growing the vector may move its elements, so the
    // reference to the copy must not be used from here on.
    configuration.accounts.resize(256, Account::named("x"));
    EXPECT_EQ(edit::copyUser(configuration, "Câmera"), edit::copyRefused);
    EXPECT_FALSE(edit::copyUser(configuration, "ninguém"));  // no such account: nothing, no refusal
}

TEST(ConfigurationEditsTest, RemovingAUserCleansDirectTargetsAndMovesTheSelection) {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.accounts = {Account::named("A"), Account::named("B"), Account::named("C")};
    // "B" appears twice, so the removal has to strike every occurrence and not just the first.
    configuration.accounts[0].directTargets = {"B", "C", "B"};
    configuration.accounts[2].directTargets = {"B"};
    std::string selected = "B";
    // The selection is passed in and updated. Here the selected account is the one removed, so the
    // selection moves to one that is left.
    edit::removeUser(configuration, "B", selected);
    EXPECT_EQ(selected, "A");
    EXPECT_EQ(configuration.accounts[0].directTargets, (std::vector<std::string>{"C"}));
    // Index 1 is now "C", which had "B" as its only target.
    EXPECT_TRUE(configuration.accounts[1].directTargets.empty());

    selected = "C";
    // Removing an account that is not selected leaves the selection alone. Removing the last one
    // empties it.
    edit::removeUser(configuration, "A", selected);
    EXPECT_EQ(selected, "C");
    edit::removeUser(configuration, "C", selected);
    EXPECT_EQ(selected, "");
}

// A flag has three stored states, and both false and absent read as off. Writing off stores
// absent, so a stored false also disappears the next time the flag is set.
TEST(ConfigurationEditsTest, FlagsOffAreStoredAbsent) {
    Account account = Account::named("ana");
    edit::setFlag(account.admin, true);
    EXPECT_EQ(account.admin, std::optional<bool>(true));
    edit::setFlag(account.admin, false);
    EXPECT_FALSE(account.admin.has_value());
    account.lockChannels = false;  // as an older file may hold it
    EXPECT_FALSE(edit::flag(account.lockChannels));
    edit::setFlag(account.lockChannels, false);
    EXPECT_FALSE(account.lockChannels.has_value());
}

TEST(ConfigurationEditsTest, APermissionToggleCreatesAMembershipWithThatRightOnly) {
    Account account = Account::named("ana");
    // The last argument picks the right: true for talking, the second member, and false for
    // listening, the first. The other right of a new membership starts off.
    edit::togglePermission(account, "Palco", true);
    EXPECT_EQ(account.groups.at("Palco"), (Membership{false, true}));
    edit::togglePermission(account, "Palco", true);
    EXPECT_EQ(account.groups.at("Palco"), (Membership{false, false}));  // stays in the map
    edit::togglePermission(account, "Luz", false);
    EXPECT_EQ(account.groups.at("Luz"), (Membership{true, false}));

    EXPECT_FALSE(edit::permissionOn(account, "Palco", true));
    account.admin = true;
    // An administrator may talk on a channel even though the stored right is off. Listening still
    // follows the stored right, which is off here.
    EXPECT_TRUE(edit::permissionOn(account, "Palco", true));
    EXPECT_FALSE(edit::permissionOn(account, "Palco", false));
}

TEST(ConfigurationEditsTest, DisplayNamesKeepThirtyTwoCharactersAndDirectTargetsTheirOrder) {
    Account account = Account::named("ana");
    // The limit counts characters: 32 times "é" is kept whole although it takes 64 bytes.
    edit::setDisplayName(account, repeated("é", 40));
    EXPECT_EQ(*account.displayName, repeated("é", 32));
    edit::setDisplayName(account, "");
    EXPECT_FALSE(account.displayName);

    // Targets stay in the order they were added, not sorted, and removing one keeps the order of
    // the rest.
    edit::setDirectTarget(account, "C", true);
    edit::setDirectTarget(account, "A", true);
    EXPECT_EQ(account.directTargets, (std::vector<std::string>{"C", "A"}));
    edit::setDirectTarget(account, "C", false);
    EXPECT_EQ(account.directTargets, (std::vector<std::string>{"A"}));
}

// Asking for an unknown id gives a stand-alone account with that id, switched off, so a caller
// needs no special case. Writing it back finds no account to replace and adds none, so an account
// removed in the meantime does not come back.
TEST(ConfigurationEditsTest, AMissingAccountReadsSwitchedOffAndIsNotWritten) {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.accounts = {Account::named("ana")};
    Account ghost = edit::account(configuration, "bia");
    EXPECT_EQ(ghost.id, "bia");
    EXPECT_FALSE(ghost.enabled);
    ghost.enabled = true;
    edit::setAccount(configuration, "bia", ghost);
    EXPECT_EQ(configuration.accounts.size(), 1u);
}

}  // namespace
}  // namespace veltrano
