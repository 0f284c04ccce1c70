// The real window as a screen reader reads it: through the accessibility bus (AT-SPI) of the test's
// own, by a small reader in Python (accessible_tree.py) that dumps the tree of this process and
// presses what a screen reader would activate. Every control a person can press, switch or type
// into has a name, a role and its state; the tab picker's tabs, a tile's "Falar" and "Ouvir", the
// rights' pills of the users page and the cells of the editor's lists are reachable and pressable.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Patience.h"
#include "admin/ConfigurationEditor.h"
#include "app/VeltranoModel.h"
#include "ui/ContentView.h"
#include "ui/ListenToggle.h"
#include "ui/PreviewRendering.h"
#include "ui/WindowTabs.h"

#include "AccessibilityBus.h"
#include "DisplayTestMain.h"
#include "RealWindowTest.h"

using namespace veltrano;

namespace {

const int treeLimit = static_cast<int>(std::chrono::milliseconds(veltrano::testing::patience).count());

// One object of the tree as the reader dumped it, the names of the objects above it, and where it
// is as roles and names, for a failure to say.
struct Found {
    QJsonObject node;
    QStringList within;
    QString path;

    QString name() const { return node["name"].toString(); }
    QString role() const { return node["role"].toString(); }
    bool has(const char* state) const { return node["states"].toArray().contains(QString::fromUtf8(state)); }
    bool acts() const { return !node["actions"].toArray().isEmpty(); }
};

void collect(const QJsonObject& node, QStringList within, const QString& path, std::vector<Found>& into) {
    const QString here = path + " / " + node["role"].toString() + " '" + node["name"].toString() + "'" +
                         (node["description"].toString().isEmpty() ? "" : " (" + node["description"].toString() + ")");
    into.push_back({node, within, here});
    within.append(node["name"].toString());
    for (const auto child : node["children"].toArray()) collect(child.toObject(), within, here, into);
}

// The roles of the controls a person presses, switches or types into.
bool isControl(const Found& found) {
    static const QStringList roles = {"push button", "toggle button", "check box", "radio button", "page tab",
                                      "text", "password text", "entry", "combo box", "slider", "spin button"};
    return roles.contains(found.role());
}

class AccessibilityTreeTest : public veltrano::testing::RealWindowTest {
protected:
    // Everything of this process on the accessibility bus, flattened depth first.
    std::vector<Found> tree() {
        QProcess reader;
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ACCESSIBLE_TREE), QStringLiteral("dump"), QString::number(QCoreApplication::applicationPid())});
        const QByteArray out = run(reader);
        std::vector<Found> all;
        const QJsonDocument document = QJsonDocument::fromJson(out);
        EXPECT_TRUE(document.isObject()) << out.left(400).toStdString();
        if (document.isObject()) collect(document.object(), {}, {}, all);
        return all;
    }

    // Does the first action (or `action`) of the first object of `role` and `name` below the object
    // named `within`.
    void press(const QString& role, const QString& name, const QString& within = QString(),
               const QString& action = QString()) {
        QProcess reader;
        QStringList arguments = {QStringLiteral(ACCESSIBLE_TREE), QStringLiteral("press"),
                                 QString::number(QCoreApplication::applicationPid()), role, name, within};
        if (!action.isEmpty()) arguments.append(action);
        reader.start(QStringLiteral("/usr/bin/python3"), arguments);
        run(reader);
    }

    // The window's event loop answers the reader's questions while it runs: an event loop that
    // waits for them, not one polled, since the reader asks one question at a time.
    QByteArray run(QProcess& reader) {
        EXPECT_TRUE(reader.waitForStarted(treeLimit)) << "python3 did not start: install it (scripts/setup.sh)";
        QEventLoop loop;
        QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(treeLimit, &loop, &QEventLoop::quit);
        if (reader.state() != QProcess::NotRunning) loop.exec();
        EXPECT_EQ(reader.state(), QProcess::NotRunning) << "the reader did not finish";
        const QByteArray errors = reader.readAllStandardError();
        EXPECT_EQ(reader.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(reader.exitCode(), 0) << errors.toStdString();
        return reader.readAllStandardOutput();
    }

    static std::vector<Found> where(const std::vector<Found>& all, const std::function<bool(const Found&)>& wanted) {
        std::vector<Found> found;
        for (const auto& each : all)
            if (wanted(each)) found.push_back(each);
        return found;
    }
    static std::optional<Found> first(const std::vector<Found>& all, const QString& role, const QString& name,
                                      const QString& within = QString()) {
        for (const auto& each : all) {
            if (each.role() == role && each.name() == name && (within.isEmpty() || each.within.contains(within))) return each;
        }
        return std::nullopt;
    }

    // Every control on screen has a name.
    static void expectEveryControlNamed(const std::vector<Found>& all) {
        for (const auto& each : where(all, [](const Found& found) { return isControl(found) && found.has("showing"); })) {
            EXPECT_FALSE(each.name().isEmpty()) << "unnamed:" << each.path.toStdString();
        }
    }

    void openFilled(AppRole role, int tab) {
        makeModel(role, "invitation.accessibility-tree-test");
        PreviewRendering::applySample(*model, PreviewRendering::sampleConfiguration(), {});
        model->setNavigationTab(tab);
        ASSERT_NO_FATAL_FAILURE(showWindow(tab, QSize(1040, 880)));
    }
};

struct RoleTabs {
    AppRole role;
    std::vector<const char*> tabs;
};
void PrintTo(const RoleTabs& c, std::ostream* out) { *out << title(c.role); }

class AccessibleTabsTest : public AccessibilityTreeTest, public ::testing::WithParamInterface<RoleTabs> {};

// The tab picker is a page tab list: each tab of the role a page tab with its name, the one shown
// selected; activating another shows its page.
TEST_P(AccessibleTabsTest, TheTabPickerOffersEveryTabOfTheRoleAsAPageTab) {
    const RoleTabs& c = GetParam();
    makeModel(c.role, "invitation.accessibility-tree-test");
    const auto shownTabs = visibleTabs(c.role, false);
    const int starting = shownTabs.front().tag;
    model->setNavigationTab(starting);
    ASSERT_NO_FATAL_FAILURE(showWindow(starting, QSize(1040, 880)));

    auto all = tree();
    const auto list = where(all, [](const Found& found) { return found.role() == "page tab list"; });
    ASSERT_EQ(list.size(), 1u) << "no page tab list";
    QStringList names;
    for (const auto child : list.front().node["children"].toArray()) {
        const Found tab{child.toObject(), {}, {}};
        EXPECT_EQ(tab.role(), "page tab") << tab.name().toStdString();
        EXPECT_TRUE(tab.acts()) << tab.name().toStdString() << " cannot be activated";
        EXPECT_EQ(tab.has("selected"), tab.name() == QString::fromUtf8(c.tabs.front())) << tab.name().toStdString();
        names.append(tab.name());
    }
    QStringList expected;
    for (const char* tab : c.tabs) expected.append(QString::fromUtf8(tab));
    EXPECT_EQ(names.join(" | ").toStdString(), expected.join(" | ").toStdString());
    expectEveryControlNamed(all);

    press(QStringLiteral("page tab"), QString::fromUtf8(c.tabs.back()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->tab() == shownTabs.back().tag; }, treeLimit)) << view->tab();
    all = tree();
    const auto last = first(all, QStringLiteral("page tab"), QString::fromUtf8(c.tabs.back()));
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->has("selected"));
}

INSTANTIATE_TEST_SUITE_P(Roles, AccessibleTabsTest,
                         ::testing::Values(RoleTabs{AppRole::client, {"Conversa", "Níveis", "Controles", "Áudio I/O", "Rede"}},
                                           RoleTabs{AppRole::server, {"Central", "Users", "Tally", "Áudio I/O", "Rede"}}),
                         [](const auto& info) { return info.param.role == AppRole::client ? "client" : "server"; });

struct Announcement {
    QAccessible::Event type;
    std::string name;
    bool checked;
    bool painted;  // an item a widget paints, not a widget
    bool operator==(const Announcement&) const = default;
};
void PrintTo(const Announcement& a, std::ostream* out) {
    *out << (a.type == QAccessible::Focus ? "focus " : "state ") << a.name << (a.checked ? " (checked)" : "");
}

std::vector<Announcement> announcedToReader;

// What Qt would hand the bridge of focus and state changes.
void recordAnnouncement(QAccessibleEvent* event) {
    if (event->type() != QAccessible::Focus && event->type() != QAccessible::StateChanged) return;
    QAccessibleInterface* item = event->accessibleInterface();
    if (!item) return;
    announcedToReader.push_back({event->type(), item->text(QAccessible::Name).toStdString(), item->state().checked != 0,
                                 item->object() == nullptr});
}

std::vector<Announcement> paintedAnnouncements() {
    std::vector<Announcement> painted;
    for (const auto& each : announcedToReader)
        if (each.painted) painted.push_back(each);
    return painted;
}

// A tile's "Falar" and "Ouvir" are switches with their state and a press action, inside the tile
// named by its channel; the page arrows have names; a direct user's check box is named by the user
// with its state. Pressing "Ouvir" switches listening.
TEST_F(AccessibilityTreeTest, ATilesTalkAndListenAreSwitchesWithTheirState) {
    makeModel(AppRole::client, "invitation.accessibility-tree-test");
    model->setInvitation(Invitation("127.0.0.1", 49640, "ana", "", std::nullopt));
    std::map<std::string, Membership> permissions;
    TextSet names;
    for (const char* channel : {"Palco", "Plateia", "Câmeras", "Luz", "Som", "Direção", "Vídeo"}) {
        permissions[channel] = Membership{true, true};
        names.insert(channel);
    }
    model->setPermissions(permissions);
    model->setPages(ChannelSet::pages(std::nullopt, names));
    model->setSelectedGroups({"Palco"});
    model->setListening({"Plateia"});
    model->setDirectUsers({"bia", "caio"});
    model->setSelectedUsers({"caio"});
    model->setConnected(true);
    ASSERT_NO_FATAL_FAILURE(showWindow(tabs::conversation, QSize(1040, 880)));

    const auto all = tree();
    struct Expected {
        const char* channel;
        bool talk;
        bool listen;
    };
    for (const Expected& e : {Expected{"Palco", true, false}, Expected{"Plateia", false, true}}) {
        const QString channel = QString::fromUtf8(e.channel);
        for (const auto& [name, on] : {std::pair{"Falar", e.talk}, std::pair{"Ouvir", e.listen}}) {
            const auto control = first(all, QStringLiteral("check box"), QString::fromUtf8(name), channel);
            ASSERT_TRUE(control) << name << " of " << e.channel << " is not a named switch";
            EXPECT_EQ(control->has("checked"), on) << name << " of " << e.channel;
            EXPECT_TRUE(control->acts()) << name << " of " << e.channel << " cannot be pressed";
        }
    }
    for (const char* arrow : {"Página anterior", "Próxima página"}) {
        EXPECT_TRUE(first(all, QStringLiteral("push button"), QString::fromUtf8(arrow))) << arrow;
    }
    // The label the hold-to-talk surfaces have always had.
    EXPECT_TRUE(first(all, QStringLiteral("push button"),
                      QStringLiteral("PTT. Mantenha pressionado para falar; solte para encerrar."), QStringLiteral("Palco")));
    for (const auto& [user, selected] : {std::pair{"bia", false}, std::pair{"caio", true}}) {
        const auto check = first(all, QStringLiteral("check box"), QString::fromUtf8(user));
        ASSERT_TRUE(check) << user << " has no named check box";
        EXPECT_EQ(check->has("checked"), selected) << user;
    }
    expectEveryControlNamed(all);

    announcedToReader.clear();
    const auto previous = QAccessible::installUpdateHandler(recordAnnouncement);
    press(QStringLiteral("check box"), QStringLiteral("Ouvir"), QStringLiteral("Palco"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->listening().count("Palco") == 1; }, treeLimit));
    EXPECT_EQ(model->listening().count("Plateia"), 1u);
    // A screen reader listening is told that the switch it pressed is on now.
    const Announcement switched{QAccessible::StateChanged, "Ouvir", true, false};
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return std::count(announcedToReader.begin(), announcedToReader.end(), switched) == 1;
    }, treeLimit));
    QAccessible::installUpdateHandler(previous);

    // The long press that makes a channel the priority one has its action too.
    press(QStringLiteral("check box"), QStringLiteral("Ouvir"), QStringLiteral("Plateia"),
          QString::fromUtf8(ListenToggle::longPressAction));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->audioLevels().priorityChannel == "Plateia"; }, treeLimit));
}

// Every page of the fullest window (the combined role, a running station's sample) names every
// control it shows; the central panel's painted rights table reads as its rights, shown, not
// switched there.
TEST_F(AccessibilityTreeTest, EveryPageNamesEveryControlItShows) {
    ASSERT_NO_FATAL_FAILURE(openFilled(AppRole::combined, tabs::conversation));
    model->setConnected(true);
    for (const auto& tab : visibleTabs(AppRole::combined, false)) {
        SCOPED_TRACE(tab.label);
        view->setTab(tab.tag);
        view->flush();
        expectEveryControlNamed(tree());
    }

    view->setTab(tabs::central);
    view->flush();
    const Account account = model->configuration()->accounts.front();
    const std::string channel = model->configuration()->allGroups().front();
    const QString name = QStringLiteral("Ouvir · %1 · %2").arg(QString::fromStdString(account.id), QString::fromStdString(channel));
    const auto right = first(tree(), QStringLiteral("check box"), name);
    ASSERT_TRUE(right) << name.toStdString() << " is not in the central panel";
    EXPECT_EQ(right->has("checked"), account.groups.count(channel) && account.groups.at(channel).listen);
    EXPECT_FALSE(right->acts());
}

// The sign-in fields are named by their labels, not only by placeholders that typing hides.
TEST_F(AccessibilityTreeTest, TheSignInFieldsHaveNames) {
    makeModel(AppRole::client, "invitation.accessibility-tree-test");
    ASSERT_NO_FATAL_FAILURE(showWindow(tabs::conversation, QSize(1040, 880)));
    const auto all = tree();
    EXPECT_TRUE(first(all, QStringLiteral("text"), QStringLiteral("Seu usuário")));
    EXPECT_TRUE(first(all, QStringLiteral("password text"), QStringLiteral("Sua senha")));
    expectEveryControlNamed(all);
}

// The users page's rights are check boxes named by right, account and channel, with their state;
// pressing one through the bus changes that account's right.
TEST_F(AccessibilityTreeTest, TheUsersPagesRightsAreNamedCheckBoxes) {
    ASSERT_NO_FATAL_FAILURE(openFilled(AppRole::server, tabs::users));
    const Account account = model->configuration()->accounts.front();
    const std::string channel = model->configuration()->allGroups().front();
    const bool talking = account.groups.count(channel) && account.groups.at(channel).talk;
    const QString name = QStringLiteral("Falar · %1 · %2").arg(QString::fromStdString(account.id), QString::fromStdString(channel));

    const auto all = tree();
    const auto pill = first(all, QStringLiteral("check box"), name);
    ASSERT_TRUE(pill) << name.toStdString() << " is not there";
    EXPECT_EQ(pill->has("checked"), talking);
    EXPECT_TRUE(pill->acts());
    // The account's switches keep the labels they have always had.
    for (const char* label : {"Ativo", "ADM", "Trava canais", "Trava ajustes"}) {
        EXPECT_TRUE(first(all, QStringLiteral("check box"), QString::fromUtf8(label))) << label;
    }
    expectEveryControlNamed(all);

    press(QStringLiteral("check box"), name);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const auto& now = model->configuration()->accounts.front();
        return (now.groups.count(channel) && now.groups.at(channel).talk) != talking;
    }, treeLimit));
}

// A screen reader follows the keyboard over a row's rights: the pill the keyboard moves to takes
// the focus, and a right switched with Space says so, as a standard check box's events do.
TEST_F(AccessibilityTreeTest, TheKeyboardsPillAndASwitchedRightAreAnnounced) {
    ASSERT_NO_FATAL_FAILURE(openFilled(AppRole::server, tabs::users));
    // A copy: the switch replaces the configuration.
    const Account account = model->configuration()->accounts.front();
    const std::string channel = model->configuration()->allGroups().front();
    const bool listening = account.groups.count(channel) && account.groups.at(channel).listen;
    auto* rights = view->findChild<QWidget*>(QStringLiteral("rights:") + QString::fromStdString(account.id));
    ASSERT_NE(rights, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(QAccessible::isActive()) << "Qt's accessibility bridge is not on";

    announcedToReader.clear();
    const auto previous = QAccessible::installUpdateHandler(recordAnnouncement);
    rights->setFocus();
    QTest::keyClick(rights, Qt::Key_Right);
    QTest::keyClick(rights, Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paintedAnnouncements().size() >= 3; }, treeLimit));
    QAccessible::installUpdateHandler(previous);

    const std::string id = account.id;
    const std::vector<Announcement> expected = {
        {QAccessible::Focus, "Falar · " + id + " · " + channel, account.groups.count(channel) && account.groups.at(channel).talk, true},
        {QAccessible::Focus, "Ouvir · " + id + " · " + channel, listening, true},
        {QAccessible::StateChanged, "Ouvir · " + id + " · " + channel, !listening, true},
    };
    EXPECT_EQ(paintedAnnouncements(), expected);
}

// The editor's lists expose the cells in view: the users list's switches and rights as named
// check boxes with their state, pressable through the bus.
TEST_F(AccessibilityTreeTest, TheEditorsListsExposeTheirCells) {
    ASSERT_NO_FATAL_FAILURE(openFilled(AppRole::server, tabs::users));
    model->editCentral();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->editorSheet() != nullptr; }, treeLimit));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->editorSheet()));
    auto* editor = view->editorSheet()->findChild<ConfigurationEditor*>();
    ASSERT_NE(editor, nullptr);

    // Each section's list, by the name it has for a screen reader, shows its cells, every one named.
    const char* const lists[] = {"Canais", "Grupos", "Usuários", "Fala individual"};
    for (int section : {1, 3, 0, 2}) {
        SCOPED_TRACE(lists[section]);
        if (editor->section() != section) {
            press(QStringLiteral("push button"), QString::fromUtf8(ConfigurationEditor::sectionTitles[section]));
            ASSERT_TRUE(QTest::qWaitFor([&] { return editor->section() == section; }, treeLimit));
        }
        const auto all = tree();
        const auto cells = where(all, [&](const Found& found) {
            return found.within.contains(QString::fromUtf8(lists[section])) && isControl(found);
        });
        EXPECT_FALSE(cells.empty()) << "the list shows no cells";
        expectEveryControlNamed(all);
    }

    const auto all = tree();
    const Account account = model->configuration()->accounts.front();
    const QString active = QStringLiteral("ENABLE · %1: %2").arg(QString::fromStdString(account.id),
                                                                   account.enabled ? "ligado" : "desligado");
    const auto enabled = first(all, QStringLiteral("check box"), active, QStringLiteral("Usuários"));
    ASSERT_TRUE(enabled) << active.toStdString() << " is not there";
    EXPECT_EQ(enabled->has("checked"), account.enabled);
    EXPECT_TRUE(enabled->acts());
    const auto rights = where(all, [](const Found& found) {
        return found.within.contains("Usuários") && found.role() == "check box" && found.name().startsWith("Ouvir · ");
    });
    EXPECT_FALSE(rights.empty()) << "the users list shows no rights";

    press(QStringLiteral("check box"), active, QStringLiteral("Usuários"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->draft().accounts.front().enabled != account.enabled; }, treeLimit));

    // A cell to type in opens its field as a click does; the field is named for its cell.
    const auto typed = where(all, [](const Found& found) {
        return found.within.contains("Usuários") && found.role() == "text" && found.name().startsWith("Nome exibido · ");
    });
    ASSERT_FALSE(typed.empty()) << "the users list shows no display names";
    press(QStringLiteral("text"), typed.front().name(), QStringLiteral("Usuários"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; }, treeLimit));
    const QString opened = typed.front().name().section(QStringLiteral(": "), 0, 0);
    const auto field = where(tree(), [&](const Found& found) { return found.has("focused"); });
    ASSERT_EQ(field.size(), 1u);
    EXPECT_EQ(field.front().name().toStdString(), opened.toStdString());
    EXPECT_EQ(field.front().role(), "text");
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir buses;
    veltrano::testing::AccessibilityBus bus(buses.path().toStdString());
    veltrano::testing::DisplayTestSetup setup;
    setup.environment = [&](const QTemporaryDir&) {
        // Qt reads the tree out to the bus whether or not a screen reader has said it listens.
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        qputenv("QT_ACCESSIBILITY", "1");
    };
    setup.companion = [&]() -> std::shared_ptr<void> {
        if (!bus.start()) return nullptr;
        return std::make_shared<int>(0);
    };
    return veltrano::testing::runDisplayTests(argc, argv, setup);
}
