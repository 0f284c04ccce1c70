/*
 * Checks that tally texts are matched exactly, and that TallySettings keeps an unset port apart
 * from a set one, both in JSON and in comparison.
 */
#include <gtest/gtest.h>

#include "protocol/Tally.h"

using namespace veltrano;

namespace {

TEST(TallyTest, StatesAreExactRawTexts) {
    EXPECT_EQ(tallyStateFromString("program"), TallyState::program);
    EXPECT_EQ(tallyStateFromString("preview"), TallyState::preview);
    EXPECT_EQ(tallyStateFromString("off"), TallyState::off);
    EXPECT_FALSE(tallyStateFromString("Program"));
    EXPECT_FALSE(tallyStateFromString(""));
    // Conversion from JSON throws on unknown text, where tallyStateFromString returns nothing.
    EXPECT_THROW((void)nlohmann::json("PROGRAM").get<TallyState>(), nlohmann::json::exception);
}

TEST(TallyTest, SettingsPortsAndJson) {
    TallySettings vmix{TallySettings::Kind::vmix, "10.0.0.5", std::nullopt};
    EXPECT_EQ(vmix.effectivePort(), 8099);
    // An unset port is left out of the JSON; only effectivePort fills in the default.
    EXPECT_EQ(nlohmann::json(vmix), (nlohmann::json{{"kind", "vmix"}, {"address", "10.0.0.5"}}));
    // Zero counts as a set port, so the default of 9910 does not replace it.
    EXPECT_EQ((TallySettings{TallySettings::Kind::atem, "", 0}).effectivePort(), 0);
    // Equality compares the stored port: both sides have 8099 in effect, yet they differ.
    EXPECT_NE(vmix, (TallySettings{TallySettings::Kind::vmix, "10.0.0.5", 8099}));

    auto tsl = nlohmann::json{{"kind", "tsl"}, {"address", ""}}.get<TallySettings>();
    EXPECT_EQ(tsl, (TallySettings{TallySettings::Kind::tsl, "", std::nullopt}));
    EXPECT_EQ(tsl.effectivePort(), 20110);
    EXPECT_EQ((nlohmann::json{{"kind", "atem"}, {"address", "a"}, {"port", 9}}.get<TallySettings>().port), 9);

    // Unknown kind, missing address, and a port above 65535.
    for (const auto& bad : {nlohmann::json{{"kind", "ATEM"}, {"address", ""}}, nlohmann::json{{"kind", "tsl"}},
                            nlohmann::json{{"kind", "tsl"}, {"address", ""}, {"port", 70000}}})
        EXPECT_THROW((void)bad.get<TallySettings>(), nlohmann::json::exception) << bad;

    EXPECT_STREQ(title(TallySettings::Kind::tsl), "TSL 3.1 (TCP)");
    EXPECT_EQ(defaultPort(TallySettings::Kind::atem), 9910);
}

}  // namespace
