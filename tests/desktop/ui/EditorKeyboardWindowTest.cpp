// The configuration editor of the real window, on a virtual display of the test's own (Xvfb),
// used with the display's own keyboard (XTest): its lists walked with the view following and
// their headings in view, on the largest configuration validation accepts, and Return and Escape
// in every part of the sheet leaving it open with every edit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <nlohmann/json.hpp>

#include "admin/ConfigurationEditor.h"
#include "admin/EditorGrid.h"
#include "app/MainWindow.h"
#include "app/VeltranoModel.h"
#include "ui/ContentView.h"
#include "ui/WindowTabs.h"

#include "DisplayTestMain.h"
#include "DisplayWindows.h"
#include "Patience.h"
#include "PointerWindowTest.h"
#include "VirtualKeyboard.h"
#include "WidgetTesting.h"

using namespace veltrano;

namespace {

class EditorKeyboardWindowTest : public veltrano::testing::PointerWindowTest {};

// What the display shows of `area` (global coordinates).
QImage onDisplay(const QRect& area) {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// What the display shows of `area` once it has stopped changing: the same after another turn of the
// event loop, whose repaints reach the display before the next grab.
QImage settledOnDisplay(const QRect& area) {
    QImage shown = onDisplay(area);
    [[maybe_unused]] const bool still = QTest::qWaitFor([&] {
        QTest::qWait(50);
        QImage again = onDisplay(area);
        std::swap(again, shown);
        return again == shown;
    }, veltrano::testing::patienceMs);
    return shown;
}

// The smallest rectangle holding every pixel in which two images of one area differ.
QRect changedPart(const QImage& before, const QImage& after) {
    QRect changed;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    return changed;
}

// The editor's users list reached with Tab and walked with the arrows of the display's own
// keyboard: the list marks the cell the keys are on, and only while it has the focus; Space on
// "Falar" gives the account the right, as a click does.
TEST_F(EditorKeyboardWindowTest, InTheEditorARightIsGivenWithTheKeyboardAloneOnTheMarkedCell) {
    ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
    VirtualKeyboard keyboard;
    ASSERT_TRUE(keyboard.usable());
    const unsigned tab = keyboard.keyCodeOf("Tab");
    const unsigned right = keyboard.keyCodeOf("Right");
    const unsigned space = keyboard.keyCodeOf("space");
    ASSERT_TRUE(tab && right && space);
    const auto press = [&](unsigned key) {
        keyboard.key(key, true);
        keyboard.key(key, false);
    };

    CentralConfiguration configuration = CentralConfiguration::empty();
    configuration.name = "Estúdio de teste";
    configuration.groupNames = std::vector<std::string>{"Palco"};
    configuration.accounts = {Account::named("ana")};
    makeModel(AppRole::server, "invitation.admin-window-test");
    model->setConfiguration(configuration);
    model->setNavigationTab(tabs::users);
    ASSERT_NO_FATAL_FAILURE(showWindow(tabs::users, QSize(1040, 880)));
    ConfigurationEditor* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(openEditor(editor));
    QDialog& sheet = *view->editorSheet();
    click(child<QPushButton>(sheet, "section2"));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));

    const auto spot = editor->control("copyUser:ana");
    ASSERT_TRUE(spot);
    QWidget& list = *spot->widget->parentWidget();
    const QRect area(spot->widget->mapToGlobal(QPoint(0, 0)), spot->widget->size());
    const auto cellOnDisplay = [&](const char* name) { return editor->control(name)->point; };
    // Drawn as the section shows it, before the focus comes: the click's release may have been
    // handled a moment ago, its repaint not yet.
    const QImage unfocused = settledOnDisplay(area);
    // The mark (what differs from the list without the focus) is round the cell, and nowhere else.
    const auto markedOn = [&](const char* name) {
        return QTest::qWaitFor([&] {
            const QRect changed = changedPart(unfocused, onDisplay(area));
            return changed.contains(cellOnDisplay(name)) && changed.width() < 150 && changed.height() < 50;
        }, veltrano::testing::patienceMs);
    };

    // From the section's button, on through the section's fields to the list.
    for (int presses = 0; presses < 10 && QApplication::focusWidget() != &list; ++presses) {
        QWidget* before = QApplication::focusWidget();
        press(tab);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != before; }, veltrano::testing::patienceMs));
    }
    ASSERT_EQ(QApplication::focusWidget(), &list);
    EXPECT_TRUE(markedOn("copyUser:ana"));
    for (const char* cell : {"removeUser:ana", "displayName:ana", "ENABLE:ana", "ADM:ana", "Trava canais:ana",
                             "Trava ajustes:ana", "talk:ana:Palco"}) {
        SCOPED_TRACE(cell);
        press(right);
        EXPECT_TRUE(markedOn(cell));
    }
    EXPECT_EQ(list.accessibleDescription(), "Falar · ana · Palco: desligado");
    press(space);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return editor->draft().accounts[0].groups.count("Palco") &&
               editor->draft().accounts[0].groups.at("Palco") == Membership{false, true};
    }, veltrano::testing::patienceMs));
    EXPECT_EQ(list.accessibleDescription(), "Falar · ana · Palco: ligado");
    EXPECT_TRUE(markedOn("talk:ana:Palco"));  // the mark and the green of the right given
}


// Keys of the display's own keyboard, by X's names ("Tab", "Next", "a"), one after another; a
// name after "Shift+" or "Control+" is pressed with that key held.
class Keys {
public:
    explicit Keys(VirtualKeyboard& keyboard) : keyboard_(keyboard) {}
    void press(const std::string& name) {
        std::vector<unsigned> held;
        std::string key = name;
        for (const char* modifier : {"Shift+", "Control+"}) {
            if (key.rfind(modifier, 0) == 0) {
                held.push_back(keyboard_.keyCodeOf(std::string(modifier) == "Shift+" ? "Shift_L" : "Control_L"));
                key = key.substr(std::string(modifier).size());
            }
        }
        const unsigned code = keyboard_.keyCodeOf(key.c_str());
        ASSERT_NE(code, 0u) << name;
        for (const unsigned modifier : held) keyboard_.key(modifier, true);
        keyboard_.key(code, true);
        keyboard_.key(code, false);
        for (const unsigned modifier : held) keyboard_.key(modifier, false);
    }
    // Lower-case letters, digits and blanks.
    void type(const std::string& text) {
        for (const char letter : text) press(letter == ' ' ? "space" : std::string(1, letter));
    }

private:
    VirtualKeyboard& keyboard_;
};

// The largest configuration, named so that it could be saved.
CentralConfiguration largestNamed() {
    CentralConfiguration configuration = veltrano::testing::largestConfiguration();
    configuration.name = "grande";
    return configuration;
}

std::string comparable(const CentralConfiguration& configuration) { return nlohmann::json(configuration).dump(); }

// The editor of the largest configuration in the real window, typed into with the display's own
// keyboard: Return in the central's name, Return after a right switched with Space in the users
// list, and Return in "Nome de login do usuário" (where 256 accounts refuse the addition), Escape
// in each: the sheet stays, the refusal shows, and the working copy holds exactly the edits made.
// The display shows the sheet by its title.
TEST_F(EditorKeyboardWindowTest, InTheEditorReturnAndEscapeKeepTheSheetAndEveryEdit) {
    ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
    VirtualKeyboard keyboard;
    ASSERT_TRUE(keyboard.usable());
    Keys keys(keyboard);
    const CentralConfiguration original = largestNamed();
    makeModel(AppRole::server, "invitation.admin-window-test");
    model->setConfiguration(original);
    model->setNavigationTab(tabs::users);
    ASSERT_NO_FATAL_FAILURE(showWindow(tabs::users, QSize(1040, 880)));
    ConfigurationEditor* opened = nullptr;
    ASSERT_NO_FATAL_FAILURE(openEditor(opened));
    QPointer<ConfigurationEditor> editor(opened);
    QPointer<QDialog> sheet(view->editorSheet());
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    DisplayWindows windows;
    EXPECT_TRUE(veltrano::testing::eventually([&] { return windows.find(ConfigurationEditor::title).has_value(); }));

    // Each key's effect is waited for; had a key closed the sheet, the editor is gone.
    const auto until = [&](const std::function<bool(const ConfigurationEditor&)>& done) {
        return QTest::qWaitFor([&] { return !editor || done(*editor); }, veltrano::testing::patienceMs) && editor && sheet && sheet->isVisible();
    };
    click(editor->nameField());
    keys.press("End");
    keys.type("b");
    keys.press("Return");
    keys.press("Escape");
    keys.type("c");
    ASSERT_TRUE(until([](const auto& shown) { return shown.draft().name == "grandebc"; })) << "the sheet closed";

    click(child<QPushButton>(*sheet, "section2"));
    click(editor->userNameField());
    keys.press("Tab");
    keys.press("Tab");
    for (int step = 0; step < 7; ++step) keys.press("Right");
    ASSERT_TRUE(until([](const auto&) {
        return QApplication::focusWidget() &&
               QApplication::focusWidget()->accessibleDescription() == "Falar · usuario-001 · Canal 001: ligado";
    }));
    keys.press("space");
    keys.press("Return");
    keys.press("Escape");
    keys.press("Right");
    keys.press("space");
    ASSERT_TRUE(until([](const auto& shown) {
        return shown.draft().accounts[0].groups.at("Canal 001") == Membership{false, true};
    })) << "the sheet closed";

    click(editor->userNameField());
    keys.type("extra");
    keys.press("Return");
    keys.press("Escape");
    ASSERT_TRUE(until([](const auto& shown) { return shown.error() == "Use um nome de usuário único, de até 128 bytes."; }))
        << "the sheet closed";
    EXPECT_TRUE(editor->errorLine().isVisible());

    CentralConfiguration expected = original;
    expected.name = "grandebc";
    expected.accounts[0].groups["Canal 001"] = Membership{false, true};
    EXPECT_EQ(comparable(editor->draft()), comparable(expected));
    EXPECT_TRUE(model->editing());
}

// The editor's users list of the largest configuration, its sheet open in the real window.
class LargestUsersListTest : public EditorKeyboardWindowTest {
protected:
    std::unique_ptr<VirtualKeyboard> keyboard;
    std::unique_ptr<Keys> keys;
    ConfigurationEditor* editor = nullptr;
    EditorGrid* list = nullptr;
    QRect scrolling;  // in the list's viewport

    void SetUp() override {
        ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
        keyboard = std::make_unique<VirtualKeyboard>();
        ASSERT_TRUE(keyboard->usable());
        keys = std::make_unique<Keys>(*keyboard);
        makeModel(AppRole::server, "invitation.admin-window-test");
        model->setConfiguration(largestNamed());
        model->setNavigationTab(tabs::users);
        ASSERT_NO_FATAL_FAILURE(showWindow(tabs::users, QSize(1040, 880)));
        ASSERT_NO_FATAL_FAILURE(openEditor(editor));
        QDialog& sheet = *view->editorSheet();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        click(child<QPushButton>(sheet, "section2"));
        list = dynamic_cast<EditorGrid*>(editor->control("copyUser:usuario-001")->widget->parentWidget());
        ASSERT_NE(list, nullptr);
        scrolling = list->scrollingView();
    }
    // From "Nome de login do usuário", Tab to the list past "Adicionar usuário".
    void tabIntoList() {
        click(editor->userNameField());
        keys->press("Tab");
        keys->press("Tab");
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == list; }, veltrano::testing::patienceMs));
    }
    std::string described() const { return list->accessibleDescription().toStdString(); }
    int account() const {
        const std::string text = described();
        const auto at = text.find("usuario-");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 8, 3));
    }
    // The cursor's cell whole in view: below the heading, and beside the accounts' column unless
    // it is one of the column's own.
    bool cellWhole() const {
        const QRect cell = list->cursorInView();
        const QRect below(QPoint(0, scrolling.top()), scrolling.bottomRight());
        return below.contains(cell) && (cell.right() < scrolling.left() || cell.left() >= scrolling.left());
    }
    // The keys pressed, and the cursor moved on with the list keeping the focus.
    bool moved(std::initializer_list<const char*> names) {
        const std::string before = described();
        for (const char* name : names) keys->press(name);
        return QTest::qWaitFor([&] { return described() != before; }, veltrano::testing::patienceMs) && QApplication::focusWidget() == list;
    }
    // What an area of the display shows once it has stopped changing.
    static QImage settled(const QRect& area) { return settledOnDisplay(area); }
    // What an area shows once the display has redrawn it after a change from `before`.
    static QImage redrawnFrom(const QRect& area, const QImage& before) {
        [[maybe_unused]] const bool changed = QTest::qWaitFor([&] { return onDisplay(area) != before; }, veltrano::testing::patienceMs);
        return settled(area);
    }
};

// Reached with Tab while 2 px of a line show under the heading, the cursor is on a line that
// shows whole; PageDown and PageUp take it through every account to the last and back, its cell
// always whole in view and the list keeping the focus; Shift+Tab and Tab cross from a line's first
// cell to the end of the line above and back.
TEST_F(LargestUsersListTest, TheKeyboardWalksEveryAccountBothWaysWithTheViewFollowing) {
    list->verticalScrollBar()->setValue(list->line(91).bottom() - 1 - scrolling.top());  // 2 px of usuario-091
    ASSERT_NO_FATAL_FAILURE(tabIntoList());
    EXPECT_EQ(described(), "Duplicar usuário · usuario-092");
    EXPECT_TRUE(cellWhole());

    for (int pages = 0; account() < 256; ++pages) {
        ASSERT_LT(pages, 100) << described();
        const int before = account();
        ASSERT_TRUE(moved({"Next"})) << "PageDown from usuario-" << before;
        EXPECT_GT(account(), before);
        EXPECT_TRUE(cellWhole()) << described();
    }
    for (int pages = 0; account() > 1; ++pages) {
        ASSERT_LT(pages, 100) << described();
        const int before = account();
        ASSERT_TRUE(moved({"Prior"})) << "PageUp from usuario-" << before;
        EXPECT_LT(account(), before);
        EXPECT_TRUE(cellWhole()) << described();
    }
    ASSERT_TRUE(moved({"Control+End"}));
    EXPECT_EQ(described(), "Ouvir · usuario-256 · Canal 128: ligado");
    EXPECT_TRUE(cellWhole());
    ASSERT_TRUE(moved({"Home"}));
    EXPECT_EQ(described(), "Duplicar usuário · usuario-256");
    ASSERT_TRUE(moved({"Shift+Tab"}));
    EXPECT_EQ(described(), "Ouvir · usuario-255 · Canal 128: ligado");
    EXPECT_TRUE(cellWhole());
    ASSERT_TRUE(moved({"Tab"}));
    EXPECT_EQ(described(), "Duplicar usuário · usuario-256");
    EXPECT_TRUE(cellWhole());
    ASSERT_TRUE(moved({"Control+Home"}));
    EXPECT_EQ(described(), "Duplicar usuário · usuario-001");
    EXPECT_TRUE(cellWhole());
}

// The heading row and the accounts' column stay where they are while the rights scroll under
// them, sideways and down: at the last channel and the last account the display shows the same
// heading and the same names as at the first.
TEST_F(LargestUsersListTest, TheHeadingAndTheAccountsColumnStayInViewEitherWay) {
    ASSERT_GT(scrolling.top(), 0);
    ASSERT_GT(scrolling.left(), 0);
    const QPoint origin = list->viewport()->mapToGlobal(QPoint(0, 0));
    const QRect corner(origin, QSize(scrolling.left(), scrolling.top()));
    const QRect heading(origin + QPoint(scrolling.left(), 0), QSize(scrolling.width(), scrolling.top()));
    const QRect column(origin + QPoint(0, scrolling.top()), QSize(scrolling.left(), scrolling.height()));
    const QImage cornerAtFirst = settled(corner);

    ASSERT_NO_FATAL_FAILURE(tabIntoList());
    ASSERT_TRUE(moved({"Right", "Right", "Right"}));  // off the column, onto "ENABLE"
    ASSERT_TRUE(QTest::qWaitFor([&] { return described() == "ENABLE · usuario-001: ligado"; }, veltrano::testing::patienceMs)) << described();
    const QImage columnAtFirst = settled(column);
    // The whole list is read once the display shows the rights scrolled fully sideways.
    const QRect all(origin, list->viewport()->size());
    const QImage atFirstChannel = settled(all);
    ASSERT_TRUE(moved({"End"}));
    EXPECT_EQ(described(), "Ouvir · usuario-001 · Canal 128: ligado");
    EXPECT_TRUE(cellWhole());
    const QImage atLastChannel = redrawnFrom(all, atFirstChannel);
    EXPECT_TRUE(atLastChannel.copy(column.translated(-origin)) == columnAtFirst) << "the accounts' column moved sideways";
    EXPECT_TRUE(atLastChannel.copy(corner.translated(-origin)) == cornerAtFirst) << "the heading's corner moved";

    const QImage headingAtFirst = atLastChannel.copy(heading.translated(-origin));
    for (int pages = 0; account() < 256; ++pages) {
        ASSERT_LT(pages, 100) << described();
        ASSERT_TRUE(moved({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down"})) << described();
    }
    EXPECT_EQ(described(), "Ouvir · usuario-256 · Canal 128: ligado");
    EXPECT_TRUE(cellWhole());
    const QImage atLastAccount = redrawnFrom(all, atLastChannel);
    EXPECT_TRUE(atLastAccount.copy(heading.translated(-origin)) == headingAtFirst) << "the heading scrolled away";
    EXPECT_TRUE(atLastAccount.copy(corner.translated(-origin)) == cornerAtFirst) << "the heading's corner scrolled away";
}

}  // namespace

int main(int argc, char** argv) { return veltrano::testing::runDisplayTests(argc, argv); }
