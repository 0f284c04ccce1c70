/*
 * Drives a ParticipantConsole through the VeltranoModel it was built on: a test sets model values,
 * calls settle(), then reads what the console's widgets show. A few tests go the other way, typing
 * into fields or signing in and reading the model afterwards. The fixture gives each test its own
 * model and console, but the table tests run all their rows on one console, so a row also checks
 * the change from the row before it. The TalkRulesTest cases need no window: they call static
 * functions of TalkButton and TalkControls with plain flags.
 */
#include "WidgetTesting.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "Patience.h"
#include "style/BrandMark.h"
#include "style/Palette.h"
#include "ui/ConnectionBar.h"
#include "ui/LoginPanel.h"
#include "ui/PanelOverlay.h"
#include "ui/ParticipantConsole.h"
#include "ui/TalkButton.h"
#include "ui/TalkControls.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// Builds the one invitation the tests share and varies two things in it. passwordLogin has three
// states, and unset is tested apart from false; the relay is an empty RelayInvitation, so it is
// its presence that counts.
Invitation invitation(std::optional<bool> passwordLogin = std::nullopt, bool relay = false) {
    Invitation made("10.0.0.5", 49640, "ana", "", std::nullopt);
    made.passwordLogin = passwordLogin;
    if (relay) made.relay = RelayInvitation{};
    return made;
}

class ParticipantConsoleTest : public ViewTest {
protected:
    // The model is declared before the console, which is built from a reference to it; members are
    // destroyed in reverse order, so the model also outlives the console.
    std::unique_ptr<VeltranoModel> shared = model(AppRole::client);
    ParticipantConsole console{*shared, standardParts()};

    void SetUp() override {
        // The window has to be shown, because isVisible() is false for any widget whose window is
        // not on screen, whatever its own state. Checks that use isHidden() ask only about the
        // widget's own flag.
        console.resize(1000, 900);
        console.show();
        settle();
    }
};

// One row per session state, run in sequence on the same console. Going from the relay row to
// "joining", for instance, also proves that an existing login panel is taken down.
TEST_F(ParticipantConsoleTest, BlocksAndButtonsPerSessionState) {
    struct Case {
        const char* name;
        std::optional<Invitation> invitation;
        bool joining;
        bool connected;
        bool signIn;
        bool importEnabled;
        const char* userText;
        // Whether the host and port fields show: they do with an invitation, but not when it is
        // marked for password login.
        bool fields;
        // An address can be edited only while signed out and without a relay. The value is not
        // looked at in rows where fields is false.
        bool fieldsEnabled;
        bool disconnect;
        bool reconnect;
        bool panel;
    };
    const Case cases[] = {
        {"signed out, no invitation", std::nullopt, false, false, true, true, "Ou use seu arquivo de convite", false, false, false, false, false},
        {"signed out, invitation", invitation(), false, false, true, true, "ana", true, true, false, true, false},
        {"signed out, invitation without password login", invitation(false), false, false, true, true, "ana", true, true, false, true, false},
        {"signed out, password login", invitation(true), false, false, true, true, "ana", false, false, false, true, false},
        {"signed out, relay invitation", invitation(std::nullopt, true), false, false, true, true, "ana", true, false, false, true, false},
        {"joining", invitation(), true, false, false, false, "ana", true, false, true, false, false},
        {"connected", invitation(), false, true, false, false, "ana", true, false, true, false, true},
        {"connected by password", invitation(true), false, true, false, false, "ana", false, false, true, false, true},
    };
    for (const auto& c : cases) {
        shared->setInvitation(c.invitation);
        // The host is a model value of its own, set beside the invitation; the row without an
        // invitation empties it, so no address is left from an earlier row.
        shared->setHost(c.invitation ? c.invitation->host : "");
        shared->setJoining(c.joining);
        shared->setConnected(c.connected);
        settle();
        ConnectionBar& bar = console.connectionBar();
        EXPECT_EQ(console.signInBlock().isVisible(), c.signIn) << c.name;
        // The panel has to be gone, not just hidden, whenever the sign-in block is not shown:
        // loginPanel() is expected to return null then.
        EXPECT_EQ(console.loginPanel() != nullptr, c.signIn) << c.name;
        EXPECT_EQ(bar.importButton().isEnabled(), c.importEnabled) << c.name;
        EXPECT_EQ(bar.userText().text().toStdString(), c.userText) << c.name;
        EXPECT_EQ(bar.hostField().isVisible(), c.fields) << c.name;
        EXPECT_EQ(bar.portField().isVisible(), c.fields) << c.name;
        // Enabled state and text are checked only for fields on screen, so these rows make no
        // promise about hidden ones.
        if (c.fields) {
            EXPECT_EQ(bar.hostField().isEnabled(), c.fieldsEnabled) << c.name;
            EXPECT_EQ(bar.portField().isEnabled(), c.fieldsEnabled) << c.name;
            EXPECT_EQ(bar.hostField().text().toStdString(), "10.0.0.5") << c.name;
        }
        EXPECT_EQ(bar.disconnectButton().isVisible(), c.disconnect) << c.name;
        EXPECT_EQ(bar.reconnectButton().isVisible(), c.reconnect) << c.name;
        EXPECT_EQ(console.consolePanel().isVisible(), c.panel) << c.name;
    }
}

TEST_F(ParticipantConsoleTest, TheSignInBlockSaysWhyTheLastSessionEnded) {
    EXPECT_TRUE(console.sessionEndReason().isHidden());
    // The reason and the status are set to different texts, so the check below fails if the block
    // shows the status line instead of the reason.
    shared->setSessionEndReason("Conexão encerrada.");
    shared->setStatus("Conexão perdida. Nova tentativa em 2 s…");
    settle();
    ASSERT_TRUE(console.sessionEndReason().isVisible());
    EXPECT_EQ(console.sessionEndReason().text().toStdString(), "Conexão encerrada.");
    // Above the form, where it is seen without scrolling.
    EXPECT_LT(console.sessionEndReason().mapTo(&console, QPoint()).y(), console.loginPanel()->mapTo(&console, QPoint()).y());
    // An empty reason hides the label again, so no blank line stays above the form.
    shared->setSessionEndReason("");
    settle();
    EXPECT_TRUE(console.sessionEndReason().isHidden());
}

// The form that comes back after a refused sign-in says why, by "Entrar"; a refusal left over from
// an earlier password sign-in is not shown once an invitation file is in use.
TEST_F(ParticipantConsoleTest, TheFormThatComesBackAfterARefusedSignInSaysWhy) {
    // Both rows use the same refusal, so the kind of invitation alone decides whether it is shown.
    const std::string refused =
        "Não foi possível entrar. Confira usuário, senha e se a central está disponível. Senha incorreta.";
    struct Case {
        const char* name;
        std::optional<bool> passwordLogin;
        std::string shown;
    };
    const Case cases[] = {
        {"password login", true, refused},
        {"invitation file", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shared->setInvitation(invitation(c.passwordLogin));
        shared->setJoining(true);
        settle();
        // In the second row the refusal from the first is still in the model, yet the form goes
        // away: an invitation without password login does not keep its form up through a join.
        // This also makes sure the form examined below is a new one.
        ASSERT_EQ(console.loginPanel(), nullptr);
        // The failure is stored before joining ends and both come before one settle(), so the form
        // is examined with the refusal already in the model.
        shared->setSignInFailure(refused);
        shared->setJoining(false);
        settle();
        ASSERT_NE(console.loginPanel(), nullptr);
        EXPECT_EQ(console.loginPanel()->error(), c.shown);
        // error() is what the panel reports and the label is what the operator sees; both are
        // checked, and with no text the label must not be visible.
        auto* shownText = console.loginPanel()->findChild<QLabel*>("loginError");
        ASSERT_NE(shownText, nullptr);
        EXPECT_EQ(shownText->isVisible(), !c.shown.empty());
    }
}

// While the reconnect policy tries a refused sign-in again, its form stays where it is, with what
// was typed, and shows a new failure as it comes; the operator's own sign-in takes the form away.
TEST_F(ParticipantConsoleTest, AFormKeptUpThroughTheRetriesOfARefusedSignIn) {
    const std::string prefix = "Não foi possível entrar. Confira usuário, senha e se a central está disponível. ";
    shared->setInvitation(invitation(true));
    shared->setSignInFailure(prefix + "A central recusou o usuário ou a senha.");
    settle();
    // A QPointer turns null when the panel is deleted. With a plain pointer, a new panel at the
    // same address could pass for the old one in the comparisons below.
    QPointer<LoginPanel> form = console.loginPanel();
    ASSERT_NE(form, nullptr);
    auto* user = form->findChild<QLineEdit*>("loginUser");
    ASSERT_NE(user, nullptr);
    // Typed text differs from the invitation's "ana", so a form that was rebuilt or filled in
    // again from the invitation would show up as a changed field.
    user->setText(QStringLiteral("ana.souza"));

    shared->setJoining(true);  // the policy's retry
    settle();
    ASSERT_EQ(console.loginPanel(), form.data());
    EXPECT_TRUE(console.signInBlock().isVisible());
    EXPECT_EQ(user->text(), QStringLiteral("ana.souza"));
    // The new failure has to reach the form already on screen: same panel, other text.
    shared->setSignInFailure(prefix + "A central não respondeu.");
    shared->setJoining(false);
    settle();
    ASSERT_EQ(console.loginPanel(), form.data());
    EXPECT_EQ(form->error(), prefix + "A central não respondeu.");

    // Joining is set to true here just as in the retry above, with the same invitation. The
    // emptied failure is the only difference, and it makes the block go away where the retry kept
    // it.
    shared->setSignInFailure("");  // the operator signs in again
    shared->setJoining(true);
    settle();
    EXPECT_FALSE(console.signInBlock().isVisible());
}

TEST_F(ParticipantConsoleTest, TheSignInTitleAndTaglineSitTogetherBesideTheMark) {
    QLabel* title = nullptr;
    QLabel* tagline = nullptr;
    // The labels are found by their text, so a change of wording in the console has to be made
    // here too, or the assertion after the loop fails.
    for (QLabel* label : console.findChildren<QLabel*>()) {
        if (label->text() == "TOLV VELTRANO") title = label;
        if (label->text() == "Sua equipe, na mesma conversa.") tagline = label;
    }
    ASSERT_TRUE(title && tagline);
    // Where each line of text is drawn: a label centres its text in whatever height it is given.
    const auto textTop = [&](const QLabel& label) {
        // Takes half of the spare height as the space above the text. A label 40 high at y 100
        // with a 20 high font gives 100 + (40 - 20) / 2 = 110.
        return label.mapTo(&console, QPoint(0, 0)).y() + (label.height() - label.fontMetrics().height()) / 2;
    };
    const int titleBottom = textTop(*title) + title->fontMetrics().height();
    const int gap = textTop(*tagline) - titleBottom;
    // A negative gap would mean that the two lines overlap; more than 10 pixels would leave them
    // standing apart.
    EXPECT_GE(gap, 0);
    EXPECT_LE(gap, 10);
    // Together they are centred on the mark's height.
    const QWidget* mark = title->parentWidget()->findChild<BrandMark*>();
    ASSERT_NE(mark, nullptr);
    const int markCentre = mark->mapTo(&console, QPoint(0, mark->height() / 2)).y();
    // Compares the middle between the title's top and the tagline's bottom with the middle of the
    // mark. The 3 pixels of tolerance leave room for rounding in the integer divisions.
    EXPECT_NEAR((textTop(*title) + textTop(*tagline) + tagline->fontMetrics().height()) / 2, markCentre, 3);
}

TEST_F(ParticipantConsoleTest, TypedAddressGoesToTheModelWithoutMovingTheCursor) {
    shared->setInvitation(invitation());
    shared->setHost("10.0.0.5");
    settle();
    QLineEdit& host = console.connectionBar().hostField();
    host.setFocus();
    host.setCursorPosition(3);
    QTest::keyClicks(&host, "1");
    settle();
    EXPECT_EQ(shared->host(), "10.10.0.5");
    EXPECT_EQ(host.cursorPosition(), 4);
    // A redraw for another reason leaves the field as the operator has it.
    shared->setStatus("Conectando…");
    settle();
    EXPECT_EQ(host.cursorPosition(), 4);
    EXPECT_TRUE(host.hasFocus());

    // The digit lands behind "49640" and the model takes the result as text, without a settle() in
    // between. 496401 is more than a port number can hold, so the model keeps what was typed even
    // when it is not a valid port.
    QTest::keyClicks(&console.connectionBar().portField(), "1");
    EXPECT_EQ(shared->connectionPort(), "496401");
}

TEST_F(ParticipantConsoleTest, SigningInStoresTheInvitationAndAddress) {
    LoginPanel* panel = console.loginPanel();
    ASSERT_NE(panel, nullptr);
    // What the sign-in returns has port 50000, which is not typed anywhere below, so finding it in
    // the model proves that the address came from the returned invitation.
    Invitation made = invitation(true);
    made.host = "central.local";
    made.port = 50000;
    // Stands in for the real request with a future that already holds its result, so the test
    // needs no server. The promise may end with the lambda, since the value lives on in the state
    // shared with the future.
    panel->makeInvitation = [made](std::string, std::string, std::string, std::uint16_t, bool) {
        std::promise<Invitation> promise;
        promise.set_value(made);
        return promise.get_future();
    };
    panel->findChild<QLineEdit*>("loginUser")->setText("ana");
    // setText() does not emit textEdited, but a typed key does, so the space makes the field count
    // as edited by hand. The replaced makeInvitation ignores its arguments, so the extra space
    // does not change the result.
    QTest::keyClicks(panel->findChild<QLineEdit*>("loginUser"), " ");
    QTest::keyClicks(panel->findChild<QLineEdit*>("localHost"), "central.local");
    QTest::keyClicks(panel->findChild<QLineEdit*>("loginPassword"), "segredo");
    panel->connectNow();
    // The result may reach the model after connectNow() has returned, so the test waits for it, up
    // to patienceMs. It has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shared->invitation().has_value(); }, patienceMs));
    EXPECT_EQ(*shared->invitation(), made);
    EXPECT_EQ(shared->host(), "central.local");
    EXPECT_EQ(shared->connectionPort(), "50000");
}

TEST_F(ParticipantConsoleTest, TheLoginPanelSurvivesRedrawsWhileSignedOut) {
    LoginPanel* panel = console.loginPanel();
    ASSERT_NE(panel, nullptr);
    auto* user = panel->findChild<QLineEdit*>("loginUser");
    user->setFocus();
    QTest::keyClicks(user, "bia");
    shared->setStatus("Convite de bia carregado.");
    // The invitation names "ana" while the field holds "bia": a redraw must neither replace the
    // panel nor overwrite what is being typed, and must leave the focus where it is.
    shared->setInvitation(invitation());
    settle();
    EXPECT_EQ(console.loginPanel(), panel);
    EXPECT_EQ(user->text().toStdString(), "bia");
    EXPECT_TRUE(user->hasFocus());
    EXPECT_EQ(console.statusText().text().toStdString(), "Convite de bia carregado.");
}

TEST_F(ParticipantConsoleTest, PageHeaderCounterAndChannelArea) {
    shared->setConnected(true);
    shared->setPermissions({{"Palco", Membership{true, true}}});
    // With a single page there is nowhere to turn to, so both arrows are disabled and the counter
    // is hidden.
    shared->setPages({ChannelSet{"Estúdio", {"Palco"}}});
    settle();
    EXPECT_FALSE(console.previousPage().isEnabled());
    EXPECT_FALSE(console.nextPage().isEnabled());
    EXPECT_TRUE(console.pageCounter().isHidden());
    EXPECT_FALSE(console.channelGrid().isHidden());
    EXPECT_TRUE(console.emptyChannels().isHidden());

    shared->setPages({ChannelSet{"A", {"Palco"}}, ChannelSet{"B", {}}, ChannelSet{"C", {}}});
    // The index counts from zero and the counter from one, so index 1 of three pages reads "2/3".
    // It is the middle page, which is why both arrows are enabled.
    shared->setPageIndex(1);
    settle();
    EXPECT_TRUE(console.previousPage().isEnabled());
    EXPECT_TRUE(console.nextPage().isEnabled());
    EXPECT_FALSE(console.pageCounter().isHidden());
    EXPECT_EQ(console.pageCounter().text().toStdString(), "2/3");

    // No channel at all: the antenna and its line, even with pages.
    shared->setPermissions({});
    // The three pages are still set; only the permissions are gone, and that is enough to swap the
    // grid for the empty notice.
    settle();
    EXPECT_FALSE(console.emptyChannels().isHidden());
    EXPECT_TRUE(console.channelGrid().isHidden());
}

TEST_F(ParticipantConsoleTest, AdministratorRowLockAndName) {
    shared->setConnected(true);
    settle();
    EXPECT_TRUE(console.adminRow().isHidden());
    EXPECT_TRUE(console.lockLabel().isHidden());
    // Both flags are set at once, so this shows that the row and the lock label appear, not which
    // flag each of them follows.
    shared->setIsAdmin(true);
    shared->setLockChannels(true);
    settle();
    EXPECT_FALSE(console.adminRow().isHidden());
    EXPECT_FALSE(console.lockLabel().isHidden());

    struct Case {
        std::string displayName;
        std::optional<Invitation> invitation;
        std::string shown;
    };
    // The name falls back in steps: the display name if there is one, then the user of the
    // invitation, then a fixed word when there is neither.
    const Case cases[] = {
        {"Diretor", invitation(), "Diretor"},
        {"", invitation(), "ana"},
        {"", std::nullopt, "Participante"},
    };
    for (const auto& c : cases) {
        shared->setDisplayName(c.displayName);
        shared->setInvitation(c.invitation);
        settle();
        EXPECT_EQ(console.participantName().text().toStdString(), c.shown);
    }
}

TEST_F(ParticipantConsoleTest, StatusLineAndTalkingDot) {
    shared->setStatus("Desconectado.");
    settle();
    EXPECT_EQ(console.statusText().text().toStdString(), "Desconectado.");
    EXPECT_EQ(console.statusDot().color(), colors::gray());
    // Talking is set without a connection, so in this test the flag alone changes the dot's colour
    // and the button's look.
    shared->setTalking(true);
    settle();
    EXPECT_EQ(console.statusDot().color(), colors::talkColor());
    EXPECT_TRUE(console.talkButton().showsTalking());
}

TEST(TalkRulesTest, TheTalkButtonTakesAPressOnlyWithSomethingToReach) {
    struct Case {
        bool connected, selection, priority, enabled;
    };
    // A press needs a connection and a selection, and an active priority call blocks it even with
    // both. The first row is the only one that passes.
    const Case cases[] = {
        {true, true, false, true},   {false, true, false, false}, {true, false, false, false},
        {true, true, true, false},   {false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TalkButton::pressEnabled(c.connected, c.selection, c.priority), c.enabled)
            << c.connected << c.selection << c.priority;
    }
}

TEST(TalkRulesTest, AReleaseEndsOnlyItsOwnUnlatchedTalk) {
    struct Case {
        std::optional<std::string> source;
        bool latched;
        bool ends;
    };
    // A talk ends only if its source matches the releasing control as a whole string and it is not
    // latched. "mouse:group:Palco" begins with "mouse:" as well, yet releasing "mouse:ptt" must
    // not end it.
    const Case cases[] = {
        {"mouse:ptt", false, true},        {"mouse:ptt", true, false},  {"mouse:group:Palco", false, false},
        {"key:65", false, false},          {"remote:ptt", false, false}, {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TalkButton::releaseEndsTalk(c.source, c.latched, "mouse:ptt"), c.ends) << c.source.value_or("none");
    }
}

TEST(TalkRulesTest, KeepOpenIsEnabledWithSomethingToOpenOrToClose) {
    struct Case {
        bool connected, selection, latched, direct, enabled;
    };
    // The button needs a connection, no direct talk, and either a selection to open or a latched
    // microphone to close. The third row has no selection but is latched, so it is enabled.
    const Case cases[] = {
        {true, true, false, false, true},  {true, false, false, false, false}, {true, false, true, false, true},
        {false, true, true, false, false}, {true, true, false, true, false},   {true, true, true, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TalkControls::keepOpenEnabled(c.connected, c.selection, c.latched, c.direct), c.enabled)
            << c.connected << c.selection << c.latched << c.direct;
    }
}

TEST_F(ParticipantConsoleTest, KeepOpenAndEndTalkFollowTheTalkState) {
    shared->setConnected(true);
    settle();
    TalkControls& controls = console.talkControls();
    EXPECT_EQ(controls.keepOpenButton().text().toStdString(), "Manter aberto");
    EXPECT_TRUE(controls.endTalkButton().isHidden());

    // Latched with nothing selected: the button closes the microphone, so it stays enabled.
    shared->setLatched(true);
    shared->setTalkRequested(true);
    settle();
    EXPECT_EQ(controls.keepOpenButton().text().toStdString(), "Fechar microfone");
    EXPECT_TRUE(controls.keepOpenButton().isEnabled());
    EXPECT_FALSE(controls.endTalkButton().isHidden());

    // The microphone is still latched here, but a direct talk takes precedence and disables the
    // button that was enabled a moment ago.
    shared->setDirectTarget("bia");
    settle();
    EXPECT_FALSE(controls.keepOpenButton().isEnabled());
    EXPECT_EQ(controls.targetText().palette().color(QPalette::WindowText), colors::talkColor());
}

TEST_F(ParticipantConsoleTest, TallyAndPriorityFrames) {
    shared->setConnected(true);
    using F = PanelOverlay::Frame;
    struct Case {
        std::optional<TallyState> tally;
        bool priority;
        F frame;
        const char* badge;
    };
    // A priority call wins over the tally: program with priority gives the priority frame, not the
    // one for program. No tally and a tally that is off look the same, with no frame and an empty
    // badge.
    const Case cases[] = {
        {std::nullopt, false, F::none, ""},
        {TallyState::off, false, F::none, ""},
        {TallyState::preview, false, F::preview, "PREVIEW"},
        {TallyState::program, false, F::program, "● NO AR"},
        {TallyState::program, true, F::priority, "CHAMADA PRIORITÁRIA · Diretor"},
        {std::nullopt, true, F::priority, "CHAMADA PRIORITÁRIA · Diretor"},
    };
    // The priority badge ends with the last speaker's name, so it is set before the rows run.
    shared->setLastSpeaker("Diretor");
    for (const auto& c : cases) {
        shared->setTally(c.tally);
        shared->setPriorityActive(c.priority);
        settle();
        EXPECT_EQ(console.overlay().frame(), c.frame) << c.badge;
        EXPECT_EQ(console.overlay().badgeText().toStdString(), c.badge);
        // Checked with every frame: the overlay must let mouse events through, or the controls
        // under it could not be clicked while it is shown.
        EXPECT_TRUE(console.overlay().testAttribute(Qt::WA_TransparentForMouseEvents));
    }
}

}  // namespace
