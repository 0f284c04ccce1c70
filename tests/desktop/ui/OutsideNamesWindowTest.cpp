// The window with the names a central, an invitation or a configuration file gives it: line breaks,
// control characters, direction overrides and markup never reach a label as such, and a name of
// hundreds of characters ends in an ellipsis in its place. Nothing moves or widens for them.
#include "desktop/ui/WidgetTesting.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "protocol/Message.h"
#include "protocol/ParticipantProfile.h"
#include "style/ElidedLabel.h"
#include "ui/ConnectionBar.h"
#include "ui/ContentView.h"
#include "ui/ParticipantConsole.h"
#include "ui/SegmentedPicker.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

const QSize namesWindowSize(1040, 880);

// Everything a label must not be handed, then a name as long as a profile has room for: hundreds of
// characters over many lines, and one word no line can hold.
std::string hostileName(const std::string& base) {
    std::string name = base + "\n\r\n\t\x01\x1f\x7f\u0085\u2028\u2029\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069";
    name += "<h1 style='font-size:300px'>HTML</h1>";
    for (int line = 0; line < 30; ++line) name += "\n" + base + " linha";
    return name + " " + std::string(300, 'W');
}

std::string text(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

bool lineBreaking(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool onlyShowable(const QString& text) {
    const auto scalars = text.toStdU32String();
    return std::none_of(scalars.begin(), scalars.end(), lineBreaking);
}

// A "welcome" as a central sends it, every name in it given by `name`.
Message welcomeNaming(const std::function<std::string(const std::string&)>& name) {
    Message message("welcome");
    message.serverName = name("Central");
    message.displayName = name("Diretor");
    std::map<std::string, Membership> permissions;
    std::vector<std::string> channels;
    for (const char* channel : {"Palco", "Luz", "Som"}) {
        permissions[name(channel)] = Membership{true, true};
        channels.push_back(name(channel));
    }
    message.permissions = permissions;
    message.channelSets = std::vector<ChannelSet>{{name("Pagina"), channels}};
    message.abbreviations = std::map<std::string, std::string>{{name("Luz"), name("LZ")}};
    message.users = std::vector<std::string>{name("bia"), name("caio")};
    message.displayNames = std::map<std::string, std::string>{{name("bia"), name("Bia")}};
    message.programFeeds = std::vector<std::string>{name("PGM")};
    message.admin = true;
    return message;
}

class OutsideNamesWindowTest : public ViewTest {
protected:
    std::unique_ptr<VeltranoModel> shared = model(AppRole::combined);
    std::unique_ptr<MainWindow> window;
    ContentView* view = nullptr;

    void SetUp() override {
        window = std::make_unique<MainWindow>(title(AppRole::combined));
        view = new ContentView(*shared, tabs::conversation);
        window->setCentralWidget(view);
        window->resize(namesWindowSize);
        window->show();
        settle();
    }
    void TearDown() override {
        window.reset();
        shared.reset();
    }

    // Connected as `user`, with the profile of `message`, talking latched to its first channel,
    // hearing a priority call from the last speaker.
    void signIn(const std::string& user, const Message& message, const std::string& speaker) {
        shared->setInvitation(Invitation("127.0.0.1", 49640, user, "", std::nullopt));
        shared->setHost("127.0.0.1");
        shared->setConnectionPort("49640");
        shared->setConnected(true);
        shared->apply(ParticipantProfile(message, user, "Veltrano"), true);
        shared->setSelectedGroups({shared->permissions().begin()->first});
        shared->setLatched(true);
        shared->setTalkRequested(true);
        shared->setLastSpeaker(speaker);
        shared->setHeardUsers({speaker});
        shared->setPriorityActive(true);
        shared->setStatus("Convite de " + user + " carregado.");
        view->flush();
        settle();
    }

    QRect inWindow(const QWidget& widget) const { return QRect(widget.mapTo(window.get(), QPoint(0, 0)), widget.size()); }

    // Where the window's fixed parts are.
    std::map<std::string, QRect> places() const {
        ConnectionBar& bar = view->participant()->connectionBar();
        return {{"tab bar", inWindow(view->picker())},
                {"subtitle", inWindow(view->subtitle())},
                {"port field", inWindow(bar.portField())},
                {"Desconectar", inWindow(bar.disconnectButton())},
                {"Encerrar transmissão", inWindow(view->endTransmission())},
                {"console", inWindow(view->participant()->consolePanel())}};
    }

    // The window drawn, kept beside the test's other files (and left there when the test fails).
    QString render(const char* name) {
        const QString path = folder.filePath(QString::fromUtf8(name) + ".png");
        EXPECT_TRUE(window->grab().save(path, "PNG")) << path.toStdString();
        return path;
    }
};

TEST_F(OutsideNamesWindowTest, NamesFromOutsideNeitherMoveNorWidenTheWindow) {
    signIn("ana", welcomeNaming([](const std::string& name) { return name; }), "bia");
    const auto plain = places();
    const QString plainPicture = render("plain");

    // The longest user name an invitation may carry, with every character a label must not get.
    std::string user = "ana\n\u202E\t";
    user += std::string(128 - user.size(), 'U');
    signIn(user, welcomeNaming(hostileName), hostileName("bia"));
    const QString hostilePicture = render("hostile");

    EXPECT_EQ(window->size(), namesWindowSize);
    const QRect whole = window->rect();
    for (const auto& [what, place] : places()) {
        EXPECT_TRUE(whole.contains(place)) << what << " leaves the window: " << text(place);
        EXPECT_TRUE(place == plain.at(what)) << what << " moved from " << text(plain.at(what)) << " to " << text(place);
    }
    // The header's subtitle stays one line.
    EXPECT_LE(view->subtitle().height(), QFontMetrics(view->subtitle().font()).height() + 2);

    // No label is handed what it must not show, nor reads a name as markup.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        EXPECT_TRUE(onlyShowable(label->text())) << label->objectName().toStdString();
        if (label->text().contains(QLatin1String("<h1"))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
    }

    // The levels page, with one box per channel, is no wider than the window shows.
    view->setTab(tabs::levels);
    view->flush();
    settle();
    auto* scroll = view->findChild<QScrollArea*>("pageScroll");
    ASSERT_NE(view->pageWidget(), nullptr);
    EXPECT_LE(view->pageWidget()->width(), scroll->viewport()->width()) << "the page is wider than the window shows";
    const QString levelsPicture = render("levels");

    if (HasFailure()) {
        folder.setAutoRemove(false);
        ADD_FAILURE() << "drawn: " << plainPicture.toStdString() << ", " << hostilePicture.toStdString() << ", "
                      << levelsPicture.toStdString();
    }
}

// A short name has the room it needs in the connection bar: it shows whole, never cut to "bru…".
TEST_F(OutsideNamesWindowTest, AShortNameShowsWholeInTheInvitationBar) {
    for (const char* user : {"bruno", "u16", "ana", "Wil", "lílian"}) {
        SCOPED_TRACE(user);
        signIn(user, welcomeNaming([](const std::string& name) { return name; }), "bia");
        ASSERT_EQ(window->size(), namesWindowSize);
        auto& label = dynamic_cast<ElidedLabel&>(view->participant()->connectionBar().userText());
        EXPECT_EQ(label.shownLines().join(QLatin1Char('\n')).toStdString(), user) << "drawn " << render(user).toStdString();
    }
    if (HasFailure()) folder.setAutoRemove(false);
}

}  // namespace
