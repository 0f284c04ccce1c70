/*
 * Checks the users page against a server-role model: each test builds a page, acts on widgets
 * found by object name, lets the event loop settle, and reads the account back from the model.
 * Names join a control and an account id with a colon, and the rights pills, which are areas of
 * one grid widget, get a similar three-part name. Besides the edits, the tests cover the password
 * and QR sheets, the busy state, keyboard use, scrolling, and loads that end while the user is
 * typing. Settling comes before each look at the result because the page refreshes through the
 * event loop.
 */
#include "desktop/ui/WidgetTesting.h"

#include "Patience.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "admin/PasswordSheet.h"
#include "admin/RightsGrid.h"
#include "admin/UsersView.h"
#include "style/Palette.h"

namespace veltrano {
namespace {

using veltrano::testing::ViewTest;

// The model belongs to the fixture and so outlives every page, which the tests build as locals.
class UsersViewTest : public ViewTest {
protected:
    std::unique_ptr<VeltranoModel> central = model(AppRole::server);

    // Two opposite starting points: ana is enabled with nothing stored for Palco, and bia is
    // disabled but may listen there. In a Membership the first value is listen and the second is
    // talk.
    void SetUp() override {
        CentralConfiguration configuration = CentralConfiguration::empty();
        configuration.name = "Estúdio";
        configuration.groupNames = std::vector<std::string>{"Palco"};
        Account ana = Account::named("ana");
        Account bia = Account::named("bia");
        bia.enabled = false;
        bia.groups["Palco"] = Membership{true, false};
        configuration.accounts = {ana, bia};
        central->setConfiguration(configuration);
    }

    // Looked up by id, so tests do not depend on the order of accounts. An unknown id throws,
    // which fails the test with the name instead of reading a wrong account.
    const Account& stored(const std::string& id) {
        for (const auto& account : central->configuration()->accounts)
            if (account.id == id) return account;
        throw std::runtime_error("no account " + id);
    }

    template <typename T>
    static T& child(QWidget& parent, const QString& name) {
        // findChild searches the whole tree below the parent and needs both type and object name
        // to match. Throwing on a miss names the widget, where a null pointer would crash the run.
        T* found = parent.findChild<T*>(name);
        if (!found) throw std::runtime_error("no widget " + name.toStdString());
        return *found;
    }

    // A right's pill on the page: "talk:ana:Palco" is ana's talk right on Palco.
    struct Pill {
        RightsGrid* grid;
        QRect place;
    };
    Pill pill(QWidget& page, const QString& name) {
        // 0x3a is the colon. "talk:ana:Palco" splits into the right, the account and the channel:
        // the account selects the grid "rights:ana", the channel gives the column, and any first
        // part other than "talk" means the listen pill.
        const QStringList parts = name.split(QChar(0x3a));
        // Columns are numbered by the model's list of all channels, so the index has to come from
        // that list and not from the order in groupNames.
        const auto channels = central->configuration()->allGroups();
        const auto column = std::find(channels.begin(), channels.end(), parts.value(2).toStdString()) - channels.begin();
        auto& grid = child<RightsGrid>(page, QStringLiteral("rights:") + parts.value(1));
        return {&grid, grid.pillRect(int(column), parts.value(0) == "talk")};
    }
    void click(QWidget& page, const QString& name) {
        const Pill right = pill(page, name);
        // Pills are not widgets of their own. The click goes to the grid at the pill's centre, in
        // the grid's coordinates.
        QTest::mouseClick(right.grid, Qt::LeftButton, {}, right.place.center());
    }
    // The fill a pill is painted with, read above its letter.
    QColor fillOf(QWidget& page, const QString& name) {
        const Pill right = pill(page, name);
        // Two pixels below the top edge and halfway across lies inside the fill but clear of the
        // letter.
        return right.grid->grab(right.place).toImage().pixelColor(right.place.width() / 2, 2);
    }
};

TEST_F(UsersViewTest, EveryCellEditsOneAccountThroughTheModel) {
    UsersView page(*central);
    page.show();
    veltrano::testing::settle();
    // One click on a cell, and what the stored account must satisfy right after it.
    struct Step {
        const char* cell;
        std::function<bool(const Account&)> holds;
    };
    // The steps build on each other and must stay in order. A second click on a lock removes its
    // value, while talk switched off leaves an entry with both rights false. That is why listen
    // then gives true and false for ana, and why talk for bia, who could already listen, gives
    // true for both.
    const Step steps[] = {
        {"Ativo:ana", [](const Account& a) { return !a.enabled; }},
        {"Ativo:ana", [](const Account& a) { return a.enabled; }},
        {"ADM:ana", [](const Account& a) { return a.admin == std::optional<bool>(true); }},
        // Switched off, the administrator flag is stored false rather than removed.
        {"ADM:ana", [](const Account& a) { return a.admin == std::optional<bool>(false); }},
        {"Trava canais:ana", [](const Account& a) { return a.lockChannels == std::optional<bool>(true); }},
        {"Trava canais:ana", [](const Account& a) { return !a.lockChannels.has_value(); }},
        {"Trava ajustes:ana", [](const Account& a) { return a.lockSettings == std::optional<bool>(true); }},
        {"Trava ajustes:ana", [](const Account& a) { return !a.lockSettings.has_value(); }},
        {"talk:ana:Palco", [](const Account& a) { return a.groups.at("Palco") == Membership{false, true}; }},
        {"talk:ana:Palco", [](const Account& a) { return a.groups.at("Palco") == Membership{false, false}; }},
        {"listen:ana:Palco", [](const Account& a) { return a.groups.at("Palco") == Membership{true, false}; }},
        {"talk:bia:Palco", [](const Account& a) { return a.groups.at("Palco") == Membership{true, true}; }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.cell);
        const QString name = QString::fromUtf8(step.cell);
        const std::string id = name.section(QChar(0x3a), 1, 1).toStdString();
        // Checkbox cells carry the step's name as their object name. When no checkbox has it, the
        // step is a right and goes through the pill click.
        if (auto* toggle = page.findChild<QCheckBox*>(name)) toggle->click();
        else click(page, name);
        veltrano::testing::settle();
        EXPECT_TRUE(step.holds(stored(id)));
    }
    EXPECT_EQ(central->centralStatus(), "Cadastro salvo neste computador.");
}

TEST_F(UsersViewTest, AnAdministratorsTalkCellsShowOnAndCannotBePressed) {
    // Only the flag is set. Nothing is stored for Palco, so a green talk pill can come only from
    // being an administrator.
    central->changeUser("ana", [](Account& account) { account.admin = true; });
    UsersView page(*central);
    page.show();
    veltrano::testing::settle();
    EXPECT_EQ(fillOf(page, "talk:ana:Palco").rgb(), colors::green().rgb());
    EXPECT_NE(fillOf(page, "listen:ana:Palco").rgb(), colors::listenColor().rgb());
    click(page, "talk:ana:Palco");
    veltrano::testing::settle();
    EXPECT_FALSE(stored("ana").groups.count("Palco")) << "an administrator's talk cannot be pressed";
    // Listen remains editable, and the entry this creates keeps talk false: the right shown as on
    // is not written into the account.
    click(page, "listen:ana:Palco");
    veltrano::testing::settle();
    EXPECT_EQ(stored("ana").groups.at("Palco"), (Membership{true, false}));
    EXPECT_EQ(fillOf(page, "listen:ana:Palco").rgb(), colors::listenColor().rgb());
    // A disabled account hands out no access.
    EXPECT_FALSE(child<QPushButton>(page, "qr:bia").isEnabled());
    EXPECT_FALSE(child<QPushButton>(page, "invitation:bia").isEnabled());
    // One of two, because bia is disabled in SetUp.
    EXPECT_EQ(page.countCaption().text(), "1/2 habilitados");
}

TEST_F(UsersViewTest, ADisplayNameIsCutWhileTypedAndSavedOnlyOnReturn) {
    UsersView page(*central);
    page.show();
    veltrano::testing::settle();
    auto& field = child<QLineEdit>(page, "displayName:ana");
    // Forty characters are typed and the field stops at 32, so the saved name below is exactly
    // those 32.
    QTest::keyClicks(&field, QString(40, QChar('x')));
    EXPECT_EQ(field.text().size(), 32);
    EXPECT_FALSE(stored("ana").displayName);  // nothing saved before Return
    QTest::keyClick(&field, Qt::Key_Return);
    veltrano::testing::settle();
    EXPECT_EQ(stored("ana").displayName, std::optional<std::string>(std::string(32, 'x')));

    field.clear();
    // Spaces alone count as no name: the stored value becomes absent, and the field is emptied
    // rather than left showing blanks.
    QTest::keyClicks(&field, "   ");
    QTest::keyClick(&field, Qt::Key_Return);
    veltrano::testing::settle();
    EXPECT_FALSE(stored("ana").displayName);
    EXPECT_EQ(field.text(), "");
}

TEST_F(UsersViewTest, PasswordsArePreCheckedBeforeTheModelSeesThem) {
    struct Case {
        std::optional<std::string> user;
        std::string secret;
        std::string confirmation;
        bool acceptable;
    };
    // Acceptance takes a chosen account, two equal entries and at least ten characters. Length is
    // counted in characters, not bytes: nine accented letters take eighteen bytes and are still
    // too short.
    const Case cases[] = {
        {"ana", "123456789", "123456789", false},             // nine characters
        {"ana", "1234567890", "1234567890", true},
        {"ana", "1234567890", "1234567891", false},           // not the same
        {std::nullopt, "1234567890", "1234567890", false},    // no account
        {"ana", "ááááááááá", "ááááááááá", false},             // nine characters, eighteen bytes
        {"ana", "áááááááááá", "áááááááááá", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.secret + " / " + item.confirmation);
        EXPECT_EQ(PasswordSheet::acceptable(item.user, item.secret, item.confirmation), item.acceptable);
    }
}

TEST_F(UsersViewTest, APasswordIsSavedAsynchronouslyAndTheRowSaysSo) {
    UsersView page(*central);
    page.show();
    veltrano::testing::settle();
    auto& button = child<QPushButton>(page, "password:ana");
    EXPECT_EQ(button.text(), "Definir senha…");
    button.click();
    // The click returns with the sheet open, so the test can go on driving it directly.
    PasswordSheet* sheet = page.passwordSheet();
    ASSERT_NE(sheet, nullptr);

    // Both entries are equal but one character short. The sheet answers with the same text it has
    // for a mismatch, and stays open.
    QTest::keyClicks(&sheet->secretField(), "123456789");
    QTest::keyClicks(&sheet->confirmationField(), "123456789");
    sheet->saveButton().click();
    EXPECT_EQ(sheet->errorLine().text(), PasswordSheet::mismatchText);
    EXPECT_TRUE(sheet->isVisible());

    sheet->secretField().setText("senha-longa-1");
    sheet->confirmationField().setText("senha-longa-1");
    sheet->saveButton().click();
    // Saving is still under way when the click returns. Until it ends both buttons are disabled
    // and reject is ignored, so the sheet cannot be closed in the middle.
    ASSERT_TRUE(sheet->saving());
    EXPECT_FALSE(sheet->saveButton().isEnabled());
    EXPECT_FALSE(sheet->cancelButton().isEnabled());
    sheet->reject();  // Escape while saving: the sheet stays
    EXPECT_TRUE(sheet->isVisible());

    // The sheet may be deleted once it closes. QPointer turns null in that case, whereas polling
    // the raw pointer would touch freed memory.
    QPointer<PasswordSheet> watched(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watched || !watched->isVisible(); }, veltrano::testing::patienceMs));
    veltrano::testing::settle();
    EXPECT_TRUE(stored("ana").passwordKey.has_value());
    // The button is looked up again after the save, and its new label shows that the row has
    // noticed the stored password.
    EXPECT_EQ(child<QPushButton>(page, "password:ana").text(), "Redefinir senha…");
}

TEST_F(UsersViewTest, TheQrSheetFollowsTheModelAndClosingItClearsIt) {
    UsersView page(*central);
    page.show();
    veltrano::testing::settle();
    central->setInvitationHost("192.168.0.31");
    // The button and the sheet meet in the model: pressing it sets the model's QR invitation, and
    // the page shows a sheet for it. Closing goes the same way back, so both the invitation and
    // the sheet must be gone at the end.
    child<QPushButton>(page, "qr:ana").click();
    veltrano::testing::settle();
    ASSERT_TRUE(central->qrInvitation());
    ASSERT_NE(page.qrSheet(), nullptr);
    EXPECT_EQ(central->qrInvitation()->user, "ana");
    child<QPushButton>(*page.qrSheet(), "closeQr").click();
    veltrano::testing::settle();
    EXPECT_FALSE(central->qrInvitation());
    EXPECT_EQ(page.qrSheet(), nullptr);
}

TEST_F(UsersViewTest, WhileTheCentralIsBusyTheStoredValuesStayOnScreen) {
    UsersView page(*central);
    page.show();
    // Set after the page is shown, so the page has to take up the busy state while already on
    // screen.
    central->setCentralBusy(true);
    veltrano::testing::settle();
    auto& enabled = child<QCheckBox>(page, "Ativo:ana");
    // A click flips a checkbox by itself. The model refuses the change, and the page must then put
    // the stored value back, or the box would show ana as disabled.
    enabled.click();
    veltrano::testing::settle();
    EXPECT_TRUE(stored("ana").enabled);
    EXPECT_TRUE(enabled.isChecked());
    EXPECT_FALSE(child<QPushButton>(page, "password:ana").isEnabled());
}

TEST_F(UsersViewTest, TheHeaderButtonOpensTheEditorOnACopyOfTheConfiguration) {
    UsersView page(*central);
    page.show();
    veltrano::testing::settle();
    page.editButton().click();
    EXPECT_TRUE(central->editing());
    ASSERT_EQ(central->editorDraft().accounts.size(), 2u);
    // Equal keys show that the draft holds the same accounts rather than new ones with the same
    // names.
    EXPECT_EQ(central->editorDraft().accounts[0].key, central->configuration()->accounts[0].key);

    // The role decides, not the data: a client given the very same configuration does not enter
    // the editor.
    auto client = model(AppRole::client);
    client->setConfiguration(central->configuration());
    client->editCentral();
    EXPECT_FALSE(client->editing());
}

TEST_F(UsersViewTest, AtTheWindowsWidthTheRightsOfFourChannelsShowAndTheRestScroll) {
    CentralConfiguration configuration = *central->configuration();
    // Seven channels against four that must fit. Sorting by bytes places "Á", which starts with
    // 0xC3 in UTF-8, after every ASCII letter, so Câmeras, Direção, Externa and Iluminação are
    // columns 0 to 3 and Áudio is column 6.
    configuration.groupNames = std::vector<std::string>{"Áudio", "Câmeras", "Direção", "Externa", "Iluminação", "Palco", "Produção"};
    central->setConfiguration(configuration);
    UsersView page(*central);
    // The page as the window gives it at its rendered width of 1040.
    page.resize(992, 600);
    page.show();
    testing::settle();
    auto& table = child<QWidget>(page, "users-table");
    // The pill is moved from grid to table coordinates and must lie wholly inside the table. One
    // cut by the edge counts as not shown.
    const auto shown = [&](const char* name) {
        const Pill right = pill(page, QString::fromUtf8(name));
        const QRect place(right.grid->mapTo(&table, right.place.topLeft()), right.place.size());
        return table.rect().contains(place);
    };
    // The columns follow the channels' sorted order, which puts "Áudio" last.
    for (const char* cell : {"talk:ana:Câmeras", "listen:ana:Direção", "talk:bia:Externa", "listen:bia:Iluminação"}) {
        EXPECT_TRUE(shown(cell)) << cell;
    }
    EXPECT_FALSE(shown("listen:bia:Áudio")) << "many channels still scroll";
    // Narrower columns, but the buttons keep their whole labels.
    auto& password = child<QPushButton>(page, "password:ana");
    // A button narrower than its size hint would have to cut its label.
    EXPECT_GE(password.width(), password.sizeHint().width());
}

// The largest configuration validation accepts costs the page what a screenful of rows does: a
// table of 64 accounts on 4 channels builds as many widgets as one of 256 accounts on 128.
TEST_F(UsersViewTest, TheLargestConfigurationBuildsOnlyTheRowsInView) {
    const CentralConfiguration largest = veltrano::testing::largestConfiguration();
    CentralConfiguration smaller = largest;
    smaller.accounts.resize(64);
    smaller.groupNames->resize(4);
    for (auto& account : smaller.accounts) {
        std::map<std::string, Membership> kept;
        // Memberships are cut down to the four remaining channels, or the accounts would still
        // name the removed ones. The at call throws if an account has no entry for a kept channel.
        for (const auto& channel : *smaller.groupNames) kept[channel] = account.groups.at(channel);
        account.groups = kept;
    }
    using veltrano::testing::widgetsToShow;
    // Accounts and channels shrink together while the page size stays the same, so equal counts
    // mean that neither number adds widgets.
    EXPECT_EQ(widgetsToShow<UsersView>(*central, largest, {992, 600}), widgetsToShow<UsersView>(*central, smaller, {992, 600}));

    // Scrolled to the end, the rows in view act on their own accounts.
    central->setConfiguration(largest);
    UsersView page(*central);
    page.resize(992, 600);
    page.show();
    veltrano::testing::settle();
    auto* table = page.findChild<QScrollArea*>("users-table");
    ASSERT_NE(table, nullptr);
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    veltrano::testing::settle();
    child<QCheckBox>(page, "Ativo:usuario-256").click();
    veltrano::testing::settle();
    EXPECT_FALSE(stored("usuario-256").enabled);
    // The first account is checked as well: a row reused for the last one must not still act on
    // the one it showed before.
    EXPECT_TRUE(stored("usuario-001").enabled);
    EXPECT_EQ(page.countCaption().text(), "255/256 habilitados");

    // The keyboard goes down the rows in their order, whichever rows were reused for them: from
    // the last right of one row, Tab reaches the next row's display name.
    QApplication::setActiveWindow(&page);
    auto& rights = child<RightsGrid>(page, "rights:usuario-255");
    rights.setFocus();
    QTest::keyClick(&rights, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "displayName:usuario-256");
}

// The rights of a row answer the keyboard as they answer the pointer: the arrows move along the
// pills, Space presses one, and an administrator's talk pills still refuse.
TEST_F(UsersViewTest, TheKeyboardPressesARight) {
    UsersView page(*central);
    page.show();
    QApplication::setActiveWindow(&page);
    veltrano::testing::settle();
    auto& rights = child<RightsGrid>(page, "rights:ana");
    rights.setFocus();
    // The grid starts on the talk pill of the first channel, so Space alone turns on talk. Right
    // then moves to listen in the same channel, and the second Space adds it.
    QTest::keyClick(&rights, Qt::Key_Space);
    veltrano::testing::settle();
    EXPECT_EQ(stored("ana").groups.at("Palco"), (Membership{false, true}));
    QTest::keyClick(&rights, Qt::Key_Right);
    QTest::keyClick(&rights, Qt::Key_Space);
    veltrano::testing::settle();
    EXPECT_EQ(stored("ana").groups.at("Palco"), (Membership{true, true}));

    central->changeUser("ana", [](Account& account) { account.admin = true; });
    veltrano::testing::settle();
    // Back on talk, now as an administrator. Had Space worked, talk would have become false, so
    // the unchanged pair of true values proves the refusal.
    QTest::keyClick(&rights, Qt::Key_Left);
    QTest::keyClick(&rights, Qt::Key_Space);
    veltrano::testing::settle();
    EXPECT_EQ(stored("ana").groups.at("Palco"), (Membership{true, true}));
}

// "Carregar…" ends while a display name is being typed: the load puts another account in that
// row, and neither what was typed nor the keys that follow rename it.
TEST_F(UsersViewTest, ANameBeingTypedWhenALoadEndsNeverRenamesTheAccountLoadedInItsRow) {
    UsersView page(*central);
    page.show();
    QApplication::setActiveWindow(&page);
    veltrano::testing::settle();
    auto& field = child<QLineEdit>(page, "displayName:ana");
    field.setFocus();
    // Typed without Return, so at this point the name exists only in the field.
    QTest::keyClicks(&field, "Palco");

    CentralConfiguration loaded = *central->configuration();
    // Placed at the front, caio takes the row in which ana's name is being typed.
    loaded.accounts.insert(loaded.accounts.begin(), Account::named("caio"));
    central->chooseFile = [](FileKind) { return std::filesystem::path("carregada.json"); };
    // The configuration is captured by value, so the reader owns its copy whenever the load calls
    // it.
    central->configurationReader = [loaded](const std::filesystem::path&) { return loaded; };
    central->loadConfiguration();
    // The load may end after the call returns. A count of three tells the loaded configuration
    // from the two accounts of SetUp.
    ASSERT_TRUE(QTest::qWaitFor([&] { return central->configuration()->accounts.size() == 3; }, 60000))
        << central->centralStatus();
    veltrano::testing::settle();
    // The operator goes on typing and presses Return, wherever the keys now go.
    if (QWidget* focused = QApplication::focusWidget()) {
        QTest::keyClicks(focused, " Um");
        QTest::keyClick(focused, Qt::Key_Return);
    }
    veltrano::testing::settle();
    for (const char* id : {"caio", "ana", "bia"}) EXPECT_EQ(stored(id).displayName, std::nullopt) << id;
    // The row's field must be empty too, or the half-typed text would be saved for caio at the
    // next Return.
    EXPECT_EQ(child<QLineEdit>(page, "displayName:caio").text(), "");
}

TEST_F(UsersViewTest, WithoutAConfigurationThePageSaysSo) {
    central->setConfiguration(std::nullopt);
    UsersView page(*central);
    page.show();
    veltrano::testing::settle();
    EXPECT_FALSE(page.editButton().isEnabled());
    // Without a name findChild returns the first label it meets in the page, and that one must be
    // visible while the counter is not.
    EXPECT_TRUE(page.findChild<QLabel*>()->isVisible());
    EXPECT_FALSE(page.countCaption().isVisible());
}

}  // namespace
}  // namespace veltrano
