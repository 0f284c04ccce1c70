// The settings pages with real sessions, on a virtual display of the test's own (Xvfb, started here
// and stopped by its PID), pressed through the display's own pointer (XTest):
// - a participant switches HTTP control on from the "Controles" page, and a button surface presses
//   and releases its talk over HTTP;
// - an administrator sets a mixer on the "Tally" page of the central it runs (a stand-in vMix on
//   127.0.0.1) and gives the participant its input: the participant's console lights up.
// Needs the client session of the model and an audio device for it (the test command's virtual one).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <optional>

#include "admin/ControlSettingsView.h"
#include "admin/TallyView.h"
#include "app/MainWindow.h"
#include "app/VeltranoModel.h"
#include "central/Central.h"
#include "network/HeldPorts.h"
#include "network/studio/TallyFakes.h"
#include "ui/ContentView.h"
#include "ui/PanelOverlay.h"
#include "ui/ParticipantConsole.h"

#include "Patience.h"
#include "desktop/ui/DeliveredInput.h"
#include "desktop/ui/DisplayTestMain.h"
#include "desktop/ui/VirtualPointer.h"

using namespace veltrano;

namespace {

constexpr const char* channel = "Palco";
// Login and audio start; a talk, a tally change, a server start. Each must come: only a failing run
// waits the suite's patience.
constexpr int sessionLimit = veltrano::testing::patienceMs;
constexpr int actionLimit = veltrano::testing::patienceMs;

// One HTTP request to the control endpoint, made as a button surface makes it: from elsewhere, while
// the application's event loop goes on (its handler runs there). The status code, or 0 when none
// came; the answer's body goes to `answerBody` when given.
int httpRequest(std::uint16_t port, const std::string& token, const QByteArray& method, const QByteArray& path,
                const QByteArray& body = {}, QByteArray* answerBody = nullptr) {
    auto exchange = std::async(std::launch::async, [=] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(actionLimit)) return QByteArray();
        socket.write(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                     QByteArray::fromStdString(token) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket.waitForBytesWritten(actionLimit);
        QByteArray answer;
        while (socket.waitForReadyRead(actionLimit)) answer += socket.readAll();
        return answer;
    });
    if (!QTest::qWaitFor([&] { return exchange.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         3 * actionLimit))
        return 0;
    const QByteArray answer = exchange.get();
    if (answerBody) *answerBody = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    return statusLine.size() >= 2 ? statusLine[1].toInt() : 0;
}

class Pointer {
public:
    bool usable() const { return pointer_.usable(); }
    // Aimed once the widget stays put where the window finds it (a page lays out again a turn after
    // fields come or go); the release goes once the press has reached the application, and the
    // click is over once the release has been handled there, however late a busy display delivers.
    void click(QWidget& widget) {
        std::optional<QPoint> last;
        QPoint centre;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            centre = widget.mapToGlobal(widget.rect().center());
            const bool still = last == centre;
            last = centre;
            const QWidget* found = QApplication::widgetAt(centre);
            return still && found && (found == &widget || widget.isAncestorOf(found));
        }, veltrano::testing::patienceMs)) << widget.objectName().toStdString() << " is not on screen";
        veltrano::testing::DeliveredInput delivered;
        pointer_.moveTo(centre.x(), centre.y());
        pointer_.button(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.presses > 0; }, veltrano::testing::patienceMs))
            << "the press never reached the application";
        pointer_.button(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.releases > 0; }, veltrano::testing::patienceMs))
            << "the release never reached the application";
    }

private:
    VirtualPointer pointer_;
};

// A window of the application on one model, as the operator has it.
struct Window {
    std::unique_ptr<MainWindow> frame;
    ContentView* view = nullptr;

    // Side by side on the display: a click aimed at one never lands on the other.
    Window(VeltranoModel& model, AppRole role, int tab, int left = 0) : frame(std::make_unique<MainWindow>(title(role))) {
        frame->trayAvailable = [] { return true; };
        model.setNavigationTab(tab);  // the window opens on the model's tab
        view = new ContentView(model, tab);
        frame->setCentralWidget(view);
        frame->resize(1040, 880);
        frame->move(left, 0);
        frame->show();
    }
};

class SettingsPagesSessionTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    Diagnostics diagnostics{folder.filePath("diagnostic.log").toStdString()};
    Pointer pointer;
    CentralConfiguration configuration = CentralConfiguration::empty();

    void SetUp() override {
        ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
        configuration.name = "Estúdio de teste";
        Account ana = Account::named("ana");
        ana.groups[channel] = Membership{true, true};
        configuration.accounts = {ana};
    }

    std::unique_ptr<VeltranoModel> makeModel(AppRole role, const char* name) {
        return std::make_unique<VeltranoModel>(role, std::make_unique<Settings>(folder.filePath(QString(name) + ".conf")),
                                               diagnostics, std::string("invitation.") + name);
    }

    // The participant "ana" joins the central on 127.0.0.1.
    void join(VeltranoModel& participant) {
        const Account& ana = configuration.accounts.front();
        participant.setInvitation(Invitation("127.0.0.1", configuration.port, ana.id, ana.key, std::nullopt));
        participant.setHost("127.0.0.1");
        participant.setConnectionPort(std::to_string(configuration.port));
        participant.join();
        ASSERT_TRUE(QTest::qWaitFor([&] { return participant.connected(); }, sessionLimit)) << participant.status();
    }
};

TEST_F(SettingsPagesSessionTest, HTTPControlSwitchedOnFromItsPagePressesAndReleases) {
    Central central([](const std::string&) {}, [](const std::string&) {});
    // A port another test takes first is replaced by a fresh one.
    ASSERT_NE(veltrano::testing::bindFreshPort([&](std::uint16_t port) {
        configuration.port = port;
        try {
            central.start(configuration);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }), 0);
    auto participant = makeModel(AppRole::client, "participant");
    Window window(*participant, AppRole::client, tabs::controls);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.frame.get()));
    ASSERT_NO_FATAL_FAILURE(join(*participant));
    QTest::qWait(100);
    auto* page = dynamic_cast<ControlSettingsView*>(window.view->pageWidget());
    ASSERT_NE(page, nullptr);

    // A port another test takes first fails the switch: it is tried again with a fresh one.
    const std::uint16_t port = veltrano::testing::bindFreshPort([&](std::uint16_t candidate) {
        const std::string before = participant->settingsStatus();
        page->portField().selectAll();
        QTest::keyClicks(&page->portField(), QString::number(candidate));
        pointer.click(page->controlSwitch());
        return QTest::qWaitFor([&] {
                   return participant->controlRunning() || (!participant->controlBusy() && participant->settingsStatus() != before);
               }, actionLimit) &&
               participant->controlRunning();
    });
    ASSERT_NE(port, 0) << participant->settingsStatus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->controlSwitch().text() == "Desativar controle"; }, actionLimit))
        << page->controlSwitch().text().toStdString();
    EXPECT_FALSE(page->portField().isEnabled());
    EXPECT_EQ(page->settingsStatus().text().toStdString(), "Controle HTTP ativo na porta " + std::to_string(port) + ".");

    const std::string token = participant->controlToken();
    QByteArray answer;
    EXPECT_EQ(httpRequest(port, token, "GET", "/status", {}, &answer), 200) << answer.toStdString();
    EXPECT_EQ(httpRequest(port, "outro", "GET", "/status"), 401);
    const QByteArray press = QByteArray(R"({"action":"press","target":"group","name":")") + channel + R"(","source":"botao-1"})";
    EXPECT_EQ(httpRequest(port, token, "POST", "/control", press, &answer), 200) << answer.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return participant->talking(); }, actionLimit)) << participant->status();
    EXPECT_EQ(httpRequest(port, token, "POST", "/control", R"({"action":"release","source":"botao-1"})"), 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !participant->talkRequested(); }, actionLimit));

    // Switched off from the page: the endpoint is gone.
    pointer.click(page->controlSwitch());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !participant->controlRunning(); }, actionLimit));
    EXPECT_EQ(httpRequest(port, token, "GET", "/status"), 0);
    central.stop();
}

TEST_F(SettingsPagesSessionTest, AMixerSetOnTheTallyPageLightsTheParticipantsConsole) {
    veltrano::testing::FakeVmix mixer;
    ASSERT_TRUE(mixer.listening());
    auto administrator = makeModel(AppRole::server, "administrator");
    // A port another test takes first fails the start: it is tried again with a fresh one.
    ASSERT_NE(veltrano::testing::bindFreshPort([&](std::uint16_t port) {
        configuration.port = port;
        administrator->setConfiguration(configuration);
        administrator->toggleCentral();
        return QTest::qWaitFor([&] { return !administrator->centralBusy(); }, actionLimit) && administrator->centralRunning();
    }), 0) << administrator->centralStatus();
    Window central(*administrator, AppRole::server, tabs::tally);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(central.frame.get()));
    auto* page = dynamic_cast<TallyView*>(central.view->pageWidget());
    ASSERT_NE(page, nullptr);

    page->kindPicker().setCurrentIndex(2);
    Q_EMIT page->kindPicker().activated(2);  // vMix
    QTest::keyClicks(&page->addressField(), "127.0.0.1");
    QTest::keyClicks(&page->portField(), QString::number(mixer.port()));
    pointer.click(page->applyButton());
    ASSERT_TRUE(administrator->configuration()->tally);
    EXPECT_EQ(administrator->configuration()->tally->port, mixer.port());
    // The participant's input, chosen on the page.
    auto* input = page->userRows().front().input;
    input->setCurrentIndex(1);
    Q_EMIT input->activated(1);
    ASSERT_EQ(administrator->configuration()->accounts.front().tallyInput, 1);

    // The reader reads the mixer: the page shows the input on air and the participant's red dot.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mixer.open() > 0; }, actionLimit)) << administrator->tallyStatus();
    mixer.setTally("1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return administrator->tallyStates().count(1) != 0; }, actionLimit))
        << administrator->tallyStatus() << " / central running " << administrator->centralRunning() << ": "
        << administrator->centralStatus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->userRows().front().dot->color() == QColor(255, 69, 58); }, actionLimit))
        << page->userRows().front().dot->color().name().toStdString();
    EXPECT_FALSE(page->chips().isHidden());

    auto participant = makeModel(AppRole::client, "participant");
    Window console(*participant, AppRole::client, tabs::conversation, 1120);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(console.frame.get()));
    ASSERT_NO_FATAL_FAILURE(join(*participant));
    ASSERT_TRUE(QTest::qWaitFor([&] { return participant->tally() == TallyState::program; }, actionLimit));
    ParticipantConsole* seat = console.view->participant();
    ASSERT_NE(seat, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return seat->overlay().frame() == PanelOverlay::Frame::program; }, actionLimit));

    mixer.setTally("2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return participant->tally() == TallyState::preview; }, actionLimit));
    EXPECT_TRUE(QTest::qWaitFor([&] { return seat->overlay().frame() == PanelOverlay::Frame::preview; }, actionLimit));

    // "Desligado" and "Aplicar": the light goes out.
    page->kindPicker().setCurrentIndex(0);
    Q_EMIT page->kindPicker().activated(0);
    pointer.click(page->applyButton());
    ASSERT_FALSE(administrator->configuration()->tally);
    EXPECT_TRUE(QTest::qWaitFor([&] { return participant->tally() != TallyState::preview; }, actionLimit));
    // The participant's window goes before its model: a change it has still to show would read a
    // model that is gone.
    console.frame.reset();
    participant.reset();
    administrator->toggleCentral();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !administrator->centralRunning() && !administrator->centralBusy(); }, actionLimit));
}

}  // namespace

int main(int argc, char** argv) {
    veltrano::testing::DisplayTestSetup setup;
    setup.screen = "2200x960x24";
    return veltrano::testing::runDisplayTests(argc, argv, setup);
}
