// The configuration editor of the real window against a running central: the central started by
// the model, a participant logged in to it over TLS, and the administrator opening the editor from
// the users page on a virtual display of the test's own (Xvfb), pressing its buttons with the
// display's own pointer (XTest). Saving must reach the participant as a new profile, without
// disconnecting it. And the users page on the largest configuration, scrolled with the wheel and
// pressed with the pointer. The editor walked with the keyboard is EditorKeyboardWindowTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>


#include "admin/ConfigurationEditor.h"
#include "admin/RightsGrid.h"
#include "admin/VisibleRows.h"
#include "app/MainWindow.h"
#include "app/VeltranoModel.h"
#include "network/central/CentralHarness.h"
#include "ui/ContentView.h"
#include "ui/WindowTabs.h"

#include "DisplayTestMain.h"
#include "PointerWindowTest.h"
#include "WidgetTesting.h"

using namespace veltrano;

namespace {

// The central's start; the save, the live push and its arrival. Each must come: only a failing run
// waits the suite's patience.
constexpr int startLimit = veltrano::testing::patienceMs;
constexpr int profileLimit = veltrano::testing::patienceMs;

class AdminWindowSessionTest : public veltrano::testing::PointerWindowTest {
protected:
    using PointerWindowTest::click;

    // A control the editor's lists draw.
    void click(ConfigurationEditor& editor, const QString& name) {
        const auto spot = editor.control(name);
        ASSERT_TRUE(spot) << name.toStdString();
        clickAt(spot->widget->mapToGlobal(spot->point));
    }
};

TEST_F(AdminWindowSessionTest, ASavedEditReachesTheConnectedParticipantLive) {
    ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.name = "Estúdio de teste";
    configuration.port = veltrano::testing::freeCentralPort();
    ASSERT_NE(configuration.port, 0);
    configuration.groupNames = std::vector<std::string>{"Palco"};
    Account ana = Account::named("ana");
    ana.groups["Palco"] = Membership{true, true};
    configuration.accounts = {ana};

    makeModel(AppRole::server, "invitation.admin-window-test");
    model->setConfiguration(configuration);
    model->toggleCentral();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->centralRunning(); }, startLimit)) << model->centralStatus();

    auto wire = veltrano::testing::connectAs(configuration.port, "ana", ana.key);
    wire->send(veltrano::testing::loginMessage("ana", ana.key));
    const auto welcome = veltrano::testing::next(*wire);
    ASSERT_TRUE(welcome.message && welcome.message->type == "welcome");
    ASSERT_TRUE(welcome.message->permissions);
    EXPECT_EQ(welcome.message->permissions->count("Luz"), 0u);

    model->setNavigationTab(tabs::users);
    ASSERT_NO_FATAL_FAILURE(showWindow(tabs::users, QSize(1040, 880)));
    window->trayAvailable = [] { return true; };

    ConfigurationEditor* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(openEditor(editor));
    QDialog& sheet = *view->editorSheet();

    auto& channelName = child<QLineEdit>(sheet, "channelName");
    click(channelName);
    QTest::keyClicks(&channelName, "Luz");
    click(child<QPushButton>(sheet, "addChannel"));
    click(child<QPushButton>(sheet, "section2"));
    auto& userName = child<QLineEdit>(sheet, "userName");
    click(userName);
    QTest::keyClicks(&userName, "Caio");
    click(child<QPushButton>(sheet, "addUser"));
    click(*editor, "talk:ana:Luz");
    EXPECT_EQ(editor->error(), "");
    click(child<QPushButton>(sheet, "saveCentral"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->editing(); }, profileLimit)) << model->centralStatus();
    ASSERT_TRUE(model->configuration());
    ASSERT_EQ(model->configuration()->accounts.size(), 2u);
    EXPECT_EQ(model->configuration()->accounts[1].id, "Caio");

    std::optional<Message> profile;
    for (int read = 0; read < 10 && !profile; ++read) {
        const auto received = veltrano::testing::next(*wire, std::chrono::milliseconds(profileLimit));
        ASSERT_TRUE(received.message) << "the participant was cut off or heard nothing";
        if (received.message->type == "profile") profile = received.message;
    }
    ASSERT_TRUE(profile);
    ASSERT_TRUE(profile->permissions);
    EXPECT_EQ(profile->permissions->at("Luz"), (Membership{false, true}));
    EXPECT_EQ(profile->permissions->at("Palco"), (Membership{true, true}));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return model->centralStatus() == "Alterações aplicadas ao vivo, sem desconectar a equipe.";
    }, profileLimit)) << model->centralStatus();

    wire->close();
    window.reset();
    model->toggleCentral();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->centralRunning() && !model->centralBusy(); }, startLimit));
}

// The users page of the real window on the largest configuration: the operator turns the wheel
// over the table and clicks a right of a row that came into view; that account's right changes.
TEST_F(AdminWindowSessionTest, OnTheLargestConfigurationAScrolledRowsRightIsPressed) {
    ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
    makeModel(AppRole::server, "invitation.admin-window-test");
    model->setConfiguration(veltrano::testing::largestConfiguration());
    model->setNavigationTab(tabs::users);
    ASSERT_NO_FATAL_FAILURE(showWindow(tabs::users, QSize(1040, 880)));
    auto& table = child<VisibleRows>(*view, "users-table");
    const QRect area(table.viewport()->mapToGlobal(QPoint(0, 0)), table.viewport()->size());
    veltrano::testing::DeliveredInput delivered;
    pointer.moveTo(area.center().x(), area.center().y());
    pointer.wheel(20);
    // A busy display delivers the notches late: the rows are read only once all of them have come
    // and the table has stopped moving.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.wheels >= 20; }, veltrano::testing::patienceMs))
        << delivered.wheels << " of 20 notches reached the application";
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.verticalScrollBar()->value() > 400; }, veltrano::testing::patienceMs))
        << table.verticalScrollBar()->value();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const int before = table.verticalScrollBar()->value();
        QTest::qWait(200);
        return table.verticalScrollBar()->value() == before;
    }, veltrano::testing::patienceMs));

    // A row whose whole height is in view, far below the first screenful.
    QWidget* row = nullptr;
    int index = -1;
    for (const auto& [shown, widget] : table.shownRows()) {
        const int top = widget->mapToGlobal(QPoint(0, 0)).y();
        if (top >= area.top() && top + widget->height() <= area.bottom()) {
            row = widget;
            index = shown;
            break;
        }
    }
    ASSERT_NE(row, nullptr);
    ASSERT_GT(index, 6);
    const std::string id = model->configuration()->accounts[std::size_t(index)].id;
    auto* rights = row->findChild<RightsGrid*>();
    ASSERT_NE(rights, nullptr);
    EXPECT_EQ(rights->objectName().toStdString(), "rights:" + id);
    const QPoint pill = rights->mapToGlobal(rights->pillRect(0, true).center());
    ASSERT_TRUE(area.contains(pill));
    ASSERT_NO_FATAL_FAILURE(clickAt(pill));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return model->configuration()->accounts[std::size_t(index)].groups.at("Canal 001") == Membership{true, false};
    }, veltrano::testing::patienceMs)) << id;
    EXPECT_EQ(model->configuration()->accounts[std::size_t(index) - 1].groups.at("Canal 001"), (Membership{true, true}));
    EXPECT_EQ(model->configuration()->accounts[std::size_t(index)].groups.at("Canal 002"), (Membership{true, true}));
}

}  // namespace

int main(int argc, char** argv) { return veltrano::testing::runDisplayTests(argc, argv); }
