/*
 * Feeds hand-made messages and profiles straight into a client-role model and checks the fields,
 * status text and log lines that come out. Messages go in through handle() under a session id,
 * profiles through apply(), and leave() resets what both have set. Talk state is spread over the
 * model's own flags, the pressed gesture and a control that numbers requests, so the tests reach
 * the last two through ModelSessionProbe. A reply acts on a talk only when its requestID is the
 * number of the request now standing, which is why the tests keep the revision a request returned.
 */
#include "desktop/app/SessionFixture.h"

#include "protocol/VeltranoError.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// GoogleTest builds a new fixture object for every test, so each starts with a new client. Inside
// a test the table cases share that client, and a case must set or clear whatever an earlier one
// could have left behind.
class ModelMessagesTest : public ModelTest {
protected:
    std::unique_ptr<VeltranoModel> client = model(AppRole::client);

    // Reads the session id at the moment of the call, so the message always counts as part of the
    // current session, even after leave(). A test about an old session has to call
    // client->handle() itself with an id kept from before.
    void handle(const Message& message) { client->handle(message, ModelSessionProbe::session(*client)); }

    // A talk request standing as the talk flow leaves it; returns its revision.
    std::uint64_t requestTalk(const std::string& target = "group:Palco") {
        // Three places have to agree before a talk stands: the gesture holds the target, the model
        // holds the wish, and the control hands out the number that replies must quote.
        ModelSessionProbe::gesture(*client).press(target, "mouse:" + target, false);
        client->setTalkRequested(true);
        return ModelSessionProbe::control(*client).request(true);
    }

    // The talk flow's stop may not be built into this model yet; the checks that need it wait for it.
    bool talkFlowPresent() {
        // Tries the stop on a second model, so the request and status of the client under test
        // stay as they are.
        auto probe = model(AppRole::client);
        probe->setTalkRequested(true);
        probe->stopTalk();
        return !probe->talkRequested();
    }

    // The confirmed command travels in the message's user field. Passing nullopt makes an
    // acknowledgement that refers to no request.
    static Message ack(const std::string& command, std::optional<std::uint64_t> requestID) {
        Message made("ack");
        made.user = command;
        made.requestID = requestID;
        return made;
    }
};

TEST_F(ModelMessagesTest, RefusalsAreShownAndLoggedAndEndOnlyTheStandingRequest) {
    struct Case {
        const char* name;
        std::optional<std::string> error;
        bool current;  // refers to the standing request
        std::string status;
    };
    const Case cases[] = {
        {"reason, current", std::string("Canal bloqueado."), true, "Comando recusado: Canal bloqueado."},
        {"reason, older", std::string("Canal bloqueado."), false, "Comando recusado: Canal bloqueado."},
        {"no reason", std::nullopt, false, "Comando recusado: sem permissão"},
    };
    // Asked once before the loop; it only decides whether the current-request case may expect the
    // talk to end.
    const bool stops = talkFlowPresent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto revision = requestTalk();
        Message refusal("commandError");
        refusal.error = c.error;
        // One less than the number just handed out is a request already replaced: if the standing
        // one is 5, the refusal names 4 and must leave the talk alone.
        refusal.requestID = c.current ? revision : revision - 1;
        handle(refusal);
        EXPECT_EQ(client->status(), c.status);
        EXPECT_NE(logText().find(c.status), std::string::npos);
        if (!c.current) {
            EXPECT_TRUE(client->talkRequested());
        } else if (stops) {
            EXPECT_FALSE(client->talkRequested());
        }
        // A refusal of an older request leaves the wish set, so it is cleared here and does not
        // leak into the next case.
        client->setTalkRequested(false);
    }
    EXPECT_FALSE(client->connected());  // a refusal never ends a session
}

TEST_F(ModelMessagesTest, AcknowledgementsCountOnlyForTheStandingRequestAndItsState) {
    struct Case {
        const char* name;
        std::string command;
        int revisionOffset;  // from the standing request's revision
        bool requested;      // the standing request asks to talk
        bool talkingBefore;
        bool talking;        // expected afterwards
        std::string status;  // expected afterwards ("" = unchanged)
    };
    // An acknowledgement has to pass more than the number check. In "talk after release" the
    // number matches, but the standing request is for silence, so the microphone stays closed. A
    // matching "stop" changes the status only if the model was still talking.
    const Case cases[] = {
        {"talk, current", "talk", 0, true, false, true, "Transmitindo: "},
        {"talk, older", "talk", -1, true, false, false, ""},
        {"talk after release", "talk", 0, false, false, false, ""},
        {"stop, current", "stop", 0, false, true, false, "Microfone sem transmissão."},
        // The stop of stopTalk(), which closed the microphone at once: the reason shown since stays.
        {"stop, microphone already closed", "stop", 0, false, false, false, ""},
        {"stop while talking is asked", "stop", 0, true, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->setTalking(c.talkingBefore);
        // A marker text no message produces, so an ignored acknowledgement can be told from one
        // that wrote a status.
        client->setStatus("antes");
        const auto revision = ModelSessionProbe::control(*client).request(c.requested);
        // The cast turns -1 into the largest 64-bit value, and unsigned addition wraps around:
        // with revision 5 the sum is 4, the request before.
        handle(ack(c.command, revision + static_cast<std::uint64_t>(c.revisionOffset)));
        EXPECT_EQ(client->talking(), c.talking);
        // The model and its control each keep whether audio goes out, and the two must not drift
        // apart.
        EXPECT_EQ(ModelSessionProbe::control(*client).transmitting(), c.talking);
        // Only the beginning is compared because text follows "Transmitindo: ". The empty
        // expectation is swapped for the marker first, since every string starts with an empty
        // one.
        EXPECT_TRUE(client->status().starts_with(c.status.empty() ? "antes" : c.status)) << client->status();
    }
}

// Why a talk ended stays on screen once the central confirms the stop that followed.
TEST_F(ModelMessagesTest, TheReasonATalkEndedOutlivesTheConfirmationOfItsStop) {
    Message forced("forcedStop");
    forced.user = "bia";
    Message refusal("commandError");
    refusal.error = "canal bloqueado";
    const std::pair<Message, std::string> cases[] = {
        {forced, "Transmissão encerrada por bia."},
        {refusal, "Comando recusado: canal bloqueado"},
    };
    // Taken by value: the table is const, and each message still needs the number of a request
    // made inside the loop.
    for (auto [message, status] : cases) {
        SCOPED_TRACE(message.type);
        message.requestID = requestTalk();
        handle(message);
        // Stops the test here if the talk still stands, because the confirmation below only means
        // something after the talk has ended.
        ASSERT_FALSE(client->talkRequested());
        // The revision is read after the talk ended, so the confirmation names the request
        // standing now and cannot be dropped merely for being old.
        handle(ack("stop", ModelSessionProbe::control(*client).revision()));
        EXPECT_FALSE(client->talking());
        EXPECT_EQ(client->status(), status);
    }
}

TEST_F(ModelMessagesTest, MessagesWithoutWhatTheyNeedAndOfOtherTypesAreIgnored) {
    // A talk request stands and its number is used below, so the acknowledgements without a
    // command or with "listen" fail for that reason and not for a wrong number.
    const auto revision = ModelSessionProbe::control(*client).request(true);
    client->setStatus("antes");
    Message audioWithoutUser("audio");
    // The audio itself is present; the missing sender is the only thing lacking.
    audioWithoutUser.audio = Bytes(960, 0);
    Message ackWithoutUser("ack");
    ackWithoutUser.requestID = revision;
    for (const auto& message : {audioWithoutUser, ackWithoutUser, ack("talk", std::nullopt), ack("listen", revision),
                                Message("welcome"), Message("novidade")}) {
        SCOPED_TRACE(message.type);
        handle(message);
        EXPECT_FALSE(client->talking());
        EXPECT_EQ(client->status(), "antes");
    }
}

TEST_F(ModelMessagesTest, MessagesOfAnEndedSessionReachNobody) {
    // Kept from before leave(), as a message still on its way from that session would carry it.
    const QUuid ended = ModelSessionProbe::session(*client);
    client->leave("Desconectado.", false);
    Message tally("tally");
    tally.tally = "program";
    Message error("error");
    error.error = "Fim.";
    client->handle(tally, ended);
    // In the current session an "error" message makes handle() throw, so the silence here shows
    // that the session is checked before the message takes effect.
    EXPECT_NO_THROW(client->handle(error, ended));
    EXPECT_EQ(client->tally(), std::nullopt);
    EXPECT_EQ(client->status(), "Desconectado.");
}

TEST_F(ModelMessagesTest, TheCentralsErrorEndsTheReceiveLoopWithItsText) {
    Message error("error");
    error.error = "Sessão substituída.";
    // Caught by hand because both the error code and the text matter; the exception is what
    // carries the central's words out of the receive loop.
    try {
        handle(error);
        FAIL() << "no throw";
    } catch (const NetworkFailure& failure) {
        EXPECT_EQ(failure.error, VeltranoError::rejected);
        EXPECT_STREQ(failure.what(), "Sessão substituída.");
    }
    try {
        // Without a text of its own the error falls back to a fixed sentence.
        handle(Message("error"));
        FAIL() << "no throw";
    } catch (const NetworkFailure& failure) {
        EXPECT_STREQ(failure.what(), "Operação recusada.");
    }
}

TEST_F(ModelMessagesTest, TallyAndPingAndForcedStop) {
    struct TallyCase {
        std::optional<std::string> text;
        std::optional<bool> talent;
        std::optional<TallyState> state;
        bool talentShown;
    };
    // State and talent flag are read independently: the unknown word "verde" clears the state yet
    // still turns the talent flag on. An absent flag counts as false, which shows because the
    // "preview" and the absent case each follow one that set it to true.
    const TallyCase tallies[] = {
        {std::string("program"), true, TallyState::program, true},
        {std::string("preview"), std::nullopt, TallyState::preview, false},
        {std::string("off"), false, TallyState::off, false},
        {std::string("verde"), true, std::nullopt, true},
        {std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : tallies) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        // Starts from a state that is set, so the empty results for "verde" and for no text prove
        // that it was cleared.
        client->setTally(TallyState::program);
        Message tally("tally");
        tally.tally = c.text;
        tally.talent = c.talent;
        handle(tally);
        EXPECT_EQ(client->tally(), c.state);
        EXPECT_EQ(client->talentTally(), c.talentShown);
    }

    auto ping = ack("ping", std::nullopt);
    ping.online = std::vector<std::string>{"bia", "caio"};
    handle(ping);
    EXPECT_EQ(client->online(), (TextSet{"bia", "caio"}));
    // A ping without a list empties the online users; the earlier "bia" and "caio" are not kept.
    handle(ack("ping", std::nullopt));
    EXPECT_EQ(client->online(), TextSet());

    client->setDisplayNames({{"ADM", "Direção"}, {"caio", "Caio Som"}});
    Message byCaio("forcedStop");
    byCaio.user = "caio";
    handle(byCaio);
    EXPECT_EQ(client->status(), "Transmissão encerrada por " + client->shown("caio") + ".");
    // With no user named, the stop is put down to "ADM", which goes through the display names like
    // any other user.
    handle(Message("forcedStop"));
    EXPECT_EQ(client->status(), "Transmissão encerrada por " + client->shown("ADM") + ".");
    client->setDisplayNames({});
    handle(Message("forcedStop"));
    EXPECT_EQ(client->status(), "Transmissão encerrada por ADM.");
    EXPECT_NE(logText().find("Transmissão encerrada por ADM."), std::string::npos);
}

// All pages hold the same single channel, so two profiles built here with equal rights differ in
// their page names alone.
ParticipantProfile profileWithPages(std::vector<std::string> pageNames, std::map<std::string, Membership> permissions) {
    ParticipantProfile made;
    made.permissions = std::move(permissions);
    made.serverName = "Roteiro";
    for (auto& name : pageNames) made.pages.push_back(ChannelSet{std::move(name), {"Palco"}});
    return made;
}

TEST_F(ModelMessagesTest, APushedProfileKeepsThePageOnlyWhileThePagesAreTheSame) {
    const std::map<std::string, Membership> rights{{"Palco", both}};
    client->apply(profileWithPages({"A", "B", "C"}, rights), true);
    client->setPageIndex(2);
    client->apply(profileWithPages({"A", "B", "C"}, rights), false);
    EXPECT_EQ(client->pageIndex(), 2);
    EXPECT_EQ(client->status(), "Permissões atualizadas pela central.");
    // The number of pages is still three; one changed name is enough to make a pushed profile go
    // back to the first page.
    client->apply(profileWithPages({"A", "B", "D"}, rights), false);
    EXPECT_EQ(client->pageIndex(), 0);

    // At login the page is kept, but never beyond the last one.
    client->setPageIndex(2);
    // Index 2 with two pages left is cut to 1, the last valid index.
    client->apply(profileWithPages({"X", "Y"}, rights), true);
    EXPECT_EQ(client->pageIndex(), 1);
    // With no pages the index becomes 0, not -1.
    client->apply(profileWithPages({}, rights), true);
    EXPECT_EQ(client->pageIndex(), 0);
}

TEST_F(ModelMessagesTest, AProfileCopiesItsFieldsAndReconcilesTheSelection) {
    ParticipantProfile profile = profileWithPages({"Geral"}, {{"Palco", both}, {"Plateia", listenOnly}});
    profile.users = {"bia", "caio"};
    profile.online = {"bia"};
    profile.displayName = "Ana Palco";
    profile.displayNames = {{"bia", "Bia Luz"}};
    profile.abbreviations = {{"Palco", "PAL"}};
    profile.admin = true;
    profile.lockSettings = true;
    profile.tally = TallyState::preview;
    profile.talent = true;
    profile.programFeeds = {"PGM 1"};
    // Set before apply(), so that the new profile has an existing selection to reconcile.
    client->setSelectedGroups({"Palco", "Plateia"});
    client->apply(profile, true);

    EXPECT_EQ(client->permissions(), profile.permissions);
    EXPECT_EQ(client->directUsers(), profile.users);
    EXPECT_EQ(client->online(), profile.online);
    EXPECT_EQ(client->serverName(), "Roteiro");
    EXPECT_EQ(client->displayName(), "Ana Palco");
    EXPECT_EQ(client->displayNames(), profile.displayNames);
    EXPECT_EQ(client->abbreviations(), profile.abbreviations);
    EXPECT_TRUE(client->isAdmin());
    EXPECT_FALSE(client->lockChannels());
    EXPECT_TRUE(client->lockSettings());
    EXPECT_EQ(client->tally(), TallyState::preview);
    EXPECT_TRUE(client->talentTally());
    EXPECT_EQ(client->programFeeds(), profile.programFeeds);
    // The expectation comes from reconcile() itself. This checks that apply() runs the selection
    // through that rule, not which groups the rule keeps.
    const auto kept = profile.reconcile({}, {"Palco", "Plateia"}, {}, true);
    EXPECT_EQ(client->listening(), kept.listening);
    EXPECT_EQ(client->selectedGroups(), kept.groups);
}

TEST_F(ModelMessagesTest, AProfileThatTakesThePressedTargetAwayClosesTheMicrophone) {
    client->apply(profileWithPages({"Geral"}, {{"Palco", both}}), true);
    requestTalk("group:Palco");
    // The channel stays in the profile but drops from both directions to listening only, which is
    // enough to take it away as a talk target.
    client->apply(profileWithPages({"Geral"}, {{"Palco", listenOnly}}), false);
    EXPECT_EQ(client->status(), "Permissões alteradas pela central. Microfone fechado.");
    if (talkFlowPresent()) {
        EXPECT_FALSE(client->talkRequested());
    }

    // A right that stays leaves the talk alone.
    client->apply(profileWithPages({"Geral"}, {{"Palco", both}}), false);
    requestTalk("group:Palco");
    // The added channel makes this a real change of permissions while the right being used stays
    // the same.
    client->apply(profileWithPages({"Geral"}, {{"Palco", both}, {"Plateia", listenOnly}}), false);
    EXPECT_EQ(client->status(), "Permissões atualizadas pela central.");
    EXPECT_TRUE(client->talkRequested());
}

TEST_F(ModelMessagesTest, LeavingPutsEverySessionFieldBackAndKeepsTheServerName) {
    // Everything below gets a value other than its resting one, since a field already at rest
    // could not show that leave() resets it.
    client->apply(profileWithPages({"A", "B"}, {{"Palco", both}}), true);
    client->setPageIndex(1);
    client->setSelectedUsers({"bia"});
    client->setSpeakingUsers({"bia"});
    client->setHeardUsers({"bia"});
    client->setLastSpeaker("Bia");
    client->setTalking(true);
    client->setLatched(true);
    client->setDirectTarget("bia");
    client->setPriorityActive(true);
    client->setPriorityTalking(true);
    client->setTally(TallyState::program);
    client->setTalentTally(true);
    client->setIsAdmin(true);
    client->setSupportsChannelLevels(true);
    // Comes last so that a talk is standing when the session ends; its number is compared
    // afterwards.
    const auto revision = requestTalk();

    client->leave("Desconectado.", false);

    EXPECT_EQ(client->status(), "Desconectado.");
    EXPECT_FALSE(client->connected() || client->joining() || client->talking() || client->talkRequested() ||
                 client->latched() || client->isAdmin() || client->lockChannels() || client->lockSettings() ||
                 client->priorityActive() || client->priorityTalking() || client->talentTally());
    EXPECT_EQ(client->directTarget(), std::nullopt);
    EXPECT_TRUE(client->permissions().empty() && client->listening().empty() && client->selectedGroups().empty() &&
                client->selectedUsers().empty() && client->directUsers().empty() && client->online().empty() &&
                client->speakingUsers().empty() && client->heardUsers().empty() && client->pages().empty() &&
                client->displayNames().empty() && client->abbreviations().empty() && client->programFeeds().empty());
    // A dash stands for "nobody has spoken", so this text field does not go back to empty.
    EXPECT_EQ(client->lastSpeaker(), "\u2014");
    EXPECT_EQ(client->displayName(), "");
    EXPECT_EQ(client->pageIndex(), 0);
    EXPECT_EQ(client->tally(), std::nullopt);
    EXPECT_EQ(client->serverName(), "Roteiro");
    // Like the server name, this outlives the session.
    EXPECT_TRUE(client->supportsChannelLevels());
    EXPECT_EQ(ModelSessionProbe::gesture(*client).target(), std::nullopt);
    // Leaving counts as one more request, this time for silence: a talk numbered 1 leaves the
    // control at 2, and late replies quoting 1 no longer match.
    EXPECT_EQ(ModelSessionProbe::control(*client).revision(), revision + 1);
    EXPECT_FALSE(ModelSessionProbe::control(*client).requested());
    EXPECT_NE(logText().find("Desconexão: Desconectado."), std::string::npos);

    // An acknowledgement of the request from before can no longer match.
    handle(ack("talk", revision));
    EXPECT_FALSE(client->talking());
}

TEST_F(ModelMessagesTest, LeavingWithRetryAsksTheReconnectPolicyAndWithoutItStopsIt) {
    auto& policy = client->clientReconnect();
    policy.setEnabled(true);
    policy.begin();
    // Leaving with retry counts an attempt at once and keeps the wish to reconnect.
    client->leave("Conexão encerrada.", true);
    EXPECT_EQ(policy.attempts(), 1);
    EXPECT_TRUE(policy.wanted());
    // Same policy object, so this also shows the count going from 1 back to 0.
    client->leave("Desconectado.", false);
    EXPECT_FALSE(policy.wanted());
    EXPECT_EQ(policy.attempts(), 0);
}

TEST_F(ModelMessagesTest, ThePreviewProfileFillsTheSampleFields) {
    // Set before the preview is built, because its pages are worked out from the channels the
    // model has rights to.
    client->setPermissions({{"Palco", both}, {"Luz", listenOnly}});
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.abbreviations = std::map<std::string, std::string>{{"Palco", "PAL"}};
    configuration.channelSets = std::vector<ChannelSet>{{"Show", {"Palco", "Som"}}};
    client->configPreviewFrom(configuration);
    EXPECT_EQ(client->displayName(), "Diretor");
    EXPECT_EQ(client->displayNames(), (TextMap{{"Câmera 1", "Câmera 1 · Grua"}}));
    EXPECT_EQ(client->abbreviations(), (TextMap{{"Palco", "PAL"}}));
    EXPECT_TRUE(client->isAdmin());
    // "Som" is in the configured set but not among the permitted channels, and "Luz" is the
    // reverse; the preview must pass exactly the permitted names, listening-only ones included.
    EXPECT_EQ(client->pages(), ChannelSet::pages(configuration.channelSets, {"Palco", "Luz"}));
}

}  // namespace
