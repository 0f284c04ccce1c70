/*
 * Checks that the client model keeps its audio levels per server and user, under a settings key
 * built from the current invitation. The helpers share one model: store() sets an invitation and
 * then its levels, and loaded() sets an invitation and runs the load directly, without a join. The
 * tests then compare the levels in force with what the settings hold, including when the stored
 * text can't be read or there is no invitation to build a key from.
 */
#include "desktop/app/SessionFixture.h"


using namespace veltrano;
using namespace veltrano::testing;

namespace {

class ModelLevelsTest : public ModelTest {
protected:
    std::unique_ptr<VeltranoModel> client = model(AppRole::client);

    static Invitation invitation(std::string host, std::uint16_t port, std::string user,
                                 std::optional<std::string> relay = std::nullopt) {
        Invitation made(std::move(host), port, std::move(user), keyText(1), std::nullopt);
        if (relay) made.relay = RelayInvitation(*relay, "token");
        return made;
    }

    // Leaves every field but the microphone gain at its default, so that one number tells the
    // cases apart.
    static AudioLevelSettings levels(double microphone) {
        AudioLevelSettings made;
        made.microphoneDB = microphone;
        return made;
    }

    // Sets `levels` for `invitation` as the level view would, then loads what is stored for it.
    void store(const Invitation& invitation, double microphone) {
        // The invitation has to come first: the levels are stored under the key of the invitation
        // in force, so the reverse order would file them under the previous one.
        client->setInvitation(invitation);
        client->setAudioLevels(levels(microphone));
    }
    double loaded(const Invitation& invitation) {
        client->setInvitation(invitation);
        ModelSessionProbe::loadLevels(*client);
        return client->audioLevels().microphoneDB;
    }
};

TEST_F(ModelLevelsTest, TheKeyNamesTheServerAndTheUser) {
    EXPECT_EQ(ModelSessionProbe::levelsKey(*client), std::nullopt);
    client->setInvitation(invitation("10.0.0.5", 49640, "ana"));
    EXPECT_EQ(ModelSessionProbe::levelsKey(*client), "audio.levels.v05.10.0.0.5:49640.ana");
    client->setInvitation(invitation("10.0.0.5", 49640, "ana", "https://ponte.example"));
    // With a relay, its address takes the host's place while the port stays the invitation's. Each
    // slash becomes %2F, so the address adds no levels to the key.
    EXPECT_EQ(ModelSessionProbe::levelsKey(*client), "audio.levels.v05.https:%2F%2Fponte.example:49640.ana");
}

TEST_F(ModelLevelsTest, EveryServerAndUserKeepsLevelsOfItsOwn) {
    struct Case {
        Invitation invitation;
        double microphone;
    };
    const Case cases[] = {
        {invitation("10.0.0.5", 49640, "ana"), 1},
        {invitation("10.0.0.5", 49641, "ana"), 2},
        {invitation("10.0.0.5", 49640, "ana", "https://ponte.example"), 3},
        {invitation("10.0.0.5", 49640, "bia"), 4},
        // Names the settings store would read as structure, or would fold into one another.
        {invitation("10.0.0.5", 49640, "a/b"), 5},
        {invitation("10.0.0.5", 49640, "a\\b"), 6},
        {invitation("10.0.0.5", 49640, "a//b"), 7},
        {invitation("10.0.0.5", 49640, "a%2Fb"), 8},
    };
    // All are stored before any is read back, so two cases sharing a key would show: if "a/b" and
    // "a%2Fb" met, the first would load 8 instead of 5.
    for (const auto& c : cases) store(c.invitation, c.microphone);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.invitation.user + "@" + std::to_string(c.invitation.port));
        EXPECT_EQ(loaded(c.invitation), c.microphone);
    }

    // The same server and user from another invitation (another key) share the levels; nothing
    // stored gives the defaults, which are then stored.
    auto again = invitation("10.0.0.5", 49640, "ana");
    again.key = keyText(9);
    EXPECT_EQ(loaded(again), 1);
    const auto fresh = invitation("10.0.0.6", 49640, "ana");
    // The model still holds 1 from the load before, so 0 shows that a load with nothing stored
    // resets the levels.
    EXPECT_EQ(loaded(fresh), 0);
    EXPECT_TRUE(stored().contains("audio.levels.v05.10.0.0.6:49640.ana"));
}

TEST_F(ModelLevelsTest, AnUnreadableStoredValueIsKeptAndLoggedBeforeTheDefaultsReplaceIt) {
    {
        auto settings = stored();
        // Well-formed JSON, but with text where the gain needs a number.
        settings.setText("audio.levels.v05.10.0.0.5:49640.ana", "{\"microphoneDB\": \"alto\"}");
        ASSERT_EQ(settings.sync(), std::nullopt);
    }
    auto reopened = model(AppRole::client);
    // Set while there is no invitation, so the 5 isn't stored over the unreadable text.
    reopened->setAudioLevels(levels(5));  // in force before the join that loads
    reopened->setInvitation(invitation("10.0.0.5", 49640, "ana"));
    ModelSessionProbe::loadLevels(*reopened);
    EXPECT_EQ(reopened->audioLevels(), AudioLevelSettings());
    reopened.reset();

    auto settings = stored();
    EXPECT_EQ(settings.text("audio.levels.unreadable.v05.10.0.0.5:49640.ana"), "{\"microphoneDB\": \"alto\"}");
    EXPECT_EQ(levelSettingsFromJson(*settings.json("audio.levels.v05.10.0.0.5:49640.ana")), AudioLevelSettings());
    EXPECT_NE(logText().find("Ajustes de nível ilegíveis em audio.levels.v05.10.0.0.5:49640.ana"), std::string::npos);
}

TEST_F(ModelLevelsTest, ChangesWithoutAnInvitationActButAreNotStored) {
    client->setAudioLevels(levels(3));
    EXPECT_EQ(client->audioLevels().microphoneDB, 3);
    const auto keys = stored().store().allKeys();
    EXPECT_FALSE(std::any_of(keys.begin(), keys.end(), [](const QString& key) { return key.startsWith("audio.levels"); }));

    // The processor takes the new microphone gain at once: +6 dB roughly doubles a sample.
    client->setAudioLevels(levels(6));
    Bytes frame(AudioFrame::bytes, 0);
    frame[0] = 100;
    const auto scaled = ModelSessionProbe::processor(*client).microphone(frame);
    // The factor is 10^(6/20), about 1.995: 100 becomes 199.5, rounded to 200, which still fits in
    // the first byte.
    EXPECT_EQ(scaled[0], 200);
}

}  // namespace
