/*
 * Checks the tally page in two layers: first its static functions for ports, settings and colours,
 * then the widgets bound to a server-role model. Mixer fields reach the model only through the
 * apply button, while a user's input and talent flag are written as soon as they are chosen.
 * Changes in the model come back to the page through its watch, so tests flush that before reading
 * refreshed widgets. Signals that Qt sends only for a real user action are emitted by hand.
 */
#include "desktop/ui/WidgetTesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QAbstractItemView>
#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <filesystem>

#include "admin/TallyView.h"
#include "app/ModelWatch.h"
#include "style/Palette.h"
#include "style/StatusDot.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

// Three users, one for each case: ana with an input, bia with an input and the talent flag, caio
// with neither. Tests address them by position, so the order matters. No mixer is configured, and
// the page therefore starts as "Desligado".
CentralConfiguration studio() {
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.groupNames = std::vector<std::string>{"Palco"};
    Account ana = Account::named("ana");
    ana.tallyInput = 1;
    Account bia = Account::named("bia");
    bia.tallyInput = 2;
    bia.talentTally = true;
    configuration.accounts = {ana, bia, Account::named("caio")};
    return configuration;
}

TEST(TallyPortTest, ThePortAsTyped) {
    // Accepted text is an optional plus and decimal digits worth 1 to 65535. Surrounding spaces
    // are refused rather than trimmed, every spelling of zero means no port, and a leading zero
    // does not make the number octal: "020110" is 20110.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"", std::nullopt},      {"5000", 5000},           {"+5000", 5000},          {"65535", 65535},
        {"70000", std::nullopt}, {"65536", std::nullopt},  {"abc", std::nullopt},    {" 5000", std::nullopt},
        {"5000 ", std::nullopt}, {"+", std::nullopt},      {"-5", std::nullopt},     {"0", std::nullopt},
        {"+0", std::nullopt},    {"-0", std::nullopt},     {"00", std::nullopt},     {"020110", 20110},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(TallyView::portFrom(text), port) << '"' << text << '"';
}

TEST(TallyPortTest, SettingsSentByApply) {
    // With no kind chosen there are no settings at all, whatever the address and port fields still
    // hold.
    EXPECT_FALSE(TallyView::settingsFrom(std::nullopt, "10.0.0.2", "9910"));
    const auto vmix = TallyView::settingsFrom(TallySettings::Kind::vmix, " \t10.0.0.2 ", "0");
    ASSERT_TRUE(vmix);
    EXPECT_EQ(vmix->address, "10.0.0.2");
    EXPECT_EQ(vmix->port, std::nullopt) << "port 0 is the kind's default, not port 0";
    // TSL is accepted with an empty address, as the page shows no address field for that kind.
    EXPECT_EQ(TallyView::settingsFrom(TallySettings::Kind::tsl, "", "5000")->port, 5000);
    // Trimming covers spaces and tabs, as in the vMix case above, but a line break stays part of
    // the address.
    EXPECT_EQ(TallyView::settingsFrom(TallySettings::Kind::atem, "\nmixer", "")->address, "\nmixer");
}

TEST(TallyPortTest, LightColours) {
    Account none = Account::named("x");
    Account wired = Account::named("y");
    wired.tallyInput = 3;
    const QColor dim = colors::withOpacity(colors::gray(), 0.4);
    // An account without an input is transparent even while input 3 is on air. A wired one is dim
    // both when its input is off and when the states do not mention it, as with input 3 and a
    // state for input 4 alone.
    const std::tuple<const Account*, std::map<int, TallyState>, QColor> cases[] = {
        {&none, {{3, TallyState::program}}, QColor(Qt::transparent)},
        {&wired, {{3, TallyState::program}}, colors::red()},
        {&wired, {{3, TallyState::preview}}, colors::green()},
        {&wired, {{3, TallyState::off}}, dim},
        {&wired, {{4, TallyState::program}}, dim},
        {&wired, {}, dim},
    };
    for (const auto& [account, states, colour] : cases) EXPECT_EQ(TallyView::color(*account, states), colour);
    EXPECT_EQ(TallyView::chipColor(TallyState::program), colors::red());
    EXPECT_EQ(TallyView::chipColor(TallyState::preview), colors::green());
    // An idle chip is fainter than an idle user's dot: 0.25 opacity against 0.4.
    EXPECT_EQ(TallyView::chipColor(TallyState::off), colors::withOpacity(colors::gray(), 0.25));
}

class TallyViewTest : public ViewTest {
protected:
    // Held by the fixture, so the model outlives the page each test builds on it as a local.
    std::unique_ptr<VeltranoModel> owner = model(AppRole::server);

    // setCurrentIndex alone does not send activated, which QComboBox keeps for a choice made by
    // the user. Both are needed to stand for an operator picking an entry.
    void choose(TallyView& page, int index) {
        page.kindPicker().setCurrentIndex(index);
        Q_EMIT page.kindPicker().activated(index);
    }
};

TEST_F(TallyViewTest, FieldsPerKindAndWhatAplicarSends) {
    owner->setConfiguration(studio());
    TallyView page(*owner);
    EXPECT_EQ(page.kindPicker().currentText().toStdString(), "Desligado");
    EXPECT_TRUE(page.addressField().isHidden());
    EXPECT_TRUE(page.portField().isHidden());

    choose(page, 3);  // TSL
    EXPECT_TRUE(page.addressField().isHidden());
    EXPECT_FALSE(page.portField().isHidden());
    // The placeholder is the default port, and the note quotes it until a port is typed, then
    // follows the typed one without waiting for the apply button.
    EXPECT_EQ(page.portField().placeholderText().toStdString(), "20110");
    EXPECT_EQ(page.noteText().text().toStdString(),
              "Configure o mixer para enviar TSL 3.1 por TCP para o IP deste computador, porta 20110.");
    QTest::keyClicks(&page.portField(), "5000");
    EXPECT_EQ(page.noteText().text().toStdString(),
              "Configure o mixer para enviar TSL 3.1 por TCP para o IP deste computador, porta 5000.");
    EXPECT_FALSE(owner->configuration()->tally) << "only Aplicar changes the model";
    page.applyButton().click();
    ASSERT_TRUE(owner->configuration()->tally);
    EXPECT_EQ(owner->configuration()->tally->kind, TallySettings::Kind::tsl);
    EXPECT_EQ(owner->configuration()->tally->port, 5000);

    choose(page, 2);  // vMix
    EXPECT_FALSE(page.addressField().isHidden());
    EXPECT_EQ(page.addressField().placeholderText().toStdString(), "IP do vMix");
    EXPECT_TRUE(page.noteText().isHidden());
    // The 5000 typed for TSL is removed by hand before the vMix port goes in. The "+0" typed next
    // means no port of its own, so the settings compared below hold nullopt.
    page.portField().clear();
    QTest::keyClicks(&page.portField(), "+0");
    QTest::keyClicks(&page.addressField(), "  10.0.0.7 ");
    page.applyButton().click();
    EXPECT_EQ(owner->configuration()->tally, (TallySettings{TallySettings::Kind::vmix, "10.0.0.7", std::nullopt}));

    // An empty address is the model's to refuse: the stored settings stay.
    page.addressField().clear();
    // QLineEdit::clear sends textChanged but not textEdited, so the edit signal is emitted here as
    // if the user had emptied the field.
    Q_EMIT page.addressField().textEdited(QString());
    page.applyButton().click();
    // The refusal is the model's, and its text reaches the page's status line through the watch.
    page.watch().flush();
    EXPECT_EQ(page.statusText().text().toStdString(), "Informe o IP do mixer.");
    EXPECT_EQ(owner->configuration()->tally->address, "10.0.0.7");

    // Showing the page again drops unapplied edits.
    choose(page, 1);
    page.load();
    EXPECT_EQ(page.kind(), TallySettings::Kind::vmix);
    EXPECT_EQ(page.address(), "10.0.0.7");
    EXPECT_EQ(page.port(), "");

    // "Desligado" is applied like any other kind, and it removes the tally settings altogether.
    choose(page, 0);
    page.applyButton().click();
    EXPECT_FALSE(owner->configuration()->tally);
}

TEST_F(TallyViewTest, UsersGetAnInputAndTheTalentFlag) {
    owner->setConfiguration(studio());
    // Inputs 1 and 2 belong to ana and bia, so their dots turn red and green. Nobody is wired to
    // input 5.
    owner->setTallyStates({{1, TallyState::program}, {2, TallyState::preview}, {5, TallyState::off}});
    TallyView page(*owner);
    const auto& rows = page.userRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].dot->color(), colors::red());
    EXPECT_EQ(rows[1].dot->color(), colors::green());
    EXPECT_EQ(rows[2].dot->color(), QColor(Qt::transparent));
    EXPECT_EQ(rows[0].input->currentText().toStdString(), "Entrada 1");
    EXPECT_EQ(rows[2].input->currentText().toStdString(), "N/A");
    // "N/A" at index 0 and then inputs 1 to 40, so an index in the list is also the input number.
    EXPECT_EQ(rows[0].input->count(), 41);
    EXPECT_TRUE(rows[1].talent->isChecked());
    // The talent flag needs an input: caio's is disabled here and becomes available once input 7
    // is chosen below.
    EXPECT_FALSE(rows[2].talent->isEnabled());
    EXPECT_FALSE(page.chips().isHidden());
    EXPECT_EQ(page.statusDot().color(), colors::green());

    // Only activated is emitted, without moving the picker first, so the index it carries is what
    // the page must store.
    Q_EMIT rows[2].input->activated(7);
    page.watch().flush();
    EXPECT_EQ(owner->configuration()->accounts[2].tallyInput, 7);
    EXPECT_TRUE(page.userRows()[2].talent->isEnabled());
    page.userRows()[1].talent->click();
    EXPECT_EQ(owner->configuration()->accounts[1].talentTally, std::nullopt) << "off is absent, not false";
    // Index 0 is "N/A" and stores an absent input, not input 0.
    Q_EMIT page.userRows()[0].input->activated(0);
    EXPECT_EQ(owner->configuration()->accounts[0].tallyInput, std::nullopt);

    // An input above the picker's range chooses nothing.
    auto changed = *owner->configuration();
    changed.accounts[0].tallyInput = 77;
    owner->setConfiguration(changed);
    page.watch().flush();
    // With 77 stored and the list ending at 40, the picker shows no selection instead of a
    // neighbouring input or "N/A".
    EXPECT_EQ(page.userRows()[0].input->currentIndex(), -1);
}

// "Carregar…" ends while a user's list of inputs is open: the load puts another user in that row,
// and the list never sets that user's input.
TEST_F(TallyViewTest, AnOpenListOfInputsNeverSetsTheUserALoadPutsInItsRow) {
    owner->setConfiguration(studio());
    TallyView page(*owner);
    page.show();
    // The window is made active so that the popup list and the keys sent later meet normal focus
    // conditions.
    QApplication::setActiveWindow(&page);
    settle();
    QComboBox& picker = *page.userRows()[0].input;
    ASSERT_EQ(page.userRows()[0].id, "ana");
    picker.showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.view()->isVisible(); }, 60000));

    CentralConfiguration loaded = studio();
    // Inserted at the front, davi takes row 0 and moves ana to row 1, right under the list that
    // was opened for ana.
    loaded.accounts.insert(loaded.accounts.begin(), Account::named("davi"));
    owner->chooseFile = [](FileKind) { return std::filesystem::path("carregada.json"); };
    // File chooser and reader are replaced, so no dialog opens and no file is read. The load may
    // finish after the call returns, hence the wait for a fourth account.
    owner->configurationReader = [loaded](const std::filesystem::path&) { return loaded; };
    owner->loadConfiguration();
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner->configuration()->accounts.size() == 4; }, 60000)) << owner->centralStatus();
    page.watch().flush();
    settle();
    ASSERT_EQ(page.userRows()[0].id, "davi");
    // Whatever the operator can still reach of the list: one entry down, and Return.
    if (picker.view()->isVisible()) {
        QTest::keyClick(picker.view(), Qt::Key_Down);
        QTest::keyClick(picker.view(), Qt::Key_Return);
    }
    settle();
    // Both users are checked: a late choice must not give davi an input, nor change the one ana
    // had when the list was opened.
    EXPECT_EQ(owner->configuration()->accounts[0].tallyInput, std::nullopt) << "davi";
    EXPECT_EQ(owner->configuration()->accounts[1].tallyInput, 1) << "ana";
}

// The largest configuration validation accepts costs the page what a screenful of users does: a
// list of 64 users builds as many widgets as one of 256.
TEST_F(TallyViewTest, TheLargestConfigurationBuildsOnlyTheUsersInView) {
    const CentralConfiguration largest = largestConfiguration();
    CentralConfiguration smaller = largest;
    smaller.accounts.resize(64);
    // Both pages get the same size, so the visible area is equal and only the length of the list
    // differs.
    EXPECT_EQ(widgetsToShow<TallyView>(*owner, largest, {900, 700}), widgetsToShow<TallyView>(*owner, smaller, {900, 700}));

    // Scrolled to the end, the last user's picker edits the last user.
    owner->setConfiguration(largest);
    TallyView page(*owner);
    page.resize(900, 700);
    page.show();
    settle();
    for (auto* list : page.usersBox().findChildren<QScrollArea*>()) {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    }
    settle();
    const auto& rows = page.userRows();
    // Found by id, because a row's position among the built rows need not be the account's
    // position in the configuration.
    const auto last = std::find_if(rows.begin(), rows.end(), [](const TallyView::UserRow& row) { return row.id == "usuario-256"; });
    ASSERT_NE(last, rows.end());
    EXPECT_EQ(last->input->currentText().toStdString(), "Entrada 17");
    Q_EMIT last->input->activated(0);
    page.watch().flush();
    EXPECT_EQ(owner->configuration()->accounts.back().tallyInput, std::nullopt);
    // The first user is checked too, since a reused row still tied to its earlier account would
    // edit the wrong one.
    EXPECT_EQ(owner->configuration()->accounts.front().tallyInput, 2);
}

TEST_F(TallyViewTest, WithoutAConfiguration) {
    TallyView page(*owner);
    EXPECT_TRUE(page.usersBox().isHidden());
    EXPECT_FALSE(page.noConfiguration().isHidden());
    EXPECT_TRUE(page.chips().isHidden());
    EXPECT_EQ(page.statusDot().color(), colors::gray());
    // Applying a kind with no configuration loaded must not create one.
    choose(page, 1);
    page.applyButton().click();
    EXPECT_FALSE(owner->configuration());
}

}  // namespace
