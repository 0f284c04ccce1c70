/*
 * Drives a LoginPanel as an operator would, by typing into its fields and clicking its buttons,
 * with the network side replaced by the test. A click on "Entrar" that the panel accepts calls
 * makeInvitation, which the fixture implements by recording the request and returning a future.
 * The test then settles that future with an invitation or an exception, and the panel reacts once
 * the event loop runs, so results are waited for. Successful invitations end up in `connected`.
 * Panels built one after another share one settings store, which is how a restart of the
 * application is played.
 */
#include "WidgetTesting.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <future>

#include "Patience.h"
#include "protocol/VeltranoError.h"
#include "ui/LoginPanel.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// What the panel asked for, and the answer it will get when the test gives one.
struct Request {
    std::string user;
    std::string password;
    std::string host;
    std::uint16_t port = 0;
    bool internet = false;
};

// The panel works on the store and its callbacks capture the fixture, so it is declared last:
// members are destroyed in reverse order, and the panel goes before anything it uses.
class LoginPanelTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QSettings store{folder.filePath("settings.conf"), QSettings::IniFormat};
    std::vector<Invitation> connected;
    // Grows over the whole test and is not emptied by make(), so a test that builds several panels
    // compares against an earlier size.
    std::vector<Request> requests;
    // The promise behind the latest request; null until a first sign-in is asked for, and replaced
    // by the next one. Settle it at most once per request, as a second set_value throws.
    std::shared_ptr<std::promise<Invitation>> answer;
    std::unique_ptr<LoginPanel> panel;

    void SetUp() override { make(); }

    // Stands for a start of the application: a new panel on the same store. It is constructed
    // before the assignment destroys the old one, and references taken from the old panel's
    // widgets dangle afterwards.
    void make() {
        panel = std::make_unique<LoginPanel>(store, [this](const Invitation& invitation) { connected.push_back(invitation); });
        panel->makeInvitation = [this](std::string user, std::string password, std::string host, std::uint16_t port,
                                       bool internet) {
            requests.push_back({user, password, host, port, internet});
            // The future is left unsettled, which keeps the panel busy until the test answers or
            // cancels.
            answer = std::make_shared<std::promise<Invitation>>();
            return answer->get_future();
        };
        panel->show();
        settle();
    }

    // The name must belong to a child of the current panel, since the result of the search is
    // dereferenced unchecked.
    QLineEdit& field(const char* name) { return *panel->findChild<QLineEdit*>(name); }
    QPushButton& button(const char* name) { return *panel->findChild<QPushButton*>(name); }
    // A hidden label reads as no error, whatever text it still holds. isHidden() asks about the
    // label itself, not about whether its parents are on screen.
    std::string errorShown() {
        auto* label = panel->findChild<QLabel*>("loginError");
        return label->isHidden() ? std::string() : label->text().toStdString();
    }
    // keyClicks inserts at the cursor, so the old text is cleared first. The new text arrives as
    // key events, as from an operator, which matters where the panel tells typed addresses from
    // chosen ones; an empty text only clears.
    void type(const char* name, const QString& text) {
        field(name).clear();
        QTest::keyClicks(&field(name), text);
    }
    void fill(const QString& host, const QString& port) {
        type("loginUser", "ana");
        type("loginPassword", "senha secreta");
        type("localHost", host);
        type("localPort", port);
    }
};

// One leading plus sign is accepted, blanks are not trimmed, and the value must lie in 1 to 65535.
// "65536" would wrap to 0 in 16 bits and "99999999999" does not fit in 32, so both must be refused
// before any narrowing.
TEST(LoginPanelPortTest, PortTextAsTheFormAcceptsIt) {
    const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
        {"443", 443},        {"+443", 443},        {"1", 1},          {"65535", 65535},   {"0", std::nullopt},
        {"65536", std::nullopt}, {" 443", std::nullopt}, {"443 ", std::nullopt}, {"abc", std::nullopt},
        {"", std::nullopt},  {"+", std::nullopt},  {"-1", std::nullopt}, {"4a3", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(LoginPanel::portFrom(text), port) << "'" << text << "'";
}

TEST_F(LoginPanelTest, AnUnusableAddressOpensTheSettingsWithTheMessage) {
    for (const QString& port : {QStringLiteral("0"), QStringLiteral("65536"), QStringLiteral(" 443"), QStringLiteral("abc")}) {
        // A fresh panel starts with the settings folded, so each port has to open them by itself.
        make();
        fill("10.0.0.5", port);
        EXPECT_FALSE(panel->settingsExpanded());
        button("loginEnter").click();
        EXPECT_TRUE(panel->settingsExpanded()) << port.toStdString();
        EXPECT_EQ(errorShown(), LoginPanel::addressMessage) << port.toStdString();
        EXPECT_TRUE(requests.empty());
        // The typed values stay.
        EXPECT_EQ(field("localPort").text(), port);
    }
    make();
    // The port is valid here, so the refusal comes from the host alone, which is empty once
    // trimmed.
    fill("   ", "49640");
    button("loginEnter").click();
    EXPECT_EQ(errorShown(), LoginPanel::addressMessage);
    EXPECT_TRUE(requests.empty());
}

TEST_F(LoginPanelTest, SignsInWithTheTrimmedHostAndHandsTheInvitationOver) {
    fill(" 10.0.0.5 ", "+443");
    button("loginEnter").click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].host, "10.0.0.5");
    EXPECT_EQ(requests[0].port, 443);
    EXPECT_EQ(requests[0].user, "ana");
    EXPECT_EQ(requests[0].password, "senha secreta");
    EXPECT_FALSE(requests[0].internet);
    EXPECT_TRUE(panel->busy());
    EXPECT_FALSE(button("loginCancel").isHidden());
    EXPECT_TRUE(button("loginEnter").isHidden());

    // Its port differs from the 443 of the form, so the comparison below also shows that the
    // invitation is handed over as made, not rebuilt from the fields.
    Invitation made("10.0.0.5", 49640, "ana", "a2V5", std::nullopt);
    made.passwordLogin = true;
    answer->set_value(made);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connected.empty(); }, patienceMs));
    EXPECT_EQ(connected, std::vector<Invitation>{made});
    EXPECT_FALSE(panel->busy());
    EXPECT_TRUE(field("loginPassword").text().isEmpty());
    EXPECT_EQ(field("loginUser").text(), "ana");
    // Trimming applies to the request, not to the form: field and store keep the text exactly as
    // typed.
    EXPECT_EQ(field("localHost").text(), " 10.0.0.5 ");

    // Everything but the password is kept for the next start.
    store.sync();
    EXPECT_EQ(store.value(LoginPanel::userKey).toString(), "ana");
    EXPECT_EQ(store.value(LoginPanel::localHostKey).toString(), " 10.0.0.5 ");
    EXPECT_EQ(store.value(LoginPanel::localPortKey).toString(), "+443");
    for (const auto& key : store.allKeys()) EXPECT_NE(store.value(key).toString(), "senha secreta");
}

TEST_F(LoginPanelTest, AFailedSignInShowsWhy) {
    fill("10.0.0.5", "49640");
    button("loginEnter").click();
    // The exception travels through the future; the panel puts its own prefix before the message.
    // The password stays in the field, unlike after a success, so the operator can try again.
    answer->set_exception(std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, "Usuário ou senha inválidos.")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->busy(); }, patienceMs));
    EXPECT_EQ(errorShown(), std::string(LoginPanel::failurePrefix) + "Usuário ou senha inválidos.");
    EXPECT_TRUE(connected.empty());
    EXPECT_EQ(field("loginPassword").text(), "senha secreta");
}

TEST_F(LoginPanelTest, CancelDropsTheSignInAndItsLateResult) {
    fill("10.0.0.5", "49640");
    button("loginEnter").click();
    ASSERT_TRUE(panel->busy());
    button("loginCancel").click();
    EXPECT_FALSE(panel->busy());
    EXPECT_EQ(errorShown(), "");
    EXPECT_FALSE(button("loginEnter").isHidden());
    // The promise can still be settled after the cancel, as when a server answers late.
    answer->set_value(Invitation("10.0.0.5", 49640, "ana", "", std::nullopt));
    // Nothing is expected to happen, so there is no condition to wait for; the fixed time lets the
    // event loop deliver a late result if the panel still listened.
    QTest::qWait(200);
    EXPECT_TRUE(connected.empty());
    // Usable at once.
    button("loginEnter").click();
    EXPECT_EQ(requests.size(), 2u);
}

TEST_F(LoginPanelTest, NothingHappensWithoutAPassword) {
    type("loginUser", "ana");
    type("localHost", "10.0.0.5");
    EXPECT_FALSE(button("loginEnter").isEnabled());
    // Return in the password field is another way to sign in and must be refused like the disabled
    // button, without a message.
    QTest::keyClick(&field("loginPassword"), Qt::Key_Return);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(errorShown(), "");
    // A user of blanks only leaves "Entrar" disabled too.
    type("loginUser", "  ");
    type("loginPassword", "x");
    EXPECT_FALSE(button("loginEnter").isEnabled());
    type("loginUser", "ana");
    // User and password decide whether the button is enabled; no port has been typed here. The
    // address is checked on the click.
    EXPECT_TRUE(button("loginEnter").isEnabled());
}

TEST_F(LoginPanelTest, InternetModeAsksForTheRelayAddressAndClearsTheMessage) {
    fill("", "49640");
    button("loginEnter").click();
    ASSERT_EQ(errorShown(), LoginPanel::addressMessage);
    // The error had opened the settings. They are folded again so that the switch to internet
    // mode, with no address configured yet, is what reopens them.
    button("connectionSettings").click();
    ASSERT_FALSE(panel->settingsExpanded());

    button("modeInternet").click();
    EXPECT_EQ(panel->mode(), "internet");
    EXPECT_EQ(errorShown(), "");
    EXPECT_TRUE(panel->settingsExpanded());
    EXPECT_EQ(panel->findChild<QLabel*>("loginStatus")->text().toStdString(),
              "Configure o endereço da sua empresa para começar.");
    type("internetHost", "ponte.exemplo.com");
    EXPECT_EQ(panel->findChild<QLabel*>("loginStatus")->text().toStdString(), "Servidor: ponte.exemplo.com");
    type("loginPassword", "senha secreta");
    button("loginEnter").click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].internet);
    EXPECT_EQ(requests[0].host, "ponte.exemplo.com");
    // No internet port was typed: 443 is the panel's default, and the local field's 49640 does not
    // carry over.
    EXPECT_EQ(requests[0].port, 443);

    // The mode is remembered: a new panel opens in it.
    answer->set_value(Invitation());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connected.empty(); }, patienceMs));
    make();
    EXPECT_EQ(panel->mode(), "internet");
}

TEST_F(LoginPanelTest, OneDiscoveredCentralIsChosenTwoAreLeftToTheOperator) {
    const LocalCentrals::Entry first{"local.Estúdio A", "Estúdio A", "a.local", 49640};
    const LocalCentrals::Entry second{"local.Estúdio B", "Estúdio B", "b.local", 50000};
    auto* picker = panel->findChild<QComboBox*>("centralPicker");
    EXPECT_TRUE(picker->isHidden());
    EXPECT_EQ(panel->findChild<QLabel*>("loginStatus")->text().toStdString(),
              "Procurando centrais na rede… Você também pode informar o endereço em Configurações.");

    panel->entriesPublished({first});
    EXPECT_FALSE(picker->isHidden());
    EXPECT_EQ(panel->selected(), first.id);
    EXPECT_EQ(field("localHost").text(), "a.local");
    EXPECT_EQ(field("localPort").text(), "49640");
    EXPECT_EQ(picker->currentText(), "Estúdio A");

    type("localHost", "typed.local");
    // With two centrals listed none is picked, so the typed host survives; the three items are the
    // prompt and both centrals.
    panel->entriesPublished({first, second});
    EXPECT_EQ(field("localHost").text(), "typed.local");
    EXPECT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0), "Escolha a central");

    panel->choose(second.id);
    EXPECT_EQ(field("localHost").text(), "b.local");
    EXPECT_EQ(field("localPort").text(), "50000");
    // An id no longer listed changes nothing.
    panel->choose("local.Outra");
    EXPECT_EQ(field("localHost").text(), "b.local");
}

// The one central found on the network is chosen for the operator only where that loses nothing:
// while the address fields are empty or hold a central taken from the list. An address the operator
// typed stays, in the form and for the next start.
TEST_F(LoginPanelTest, TheOnlyDiscoveredCentralNeverReplacesATypedAddress) {
    const LocalCentrals::Entry studio{"local.Estúdio A", "Estúdio A", "a.local", 49640};
    const LocalCentrals::Entry other{"local.Estúdio B", "Estúdio B", "b.local", 50000};
    struct Case {
        const char* what;
        // Runs after make(), so it acts on the case's own panel.
        std::function<void()> before;  // what the operator did first
        const LocalCentrals::Entry* chosen;  // the central the fields then hold, or none: the typed address
        std::string host, port;
    };
    // The second case matches the announced host and port, so the central counts as selected
    // although it was typed. In the fourth, the fields hold B from the list, which may give way to
    // A when A is alone. In the last, editing the host turns the address into a typed one, while
    // port 50000 remains from choosing B.
    const Case cases[] = {
        {"typed", [&] { fill("127.0.0.1", "49650"); }, nullptr, "127.0.0.1", "49650"},
        {"typed as the central announces itself", [&] { fill("a.local", "49640"); }, &studio, "a.local", "49640"},
        {"empty", [] {}, &studio, "a.local", "49640"},
        {"chosen from the list", [&] { panel->entriesPublished({studio, other}); panel->choose(other.id); }, &studio,
         "a.local", "49640"},
        {"chosen, then typed over", [&] {
             panel->entriesPublished({studio, other});
             panel->choose(other.id);
             type("localHost", "b.lan");
         }, nullptr, "b.lan", "50000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before make(), or the new panel would start with the previous case's address.
        store.clear();
        make();
        c.before();
        panel->entriesPublished({studio});
        EXPECT_EQ(field("localHost").text().toStdString(), c.host);
        EXPECT_EQ(field("localPort").text().toStdString(), c.port);
        EXPECT_EQ(panel->selected(), c.chosen ? c.chosen->id : std::string());
        EXPECT_EQ(panel->findChild<QComboBox*>("centralPicker")->currentText().toStdString(),
                  c.chosen ? c.chosen->name : std::string("Escolha a central"));
        store.sync();
        EXPECT_EQ(store.value(LoginPanel::localHostKey).toString().toStdString(), c.host);
        EXPECT_EQ(store.value(LoginPanel::localPortKey).toString().toStdString(), c.port);

        // The next start reads what was kept, and the same lone central leaves it as it is.
        make();
        panel->entriesPublished({studio});
        type("loginUser", "ana");
        type("loginPassword", "senha secreta");
        // Earlier cases have left their requests in the list, so one more than this count is
        // expected.
        const auto asked = requests.size();
        button("loginEnter").click();
        ASSERT_EQ(requests.size(), asked + 1);
        EXPECT_EQ(requests.back().host, c.host);
        EXPECT_EQ(std::to_string(requests.back().port), c.port);
        // The sign-in is never answered; it is ended here before the next case replaces the panel.
        panel->cancel();
    }
}

}  // namespace
