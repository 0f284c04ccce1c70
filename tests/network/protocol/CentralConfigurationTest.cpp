/*
 * Exercises the central configuration from its in-memory rules to its file on disk. Most
 * validation and decoding tests start from one small valid configuration, change a single thing in
 * a copy and check whether it is still taken. Decoding JSON checks presence and types, while
 * validate() checks limits and references between accounts, channels, sets and abbreviations.
 * Further tests cover the lists derived for administrators and routing. The file tests each work
 * in a directory of their own and check permissions, atomic replacement and the kind of error
 * raised for bad content as opposed to a failed system call.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <functional>
#include <string>

#include "Patience.h"
#include "protocol/AtomicFile.h"
#include "protocol/Base64.h"
#include "protocol/CentralConfiguration.h"
#include "protocol/VeltranoError.h"

using namespace veltrano;

namespace {

// (Built with += : g++ 12 warns falsely on "literal" + std::string.)
std::string numbered(const char* prefix, int number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

// The length counts raw bytes before encoding, so keyOf(31) is well-formed Base64 that can only be
// refused for its decoded length.
std::string keyOf(std::size_t bytes) { return base64Encode(Bytes(bytes, 7)); }

Account account(const std::string& id) {
    Account a;
    a.id = id;
    a.key = keyOf(32);
    a.enabled = true;
    return a;
}

// Two accounts on two channels, one declared and one named only by a membership.
CentralConfiguration valid() {
    CentralConfiguration c;
    c.port = 49640;
    c.groupNames = std::vector<std::string>{"Produção"};
    c.accounts = {account("ana"), account("bruno")};
    // This channel exists only through the membership, yet it counts towards the channel limit:
    // 127 generated names plus this one make 128, and 128 plus this one make 129.
    c.accounts[1].groups["Câmeras"] = Membership{true, true};
    return c;
}

// Turns the outcome of validate() into a bool for the tables. A refusal must carry
// invalidConfiguration, and an exception of another type is not caught, so it fails the test
// instead of passing as a refusal.
bool accepted(const CentralConfiguration& c) {
    try {
        c.validate();
        return true;
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::invalidConfiguration);
        return false;
    }
}

// Names c0, c1 and so on, all distinct, so a case built from them meets the count limit and not
// the rule against duplicates. The channel set cases use them as set names too.
std::vector<std::string> channelNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(numbered("c", i));
    return names;
}

// One row of the validation table: the change is applied to a fresh valid configuration, and the
// text identifies the row when it fails.
struct Case {
    const char* what;
    std::function<void(CentralConfiguration&)> change;
    bool accepted;
};

TEST(CentralConfigurationTest, ValidationAcceptsAndRefuses) {
    // Limits are tested on both sides of the boundary where possible. Ids, channels and display
    // names are measured in UTF-8 bytes: 126 letters plus "é", which takes two, make 128.
    // Abbreviations are measured in visible characters, so eight flags pass although each flag is
    // two code points. Account ids clash when they differ only by case or accents, whereas channel
    // and set names are compared exactly. A channel set holds at most six places, and blank ones
    // count. A malformed salt matters only once an account has a password key.
    const Case cases[] = {
        {"unchanged", [](auto&) {}, true},
        {"port 0", [](auto& c) { c.port = 0; }, false},
        {"port 1", [](auto& c) { c.port = 1; }, true},
        {"port 65533", [](auto& c) { c.port = 65533; }, true},
        {"port 65534", [](auto& c) { c.port = 65534; }, false},
        {"no accounts", [](auto& c) { c.accounts.clear(); }, false},
        {"256 accounts", [](auto& c) { c.accounts.clear(); for (int i = 0; i < 256; ++i) c.accounts.push_back(account(numbered("u", i))); }, true},
        {"257 accounts", [](auto& c) { c.accounts.clear(); for (int i = 0; i < 257; ++i) c.accounts.push_back(account(numbered("u", i))); }, false},
        {"exact duplicate id", [](auto& c) { c.accounts[1].id = "ana"; }, false},
        {"Ana and ana", [](auto& c) { c.accounts[1].id = "Ana"; }, false},
        {"José and Jose", [](auto& c) { c.accounts[0].id = "José"; c.accounts[1].id = "Jose"; }, false},
        {"JOÃO and joao", [](auto& c) { c.accounts[0].id = "JOÃO"; c.accounts[1].id = "joao"; }, false},
        {"decomposed João and João", [](auto& c) { c.accounts[0].id = "Joa\u0303o"; c.accounts[1].id = "João"; }, false},
        {"id of 128 bytes", [](auto& c) { c.accounts[0].id = std::string(126, 'a') + "é"; }, true},
        {"id of 129 bytes", [](auto& c) { c.accounts[0].id = std::string(127, 'a') + "é"; }, false},
        {"id of spaces", [](auto& c) { c.accounts[0].id = "   "; }, false},
        {"id of a line break", [](auto& c) { c.accounts[0].id = "\n"; }, false},
        {"id with surrounding spaces", [](auto& c) { c.accounts[0].id = " ana "; }, true},
        {"id with NUL", [](auto& c) { c.accounts[0].id = std::string("ana\0x", 5); }, false},
        {"id not UTF-8", [](auto& c) { c.accounts[0].id = "ana\xff"; }, false},
        {"id with password prefix", [](auto& c) { c.accounts[0].id = "__apjf_xjavrxuy__ana"; }, false},
        {"key of 31 bytes", [](auto& c) { c.accounts[0].key = keyOf(31); }, false},
        {"key of 33 bytes", [](auto& c) { c.accounts[0].key = keyOf(33); }, false},
        {"key with line break", [](auto& c) { c.accounts[0].key += "\n"; }, false},
        {"password key without salt", [](auto& c) { c.accounts[0].passwordKey = keyOf(32); }, false},
        {"password key with short salt", [](auto& c) { c.accounts[0].passwordKey = keyOf(32); c.passwordSalt = keyOf(31); }, false},
        {"password key and salt", [](auto& c) { c.accounts[0].passwordKey = keyOf(32); c.passwordSalt = keyOf(32); }, true},
        {"short password key", [](auto& c) { c.accounts[0].passwordKey = keyOf(16); c.passwordSalt = keyOf(32); }, false},
        {"bad salt without password accounts", [](auto& c) { c.passwordSalt = "x"; }, true},
        {"128 channels", [](auto& c) { c.groupNames = channelNames(127); }, true},
        {"129 channels across names and memberships", [](auto& c) { c.groupNames = channelNames(128); }, false},
        {"Câmera and Camera are two channels", [](auto& c) { c.groupNames = std::vector<std::string>{"Câmera", "Camera"}; }, true},
        {"channel of spaces", [](auto& c) { c.groupNames->push_back(" \t"); }, false},
        {"channel of 128 bytes", [](auto& c) { c.groupNames->push_back(std::string(128, 'x')); }, true},
        {"channel of 129 bytes", [](auto& c) { c.groupNames->push_back(std::string(129, 'x')); }, false},
        {"membership channel with NUL", [](auto& c) { c.accounts[0].groups[std::string("a\0b", 3)] = {}; }, false},
        {"abbreviation of 8 characters", [](auto& c) { c.abbreviations = std::map<std::string, std::string>{{"Produção", "PRODUÇÃO"}}; }, true},
        {"abbreviation of 9 characters", [](auto& c) { c.abbreviations = std::map<std::string, std::string>{{"Produção", "PRODUÇÃOX"}}; }, false},
        {"abbreviation of 8 flags", [](auto& c) { c.abbreviations = std::map<std::string, std::string>{{"Produção", "🇧🇷🇧🇷🇧🇷🇧🇷🇧🇷🇧🇷🇧🇷🇧🇷"}}; }, true},
        {"empty abbreviation", [](auto& c) { c.abbreviations = std::map<std::string, std::string>{{"Câmeras", ""}}; }, true},
        {"abbreviation for no channel", [](auto& c) { c.abbreviations = std::map<std::string, std::string>{{"Luz", "LZ"}}; }, false},
        {"set with blanks", [](auto& c) { c.channelSets = std::vector<ChannelSet>{{"Pág", {"Produção", "", "Câmeras", "", "", ""}}}; }, true},
        {"set with 7 channels", [](auto& c) { c.channelSets = std::vector<ChannelSet>{{"Pág", {"Produção", "", "", "", "", "", ""}}}; }, false},
        {"set with unknown channel", [](auto& c) { c.channelSets = std::vector<ChannelSet>{{"Pág", {"Luz"}}}; }, false},
        {"set named with spaces", [](auto& c) { c.channelSets = std::vector<ChannelSet>{{"  ", {"Produção"}}}; }, false},
        {"set name of 65 bytes", [](auto& c) { c.channelSets = std::vector<ChannelSet>{{std::string(65, 'p'), {}}}; }, false},
        {"two sets of one name", [](auto& c) { c.channelSets = std::vector<ChannelSet>{{"A", {}}, {"A", {}}}; }, false},
        {"sets named a and A", [](auto& c) { c.channelSets = std::vector<ChannelSet>{{"a", {}}, {"A", {}}}; }, true},
        {"64 sets", [](auto& c) { c.channelSets.emplace(); for (auto& n : channelNames(64)) c.channelSets->push_back({n, {}}); }, true},
        {"65 sets", [](auto& c) { c.channelSets.emplace(); for (auto& n : channelNames(65)) c.channelSets->push_back({n, {}}); }, false},
        {"display name of 64 bytes", [](auto& c) { c.accounts[0].displayName = std::string(64, 'd'); }, true},
        {"display name of 65 bytes", [](auto& c) { c.accounts[0].displayName = std::string(65, 'd'); }, false},
        {"tally input 0", [](auto& c) { c.accounts[0].tallyInput = 0; }, false},
        {"tally input 1", [](auto& c) { c.accounts[0].tallyInput = 1; }, true},
        {"tally input 512", [](auto& c) { c.accounts[0].tallyInput = 512; }, true},
        {"tally input 513", [](auto& c) { c.accounts[0].tallyInput = 513; }, false},
        {"vMix with blank address", [](auto& c) { c.tally = TallySettings{TallySettings::Kind::vmix, "  \t", std::nullopt}; }, false},
        {"ATEM without address", [](auto& c) { c.tally = TallySettings{TallySettings::Kind::atem, "", std::nullopt}; }, false},
        {"ATEM address of a line break", [](auto& c) { c.tally = TallySettings{TallySettings::Kind::atem, "\n", std::nullopt}; }, true},
        {"ATEM address of 255 bytes", [](auto& c) { c.tally = TallySettings{TallySettings::Kind::atem, std::string(255, 'a'), std::nullopt}; }, true},
        {"ATEM address of 256 bytes", [](auto& c) { c.tally = TallySettings{TallySettings::Kind::atem, std::string(256, 'a'), std::nullopt}; }, false},
        {"TSL without address", [](auto& c) { c.tally = TallySettings{TallySettings::Kind::tsl, "", std::nullopt}; }, true},
        // Files stored today may hold such names: they stay valid, and the window shows them replaced.
        {"names with line breaks, controls and direction marks", [](auto& c) {
             // An id made only of white space is refused, but control characters beside visible
             // text are not.
             c.accounts[0].id = "a\nb\u202Ec\t";
             // The literal is split because a hexadecimal escape takes as many digits as follow,
             // and "D" would be read as part of it.
             c.accounts[0].displayName = "\x01" "D\u2028\u2066";
             c.accounts[0].groups["Cam\r\n1\x7f"] = Membership{true, true};
             // The set has to repeat the membership's channel name byte for byte, since a set
             // naming an unknown channel is refused.
             c.channelSets = std::vector<ChannelSet>{{"P\u0085g", {"Cam\r\n1\x7f"}}};
             // The configuration's own name passes even at 20000 bytes of line breaks, unlike the
             // display, channel and set names, which have length limits.
             c.name = std::string(20000, '\n');
         }, true},
    };
    for (const auto& test : cases) {
        // Built anew for each row, so that one change cannot influence the next.
        auto configuration = valid();
        test.change(configuration);
        EXPECT_EQ(accepted(configuration), test.accepted) << test.what;
    }
}

TEST(CentralConfigurationTest, EmptyNeedsAnAccount) {
    // A new configuration has its port, an empty list of channels and a salt already filled in,
    // but it is not valid until an account is added.
    auto c = CentralConfiguration::empty();
    EXPECT_EQ(c.port, 49640);
    EXPECT_EQ(c.name, "");
    EXPECT_EQ(c.groupNames, std::vector<std::string>{});
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(c.passwordSalt);
    EXPECT_EQ(base64Decode(*c.passwordSalt)->size(), 32u);
    // Two calls must give different salts, so a constant one would fail here.
    EXPECT_NE(c.passwordSalt, CentralConfiguration::empty().passwordSalt);
    EXPECT_FALSE(accepted(c));

    // Adding this account is enough to make the configuration valid, which shows that the missing
    // account was the only obstacle and that named() supplies a usable key. It also trims the name
    // it is given.
    c.accounts.push_back(Account::named("  Operador 1 "));
    EXPECT_TRUE(accepted(c));
    const auto& a = c.accounts[0];
    EXPECT_EQ(a.id, "Operador 1");
    EXPECT_TRUE(a.receiveDirect);
    EXPECT_TRUE(a.enabled);
    // The admin setting is an optional, so this requires it to be absent: a stored false would
    // count as true in this expression.
    EXPECT_FALSE(a.admin || a.passwordKey || a.displayName || a.lockChannels || a.lockSettings || a.tallyInput || a.talentTally);

    EXPECT_TRUE(accepted(CentralConfiguration::sample()));
}

TEST(CentralConfigurationTest, AllGroupsAreSortedWithoutRepeats) {
    CentralConfiguration c;
    c.groupNames = std::vector<std::string>{"A"};
    c.accounts = {account("x"), account("y")};
    c.accounts[0].groups = {{"B", {}}, {"A", {}}};
    c.accounts[1].groups = {{"Á", {}}, {"a", {}}};
    // "A" is both declared and used by a membership but is listed once. The order is that of the
    // bytes: capitals come before small letters, and "Á" comes last because its UTF-8 form starts
    // with a byte above the ASCII range.
    EXPECT_EQ(c.allGroups(), (std::vector<std::string>{"A", "B", "a", "Á"}));
}

// Follows one administrator among an ordinary account, a disabled one and one whose admin setting
// is explicitly false. Only the first may be changed by effectiveAccounts().
TEST(CentralConfigurationTest, AdministratorsAreWidened) {
    CentralConfiguration c;
    c.groupNames = std::vector<std::string>{"Luz", "Som"};
    c.accounts = {account("chefe"), account("ana"), account("bia"), account("caio")};
    c.accounts[0].admin = true;
    c.accounts[0].groups["Som"] = Membership{true, false};
    // Names no account in the list, so it must be gone from the computed targets.
    c.accounts[0].directTargets = {"ninguem"};
    // The administrator must also receive this channel, although it appears only in another
    // account's membership.
    c.accounts[1].groups["Vídeo"] = Membership{true, false};
    c.accounts[2].enabled = false;
    c.accounts[3].admin = false;

    auto effective = c.effectiveAccounts();
    // The disabled account stays in the result, so positions still match those of the source list.
    // The checks below rely on that.
    ASSERT_EQ(effective.size(), 4u);
    EXPECT_EQ(effective[0].groups, (std::map<std::string, Membership>{
                                       {"Luz", {false, true}}, {"Som", {true, true}}, {"Vídeo", {false, true}}}));
    // The stored targets are replaced by the other enabled accounts: the administrator itself, the
    // disabled "bia" and the unknown "ninguem" are left out.
    EXPECT_EQ(effective[0].directTargets, (std::vector<std::string>{"ana", "caio"}));
    EXPECT_EQ(effective[1].groups, c.accounts[1].groups);
    EXPECT_TRUE(effective[1].directTargets.empty());
    // An explicit false behaves like an absent setting: no channels are added.
    EXPECT_EQ(effective[3].groups, c.accounts[3].groups);

    // user() converts an account into the form with permissions and a set of targets. For an
    // administrator it also turns on allCall and priority, which stay off for the ordinary account
    // further down.
    auto user = effective[0].user();
    EXPECT_EQ(user.id, "chefe");
    EXPECT_TRUE(user.allCall && user.priority && user.enabled);
    EXPECT_EQ(user.groups.at("Luz"), (GroupPermission{false, true}));
    EXPECT_EQ(user.directTargets, (std::set<std::string>{"ana", "caio"}));

    // A copy, so the locks set here do not reach the configuration. This account is disabled, and
    // that state has to carry over.
    auto plain = c.accounts[2];
    plain.lockChannels = true;
    plain.receiveDirect = true;
    auto routed = plain.user();
    EXPECT_FALSE(routed.enabled || routed.allCall || routed.priority);
    EXPECT_TRUE(routed.lockChannels && routed.receiveDirect);
}

TEST(CentralConfigurationTest, ShownName) {
    auto a = account("ana");
    EXPECT_EQ(a.shownName(), "ana");
    // A display name of nothing but spaces counts as none, so the id is shown again.
    a.displayName = "   ";
    EXPECT_EQ(a.shownName(), "ana");
    // White space at both ends is removed for showing, line breaks included.
    a.displayName = " Ana Souza\n";
    EXPECT_EQ(a.shownName(), "Ana Souza");
}

TEST(CentralConfigurationTest, JsonKeepsAbsentApartFromFalse) {
    auto c = valid();
    // Set on the first account only, so that the JSON can be compared with the second, where the
    // setting is absent.
    c.accounts[0].admin = false;
    c.accounts[0].tallyInput = 3;
    c.tally = TallySettings{TallySettings::Kind::vmix, "10.0.0.5", std::nullopt};
    nlohmann::json j = c;
    // An absent optional is left out of the JSON altogether and not written as null. The same goes
    // for the third tally field below.
    EXPECT_FALSE(j.contains("name"));
    EXPECT_FALSE(j["accounts"][1].contains("admin"));
    EXPECT_EQ(j["accounts"][0]["admin"], false);
    EXPECT_EQ(j["accounts"][1]["groups"]["Câmeras"], (nlohmann::json{{"listen", true}, {"talk", true}}));
    EXPECT_EQ(j["tally"], (nlohmann::json{{"kind", "vmix"}, {"address", "10.0.0.5"}}));

    auto back = j.get<CentralConfiguration>();
    // Comparing the JSON forms covers every value that was written without naming the fields one
    // by one.
    EXPECT_EQ(nlohmann::json(back), j);
    EXPECT_EQ(back.accounts[0].admin, false);
    // Tests absence and not the value: an optional holding false would fail here.
    EXPECT_FALSE(back.accounts[1].admin);
}

TEST(CentralConfigurationTest, DecodingIsStrict) {
    const nlohmann::json good = valid();
    // Only the JSON library's exceptions count as a refusal, so an error of another type would
    // surface as a test failure.
    auto decodes = [](const nlohmann::json& j) {
        try {
            (void)j.get<CentralConfiguration>();
            return true;
        } catch (const nlohmann::json::exception&) {
            return false;
        }
    };
    // If the unchanged document did not decode, the refusals below would prove nothing.
    ASSERT_TRUE(decodes(good));

    // Required fields may be neither missing nor null, and values are not converted between types:
    // "80" is no port and 1 is no boolean. The number 65536 is refused already while decoding, one
    // past the largest 16-bit value.
    const std::pair<const char*, std::function<void(nlohmann::json&)>> refused[] = {
        {"no port", [](auto& j) { j.erase("port"); }},
        {"null port", [](auto& j) { j["port"] = nullptr; }},
        {"negative port", [](auto& j) { j["port"] = -1; }},
        {"port too large", [](auto& j) { j["port"] = 65536; }},
        {"fractional port", [](auto& j) { j["port"] = 80.5; }},
        {"port as text", [](auto& j) { j["port"] = "80"; }},
        {"accounts not a list", [](auto& j) { j["accounts"] = nlohmann::json::object(); }},
        {"account without enabled", [](auto& j) { j["accounts"][0].erase("enabled"); }},
        {"enabled as number", [](auto& j) { j["accounts"][0]["enabled"] = 1; }},
        {"membership without talk", [](auto& j) { j["accounts"][1]["groups"]["Câmeras"].erase("talk"); }},
        {"groups as list", [](auto& j) { j["accounts"][0]["groups"] = nlohmann::json::array(); }},
        {"tally of unknown kind", [](auto& j) { j["tally"] = {{"kind", "tricaster"}, {"address", "x"}}; }},
        {"tally input fractional", [](auto& j) { j["accounts"][0]["tallyInput"] = 1.5; }},
        {"channel set without channels", [](auto& j) { j["channelSets"] = {{{"name", "A"}}}; }},
    };
    for (const auto& [what, change] : refused) {
        auto j = good;
        change(j);
        EXPECT_FALSE(decodes(j)) << what;
    }

    // The tolerated departures: an unknown key is ignored, null for an optional field means
    // absent, and 80.0 is taken as 80 because it has no fractional part, while 80.5 was refused
    // above.
    auto extra = good;
    extra["unknown"] = 1;
    extra["name"] = nullptr;
    extra["port"] = 80.0;
    EXPECT_TRUE(decodes(extra));
    EXPECT_FALSE(extra.get<CentralConfiguration>().name);
    EXPECT_EQ(extra.get<CentralConfiguration>().port, 80);
}

// Gives each test an empty directory and removes it afterwards, so tests may count directory
// entries to detect leftover temporary files.
class ConfigurationFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = numbered("veltrano-configuration-", ::getpid());
        // Process number and test name together keep test processes running at the same time out
        // of each other's directories.
        name += ::testing::UnitTest::GetInstance()->current_test_info()->name();
        directory = std::filesystem::temp_directory_path() / name;
        // Process numbers are reused, so a directory left by an interrupted run may still be
        // there.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::filesystem::path directory;
};

TEST_F(ConfigurationFileTest, SavedPrettySortedAndPrivate) {
    auto path = directory / "central.veltrano.json";
    {
        // An old file that others could read is replaced by one that they cannot.
        std::ofstream old(path);
        // The surrounding block closes the stream, so the old content is on disk before the mode
        // is changed and the file replaced.
        old << "old";
    }
    ::chmod(path.c_str(), 0644);
    // With no mask, the resulting mode comes from the saving code alone; a strict mask in the
    // environment could otherwise produce 0600 by itself. The mask belongs to the whole process,
    // so it is put back after saving.
    auto previousMask = ::umask(0);
    auto c = CentralConfiguration::sample();
    saveConfiguration(c, path);
    ::umask(previousMask);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto text = readFile(path, 1 << 20);
    EXPECT_EQ(text, nlohmann::json(c).dump(2) + "\n");
    // The JSON library's default object type keeps its keys sorted, so "accounts" comes before
    // "groupNames" in the text.
    EXPECT_LT(text.find("\"accounts\""), text.find("\"groupNames\""));
    EXPECT_EQ(nlohmann::json(loadConfiguration(path)), nlohmann::json(c));
    // A single entry means that no temporary file was left beside the saved one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 1);
}

TEST_F(ConfigurationFileTest, UnreadableContentIsInvalidConfiguration) {
    auto path = directory / "broken.json";
    // In turn: no text at all, a cut-off object, a wrong top-level type, an object lacking
    // required fields, and a byte that is not UTF-8. Parse errors and decoding errors must both
    // reach the caller as the same failure.
    for (const char* content : {"", "{", "[]", "{\"port\": 1}", "\xff"}) {
        writeFileAtomically(path, content);
        try {
            loadConfiguration(path);
            ADD_FAILURE() << content;
        } catch (const NetworkFailure& failure) {
            EXPECT_EQ(failure.error, VeltranoError::invalidConfiguration);
        }
    }
    // A file that cannot be opened stays a system error, so callers can tell it from a file with
    // bad content.
    EXPECT_THROW(loadConfiguration(directory / "missing.json"), std::system_error);
}

TEST_F(ConfigurationFileTest, FailedWriteLeavesOldFileAndNoLeftovers) {
    auto path = directory / "central.json";
    writeFileAtomically(path, "old");
    std::filesystem::create_directory(directory / "blocker");
    // Renaming a file over a directory fails after everything was written.
    EXPECT_THROW(writeFileAtomically(directory / "blocker", "new"), std::system_error);
    EXPECT_EQ(readFile(path, 100), "old");
    // The two entries are central.json and the blocker directory; a temporary file left by the
    // failed rename would be a third.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 2);
    // Here the parent directory does not exist, and it is not created on the way.
    EXPECT_THROW(writeFileAtomically(directory / "no" / "such" / "x.json", "new"), std::system_error);
}

// The process's peak resident memory so far, in kB.
long peakResidentKb() {
    // This figure is a high-water mark that never falls, so a difference of two readings shows how
    // far the peak rose between them, even if the memory was freed again.
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Nesting that no configuration has is refused before a tree is built: building one for 15 MB of
// "[" took a gigabyte and seconds. The memory bound is far above what the refusal takes; how long
// it takes is the configuration-load benchmark's figure, which no loaded machine can make wrong.
TEST_F(ConfigurationFileTest, DeepNestingIsRefusedWithoutBuildingIt) {
    // Gives 15,000,000 nested arrays, or 3,000,000 nested objects at five characters a level.
    constexpr std::size_t fileBytes = 15 * 1000 * 1000;
    struct Case {
        const char* name;
        std::string opening;
    };
    const Case cases[] = {{"arrays", "["}, {"objects", "{\"a\":"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = directory / "deep.json";
        {
            std::string text;
            // Reserving the full size avoids regrowth, which would briefly hold two buffers and
            // raise the peak before the measurement.
            text.reserve(fileBytes);
            while (text.size() + c.opening.size() <= fileBytes) text += c.opening;
            writeFileAtomically(path, text);
        }
        // Taken after the text has been written and released, so that building it is not charged
        // to the load.
        const long before = peakResidentKb();
        try {
            loadConfiguration(path);
            ADD_FAILURE() << "a file nested this deep was read";
        } catch (const NetworkFailure& failure) {
            EXPECT_EQ(failure.error, VeltranoError::invalidConfiguration);
        }
        // The file's own text is read whole (15 MB); a tree of it would be many times that.
        EXPECT_LT(peakResidentKb() - before, 100 * 1024);
    }
}

// A FIFO put where a configuration is expected (by another program, or by mistake) must not hold
// the reader: opening one for reading waits for a writer that may never come.
TEST_F(ConfigurationFileTest, AFifoInPlaceIsRefusedWithoutWaiting) {
    const auto path = directory / "central-auto.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Runs on a thread of its own so that the test can give up waiting for it.
    auto reading = std::async(std::launch::async, [&] { return loadConfiguration(path); });
    if (reading.wait_for(veltrano::testing::patience) != std::future_status::ready) {
        // Let the blocked reader go, so that the failure is reported rather than the test hanging.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the read waited on the FIFO";
    }
    // get() rethrows here what the loader threw on its thread.
    EXPECT_THROW(reading.get(), std::system_error);
    // A directory is refused in the same way as the FIFO, with a system error.
    EXPECT_THROW(readFile(directory, 100), std::system_error);
}

}  // namespace
