// The mouse wheel in the real operator window on a virtual display of the test's own (Xvfb), turned
// and pressed through the display itself (XTest): over a slider or combo box without the focus it
// scrolls the page and changes nothing, and it never gives such a control the focus; a control
// that has the focus takes the wheel and its keys as before.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <vector>

#include "Patience.h"
#include "app/MainWindow.h"
#include "app/VeltranoModel.h"
#include "ui/ContentView.h"
#include "ui/PreviewRendering.h"
#include "ui/WindowTabs.h"

#include "DisplayTestMain.h"
#include "VirtualKeyboard.h"
#include "RealWindowTest.h"
#include "VirtualPointer.h"

using namespace veltrano;

namespace {

const int wheelLimit = static_cast<int>(std::chrono::milliseconds(veltrano::testing::patience).count());

// Counts the wheel events the display delivers to the application: each reaches the widget under
// the pointer first, spontaneous, and its parents after that as copies that are not.
class WheelCount : public QObject {
public:
    int seen = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Wheel && event->spontaneous()) ++seen;
        return false;
    }
};

class OperatorWindowWheelTest : public veltrano::testing::RealWindowTest {
protected:
    VirtualPointer pointer;
    WheelCount wheels;

    // The combined window at its smallest size, filled as a running station: every page scrolls
    // and shows its sliders and pickers.
    void SetUp() override {
        ASSERT_TRUE(pointer.usable()) << "no virtual display with XTest";
        makeModel(AppRole::combined, "invitation.window-wheel-test");
        PreviewRendering::applySample(*model, PreviewRendering::sampleConfiguration(), {});
        model->setProgramFeeds({"PGM"});
        auto levels = model->audioLevels();
        levels.programFeed = "PGM";  // the program level is enabled
        model->setAudioLevels(levels);
        model->setShortcuts({ShortcutBinding{QUuid::createUuid(), "group", "Câmeras", 0, 0, {}}});
        showWindow(tabs::conversation);
        if (HasFatalFailure()) return;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        qApp->installEventFilter(&wheels);
    }

    void TearDown() override {
        qApp->removeEventFilter(&wheels);
        RealWindowTest::TearDown();
    }

    QScrollArea& page() { return *view->findChild<QScrollArea*>("pageScroll"); }

    void show(int tab) {
        view->setTab(tab);
        view->flush();
        QTest::qWait(150);  // layout of the new page
    }

    // The sliders and combo boxes an operator can reach on the page shown.
    std::vector<QWidget*> controls() {
        std::vector<QWidget*> found;
        for (QWidget* widget : view->pageWidget()->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QSlider*>(widget) || qobject_cast<QComboBox*>(widget);
            if (control && widget->isVisible() && widget->isEnabled()) found.push_back(widget);
        }
        return found;
    }
    // What every control of the window holds, and what the model stores for them.
    std::vector<int> values() {
        std::vector<int> held;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (auto* slider = qobject_cast<QSlider*>(widget)) held.push_back(slider->value());
            if (auto* combo = qobject_cast<QComboBox*>(widget)) held.push_back(combo->currentIndex());
        }
        return held;
    }
    // Where the page and the scroll areas inside it stand.
    std::vector<int> scrolled() {
        std::vector<int> at;
        for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
            at.push_back(area->verticalScrollBar()->value());
            at.push_back(area->horizontalScrollBar()->value());
        }
        return at;
    }

    // Brings `control` into view and turns the wheel over it; true once the application had them.
    bool wheelOver(QWidget& control, int notches) {
        page().ensureWidgetVisible(&control, 0, 40);
        QTest::qWait(60);
        const QPoint centre = control.mapToGlobal(control.rect().center());
        pointer.moveTo(centre.x(), centre.y());
        if (!QTest::qWaitFor([&] { return QApplication::widgetAt(centre) == &control ||
                                          control.isAncestorOf(QApplication::widgetAt(centre)); }, wheelLimit)) {
            ADD_FAILURE() << control.metaObject()->className() << " " << control.objectName().toStdString()
                          << " is not under the pointer";
            return false;
        }
        const int before = wheels.seen;
        pointer.wheel(notches);
        const bool arrived = QTest::qWaitFor([&] { return wheels.seen >= before + std::abs(notches); }, wheelLimit);
        QTest::qWait(30);  // the model's redraw of a change, had there been one
        return arrived;
    }
};

TEST_F(OperatorWindowWheelTest, TheWheelScrollsThePageAndChangesNoSliderOrPicker) {
    struct Case {
        const char* name;
        int tab;
        bool connected;  // the client's device pickers are locked while connected
    };
    const Case cases[] = {
        {"console: program picker and level", tabs::conversation, true},
        {"central panel", tabs::central, true},
        {"controls: shortcut pickers", tabs::controls, true},
        {"bridge routes", tabs::bridges, true},
        {"levels", tabs::levels, true},
        {"client audio", tabs::clientAudio, false},
        {"tally", tabs::tally, true},
    };
    bool scrolledSomewhere = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setConnected(c.connected);
        show(c.tab);
        const auto reachable = controls();
        ASSERT_FALSE(reachable.empty());
        for (QWidget* control : reachable) {
            SCOPED_TRACE(control->metaObject()->className() + (" " + control->objectName().toStdString()));
            QScrollBar& bar = *page().verticalScrollBar();
            page().ensureWidgetVisible(control, 0, 40);
            // Down while the page can go down, else up: either way it has room to move.
            const int notches = bar.value() < bar.maximum() ? 3 : -3;
            const auto held = values();
            const auto levels = model->audioLevels();
            const auto output = model->outputDeviceUID();
            const auto before = scrolled();
            ASSERT_TRUE(wheelOver(*control, notches));
            EXPECT_EQ(values(), held);
            EXPECT_EQ(model->audioLevels(), levels);
            EXPECT_EQ(model->outputDeviceUID(), output);
            EXPECT_FALSE(control->hasFocus());
            // A page that fits the window has nowhere to go.
            if (bar.maximum() > 0) {
                EXPECT_NE(scrolled(), before) << "the page did not scroll";
            }
            scrolledSomewhere = scrolledSomewhere || scrolled() != before;
        }
    }
    EXPECT_TRUE(scrolledSomewhere);
}

// Reached by keyboard (or clicked), a slider is the operator's to change: its keys move it, and so
// does the wheel over it, which then leaves the page where it is.
TEST_F(OperatorWindowWheelTest, AFocusedSliderKeepsItsKeysAndTakesTheWheel) {
    VirtualKeyboard keyboard;
    ASSERT_TRUE(keyboard.usable());
    const unsigned right = keyboard.keyCodeOf("Right");
    ASSERT_NE(right, 0u);
    show(tabs::levels);
    // The views are no QObjects of their own type: found by name.
    auto* row = view->pageWidget()->findChild<QWidget*>("microphoneLevel");
    ASSERT_NE(row, nullptr);
    QSlider& microphone = *row->findChild<QSlider*>();
    page().ensureWidgetVisible(&microphone, 0, 40);
    microphone.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return microphone.hasFocus(); }, wheelLimit));

    const double start = model->audioLevels().microphoneDB;
    keyboard.key(right, true);
    keyboard.key(right, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->audioLevels().microphoneDB == start + 1; }, wheelLimit))
        << model->audioLevels().microphoneDB;

    const int pageAt = page().verticalScrollBar()->value();
    ASSERT_TRUE(wheelOver(microphone, -2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->audioLevels().microphoneDB != start + 1; }, wheelLimit));
    EXPECT_EQ(page().verticalScrollBar()->value(), pageAt);
    EXPECT_TRUE(microphone.hasFocus());
}

}  // namespace

int main(int argc, char** argv) { return veltrano::testing::runDisplayTests(argc, argv); }
