/*
 * Checks the entries DesktopMenu puts into a QMenu, without opening the menu: the QActions are
 * read and triggered directly. The fixture builds a model, a menu and the entries for one role,
 * and counts how often the entries ask for the main window to be opened. A table covers what each
 * role and state shows; the other tests follow actions into the model and to the open windows.
 * After a change to the model, settle() must run before the entries are read.
 */
#include "WidgetTesting.h"

#include <QAction>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>

#include "ui/DesktopMenu.h"
#include "ui/WindowTabs.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

Invitation menuInvitation() { return Invitation("10.0.0.5", 49640, "ana", "", std::nullopt); }

// What one test needs, held together. Members are destroyed in reverse order, so the menu, and the
// entries parented to it, go while the model they refer to still exists. Keep the model declared
// before the menu.
struct Built {
    std::unique_ptr<VeltranoModel> model;
    std::unique_ptr<QMenu> menu;
    // Belongs to the menu, which is passed as its parent, so nothing here deletes it.
    DesktopMenu* entries;
    // Raised by the callback given to DesktopMenu each time it asks for the main window.
    int opened = 0;
};

class DesktopMenuTest : public ViewTest {
protected:
    std::unique_ptr<Built> build(AppRole role) {
        auto built = std::make_unique<Built>();
        built->model = model(role);
        built->menu = std::make_unique<QMenu>();
        // The callback outlives this function, so it captures the address of the heap object,
        // which stays the same when the unique_ptr is returned. A reference to the local pointer
        // would dangle.
        Built* raw = built.get();
        built->entries = new DesktopMenu(*built->model, *built->menu, [raw] { ++raw->opened; }, built->menu.get());
        return built;
    }
};

TEST_F(DesktopMenuTest, EntriesPerRoleAndState) {
    // The first flags are what the model is set to; the fields from state onwards are what the
    // menu must then show.
    struct Case {
        const char* name;
        AppRole role;
        bool configured;
        bool invited;
        bool running;
        bool busy;
        bool connected;
        bool joining;
        bool talkRequested;
        bool latched;
        const char* state;
        const char* connection;
        bool connectionEnabled;
        const char* transmission;  // none: hidden
        const char* save;
        bool saveEnabled;
    };
    // Some rows differ in one thing only. A busy central disables the server's connection entry
    // though a configuration exists. A joining client still reads "Desconectado", yet its entry
    // already offers "Desconectar", so the attempt can be ended. The combined role follows its
    // client side: with the central running and no connection it still offers "Conectar".
    const Case cases[] = {
        {"server without configuration", AppRole::server, false, false, false, false, false, false, false, false,
         "Desconectado", "Conectar central", false, nullptr, "Salvar configuração…", false},
        {"server with configuration", AppRole::server, true, false, false, false, false, false, false, false,
         "Desconectado", "Conectar central", true, nullptr, "Salvar configuração…", true},
        {"server starting", AppRole::server, true, false, false, true, false, false, false, false,
         "Desconectado", "Conectar central", false, nullptr, "Salvar configuração…", true},
        {"server running", AppRole::server, true, false, true, false, true, false, false, false,
         "Conectado", "Parar central", true, nullptr, "Salvar configuração…", true},
        {"client without invitation", AppRole::client, false, false, false, false, false, false, false, false,
         "Desconectado", "Conectar", false, nullptr, "Salvar preferências", true},
        {"client connected without invitation", AppRole::client, false, false, false, false, true, false, false, false,
         "Conectado", "Desconectar", false, nullptr, "Salvar preferências", true},
        {"client joining", AppRole::client, false, true, false, false, false, true, false, false,
         "Desconectado", "Desconectar", true, nullptr, "Salvar preferências", true},
        {"client talking", AppRole::client, false, true, false, false, true, false, true, false,
         "Conectado", "Desconectar", true, "Transmitindo", "Salvar preferências", true},
        {"client latched", AppRole::client, false, true, false, false, true, false, true, true,
         "Conectado", "Desconectar", true, "PTT travado · microfone aberto", "Salvar preferências", true},
        {"combined with a running central", AppRole::combined, true, true, true, false, false, false, false, false,
         "Desconectado", "Conectar", true, nullptr, "Salvar preferências", true},
    };
    for (const auto& c : cases) {
        auto built = build(c.role);
        VeltranoModel& shared = *built->model;
        // Every flag is set explicitly in each row, and nullopt stands for an absent configuration
        // or invitation.
        shared.setConfiguration(c.configured ? std::optional(CentralConfiguration::empty()) : std::nullopt);
        shared.setInvitation(c.invited ? std::optional(menuInvitation()) : std::nullopt);
        shared.setCentralRunning(c.running);
        shared.setCentralBusy(c.busy);
        // A server row's connected flag is not passed on. "server running" sets it, yet its
        // "Conectado" has to come from the running central alone.
        shared.setConnected(c.connected && c.role != AppRole::server);
        shared.setJoining(c.joining);
        shared.setTalkRequested(c.talkRequested);
        shared.setLatched(c.latched);
        settle();
        DesktopMenu& menu = *built->entries;
        const bool server = c.role == AppRole::server;
        EXPECT_EQ(menu.roleTitle().text().toStdString(), title(c.role)) << c.name;
        EXPECT_EQ(menu.state().text().toStdString(), c.state) << c.name;
        // QAction::isVisible() is the action's own property, so it can be read though the menu was
        // never opened.
        EXPECT_EQ(menu.internet().isVisible(), server) << c.name;
        EXPECT_EQ(menu.connection().text().toStdString(), c.connection) << c.name;
        EXPECT_EQ(menu.connection().isEnabled(), c.connectionEnabled) << c.name;
        EXPECT_EQ(menu.transmission().isVisible(), c.transmission != nullptr) << c.name;
        // A null expected text means a hidden entry. The guard is needed because comparing a
        // std::string with a null pointer is undefined.
        if (c.transmission) {
            EXPECT_EQ(menu.transmission().text().toStdString(), c.transmission) << c.name;
        }
        // Follows the talk request alone: the talking and the latched client rows both show it.
        EXPECT_EQ(menu.endTransmission().isVisible(), c.talkRequested) << c.name;
        EXPECT_EQ(menu.saveEntry().text().toStdString(), c.save) << c.name;
        EXPECT_EQ(menu.saveEntry().isEnabled(), c.saveEnabled) << c.name;
        EXPECT_EQ(menu.levelsEntry().isVisible(), !server) << c.name;
        EXPECT_EQ(menu.controlsEntry().isVisible(), !server) << c.name;
        EXPECT_EQ(menu.usersEntry().isVisible(), server) << c.name;
        EXPECT_TRUE(menu.audioEntry().isVisible()) << c.name;
        EXPECT_TRUE(menu.networkEntry().isVisible()) << c.name;
        EXPECT_EQ(menu.quitEntry().shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q)) << c.name;
    }
}

TEST_F(DesktopMenuTest, SettingsEntriesOpenTheirTabInTheWindow) {
    // Member function pointers let one loop trigger different entries. The audio entry is listed
    // twice because its target depends on the role: clientAudio for a client, bridges for a
    // server.
    const std::tuple<AppRole, QAction& (DesktopMenu::*)(), int> entries[] = {
        {AppRole::client, &DesktopMenu::audioEntry, tabs::clientAudio},
        {AppRole::server, &DesktopMenu::audioEntry, tabs::bridges},
        {AppRole::combined, &DesktopMenu::networkEntry, tabs::network},
        {AppRole::client, &DesktopMenu::levelsEntry, tabs::levels},
        {AppRole::client, &DesktopMenu::controlsEntry, tabs::controls},
        {AppRole::server, &DesktopMenu::usersEntry, tabs::users},
    };
    for (const auto& [role, entry, tab] : entries) {
        // A fresh menu for each row, so the count of openings starts at zero and must be exactly
        // one.
        auto built = build(role);
        (built->entries->*entry)().trigger();
        EXPECT_EQ(built->model->navigationTab(), tab);
        EXPECT_EQ(built->opened, 1) << "no window was open: the main window is opened";
    }
}

TEST_F(DesktopMenuTest, ShowBringsAnOpenWindowForwardAndNeverADialog) {
    auto built = build(AppRole::client);
    DesktopMenu& menu = *built->entries;

    // The dialog is a visible top-level window, the one thing that could be mistaken for the main
    // window here.
    QDialog sheet;
    sheet.show();
    settle();
    menu.showEntry().trigger();
    EXPECT_EQ(built->opened, 1) << "a dialog is not the window to bring forward";
    // Hidden before the main window appears, so the next step has only that window to find.
    sheet.hide();

    QMainWindow window;
    window.resize(400, 300);
    window.show();
    // Shown first and minimized after, so the window counts as open while it is off the screen.
    window.showMinimized();
    settle();
    menu.showEntry().trigger();
    settle();
    EXPECT_EQ(built->opened, 1) << "the open window is restored, no second one opened";
    EXPECT_FALSE(window.isMinimized());

    // Hiding differs from minimizing: a minimized window is restored in place and the count stays
    // at 1, while a hidden one no longer counts as open, so the next show goes through the
    // callback and makes it 2.
    menu.hideEntry().trigger();
    EXPECT_FALSE(window.isVisible());
    menu.showEntry().trigger();
    EXPECT_EQ(built->opened, 2) << "a hidden window comes back through the main window's opening";
}

TEST_F(DesktopMenuTest, ActionsReachTheModel) {
    auto built = build(AppRole::client);
    VeltranoModel& shared = *built->model;
    DesktopMenu& menu = *built->entries;

    // Triggering the entry turns the setting on in the model. The lines after it go the other way:
    // a change made in the model must clear the entry's check mark.
    menu.autoConnectEntry().trigger();
    EXPECT_TRUE(shared.autoConnect());
    shared.setAutoConnect(false);
    settle();
    EXPECT_FALSE(menu.autoConnectEntry().isChecked());

    // With an invitation and a join under way, the connection entry is enabled and reads
    // "Desconectar", as the table above has it. Triggering it must therefore end the join, not
    // start another.
    shared.setInvitation(menuInvitation());
    shared.setJoining(true);
    settle();
    menu.connection().trigger();
    EXPECT_FALSE(shared.joining());
    EXPECT_EQ(shared.status(), "Desconectado.");

    shared.setTalkRequested(true);
    // The entry is only visible while talk is requested, so the menu is brought up to date before
    // it is used.
    settle();
    menu.endTransmission().trigger();
    EXPECT_FALSE(shared.talkRequested());
    EXPECT_EQ(shared.status(), "Microfone sem transmissão.");
}

}  // namespace
