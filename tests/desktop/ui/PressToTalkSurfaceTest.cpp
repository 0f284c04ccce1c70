/*
 * Sends sequences of mouse, key, focus and state changes to a PressToTalkSurface placed on a plain
 * widget, and compares the callbacks it makes, in order, with the expected list. Harness owns the
 * window, turns each Step into events and records "down", "up" and "latch" in calls. The main
 * table holds the central rule: a press that has begun gets one release, however the hold ends.
 * The other tests cover keyboard focus, destruction during a hold, size and accessibility.
 */
#include "WidgetTesting.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "ui/PressToTalkSurface.h"

using namespace veltrano;
using namespace veltrano::testing;

namespace {

enum class Step {
    down,          // left button down, click count 1
    doubleDown,    // left button down as the second click of a double click
    up,            // left button up
    rightDown,
    rightUp,
    spaceDown,
    spaceRepeat,   // the window system's repeat of a held Space: release and press, both marked repeats
    spaceUp,
    escape,
    otherKey,
    focusAway,     // another control takes the keyboard focus
    hide,          // the control leaves the screen
    inactive,      // the application stops being the active one
    disable,       // the owner's redraw with enabled false and a new release callback
    enable,
};

// The widgets made with new belong to their Qt parents: the control and the line edit to the
// window, the surface to the control. That is why nothing here deletes them.
struct Harness {
    QWidget window;
    QWidget* control = new QWidget(&window);
    QLineEdit* other = new QLineEdit(&window);
    PressToTalkSurface* surface = new PressToTalkSurface(control);
    std::vector<std::string> calls;
    bool withLatch = true;

    explicit Harness(bool latch = true) : withLatch(latch) {
        auto* layout = new QVBoxLayout(&window);
        control->setFixedSize(120, 120);
        layout->addWidget(control);
        layout->addWidget(other);
        configure(true, "up");
        window.show();
        // The window has to be active before any step runs, since a widget in an inactive window
        // does not have the keyboard focus and the focus steps would prove nothing.
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Replaces the enabled flag and all callbacks at once, as an owner's redraw does. upName is
    // captured by value, so the recorded name tells which set of callbacks the surface used; an
    // empty function means there is no latch.
    void configure(bool enabled, std::string upName) {
        surface->updateSurface(
            enabled, [this] { calls.push_back("down"); }, [this, upName] { calls.push_back(upName); },
            withLatch ? std::function<void()>([this] { calls.push_back("latch"); }) : std::function<void()>());
    }

    // Sends the event straight to the surface, and sendEvent() returns only once it has been
    // handled, so steps need no waiting between them. The point is the middle of the 120 by 120
    // control.
    void mouse(QEvent::Type type, Qt::MouseButton button) {
        const QPointF at(60, 60);
        // buttons() describes the state after the event, so a release reports no button held while
        // a press includes its own.
        QMouseEvent event(type, at, surface->mapToGlobal(at), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(surface, &event);
    }

    void key(QEvent::Type type, int key, bool repeat = false) {
        QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString(), repeat);
        QApplication::sendEvent(surface, &event);
    }

    void run(Step step) {
        switch (step) {
        case Step::down: mouse(QEvent::MouseButtonPress, Qt::LeftButton); break;
        case Step::doubleDown: mouse(QEvent::MouseButtonDblClick, Qt::LeftButton); break;
        case Step::up: mouse(QEvent::MouseButtonRelease, Qt::LeftButton); break;
        case Step::rightDown: mouse(QEvent::MouseButtonPress, Qt::RightButton); break;
        case Step::rightUp: mouse(QEvent::MouseButtonRelease, Qt::RightButton); break;
        case Step::spaceDown:
            // key() reaches the surface with or without focus; the focus is taken here so that a
            // later focusAway has something to take away.
            surface->setFocus(Qt::OtherFocusReason);
            key(QEvent::KeyPress, Qt::Key_Space);
            break;
        case Step::spaceRepeat:
            key(QEvent::KeyRelease, Qt::Key_Space, true);
            key(QEvent::KeyPress, Qt::Key_Space, true);
            break;
        case Step::spaceUp: key(QEvent::KeyRelease, Qt::Key_Space); break;
        case Step::escape: key(QEvent::KeyPress, Qt::Key_Escape); break;
        case Step::otherKey:
            key(QEvent::KeyPress, Qt::Key_A);
            key(QEvent::KeyRelease, Qt::Key_A);
            break;
        case Step::focusAway: other->setFocus(Qt::MouseFocusReason); break;
        case Step::hide: control->hide(); break;
        // Emits the application's own signal by hand, so what listens to it reacts as if another
        // program had come to the front, while the test window really stays active.
        case Step::inactive: Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive); break;
        case Step::disable: configure(false, "newUp"); break;
        case Step::enable: configure(true, "up"); break;
        }
    }
};

using Calls = std::vector<std::string>;

TEST(PressToTalkSurfaceTest, EventSequencesGiveOneReleasePerPress) {
    using S = Step;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Calls calls;
        bool withLatch = true;
    };
    // In a double click the second press calls "latch" in place of "down", and its release still
    // calls "up". Without a latch that press calls nothing, so the list reads down, up, up. Where
    // a hold ends early, by Escape for instance, the button's own release later adds no second
    // "up", and a second input during a hold adds no second "down".
    const Case cases[] = {
        {"hold and release", {S::down, S::up}, {"down", "up"}},
        {"release without a press", {S::up, S::spaceUp, S::escape}, {}},
        {"double click", {S::down, S::up, S::doubleDown, S::up}, {"down", "up", "latch", "up"}},
        {"double click without a latch", {S::down, S::up, S::doubleDown, S::up}, {"down", "up", "up"}, false},
        {"third click presses plainly", {S::down, S::up, S::doubleDown, S::up, S::down, S::up},
         {"down", "up", "latch", "up", "down", "up"}},
        {"Space held with repeats", {S::spaceDown, S::spaceRepeat, S::spaceRepeat, S::spaceRepeat, S::spaceUp},
         {"down", "up"}},
        {"Escape while the mouse is held", {S::down, S::escape, S::up}, {"down", "up"}},
        {"Escape while Space is held", {S::spaceDown, S::escape, S::spaceUp}, {"down", "up"}},
        {"mouse down while Space is held", {S::spaceDown, S::down, S::up, S::spaceUp}, {"down", "up"}},
        {"Space while the mouse is held", {S::down, S::spaceDown, S::spaceUp, S::up}, {"down", "up"}},
        {"other keys do nothing", {S::otherKey, S::down, S::otherKey, S::up}, {"down", "up"}},
        {"the right button does nothing", {S::rightDown, S::rightUp}, {}},
        {"focus moves to another control", {S::spaceDown, S::focusAway, S::spaceUp}, {"down", "up"}},
        {"the application becomes inactive", {S::down, S::inactive, S::up}, {"down", "up"}},
        {"the control leaves the screen", {S::down, S::hide, S::up}, {"down", "up"}},
        {"disabled while held releases through the new callback", {S::down, S::disable, S::up}, {"down", "newUp"}},
        {"a press on a disabled surface", {S::disable, S::down, S::up, S::spaceDown, S::spaceUp}, {}},
        {"enabling starts nothing", {S::disable, S::enable, S::up}, {}},
        {"enabled again presses again", {S::disable, S::enable, S::down, S::up}, {"down", "up"}},
    };
    for (const auto& c : cases) {
        // A new harness for each row, so neither a held press nor recorded calls carry over.
        Harness harness(c.withLatch);
        for (const Step step : c.steps) harness.run(step);
        EXPECT_EQ(harness.calls, c.calls) << c.name;
        // The list of calls alone would not show a surface that still believes it is held after
        // its release.
        EXPECT_FALSE(harness.surface->pressed()) << c.name;
    }
}

TEST(PressToTalkSurfaceTest, AMousePressTakesTheKeyboardFocus) {
    Harness harness;
    harness.other->setFocus();
    ASSERT_TRUE(harness.other->hasFocus());
    // The focus was put on the line edit first, so finding it on the surface afterwards proves
    // that the press moved it.
    harness.run(Step::down);
    EXPECT_TRUE(harness.surface->hasFocus());
    harness.run(Step::up);
    // Space now works on the control last clicked.
    harness.key(QEvent::KeyPress, Qt::Key_Space);
    harness.key(QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(harness.calls, (Calls{"down", "up", "down", "up"}));
}

// A control that cannot be pressed takes no focus, from the keyboard or the mouse; one that had it
// when it was disabled hands it on, and takes it again once enabled.
TEST(PressToTalkSurfaceTest, ADisabledSurfaceTakesNoFocus) {
    Harness harness;
    harness.other->setFocus();
    harness.run(Step::disable);
    harness.run(Step::down);
    harness.run(Step::up);
    EXPECT_TRUE(harness.other->hasFocus());
    // The window has only two places for the focus, so with the surface disabled, Tab from the
    // line edit has to come back to the line edit.
    QTest::keyClick(harness.other, Qt::Key_Tab);
    EXPECT_TRUE(harness.other->hasFocus()) << "Tab went to the disabled surface";

    harness.run(Step::enable);
    harness.run(Step::down);
    harness.run(Step::up);
    ASSERT_TRUE(harness.surface->hasFocus());
    // Disabling the focused surface must pass the focus on to the line edit, so that typing does
    // not go to a control that cannot be used.
    harness.run(Step::disable);
    EXPECT_FALSE(harness.surface->hasFocus());
    EXPECT_TRUE(harness.other->hasFocus());
    harness.run(Step::enable);
    // The focus is still on the line edit after enabling; Tab now finds the surface again.
    QTest::keyClick(harness.other, Qt::Key_Tab);
    EXPECT_TRUE(harness.surface->hasFocus());
}

TEST(PressToTalkSurfaceTest, DestroyingAHeldSurfaceReleasesOnce) {
    std::vector<std::string> calls;
    {
        // The surface is deleted with its parent at the end of this block. The list of calls is
        // declared outside it, because the release callback writes there during the destruction.
        QWidget control;
        auto* surface = new PressToTalkSurface(&control);
        surface->updateSurface(true, [&] { calls.push_back("down"); }, [&] { calls.push_back("up"); });
        // Starts the hold directly, without events or a shown window, and nothing releases it
        // before the block ends.
        surface->press(false);
    }
    EXPECT_EQ(calls, (Calls{"down", "up"}));
}

TEST(PressToTalkSurfaceTest, CoversItsControlAndIsAButtonForAssistiveTechnologies) {
    Harness harness;
    // The size changes after the surface was made, so it has to follow its control and not just
    // copy the first size. Its geometry is relative to the control, so it must equal the control's
    // rect(), which starts at 0,0.
    harness.control->setFixedSize(202, 202);
    settle();
    EXPECT_EQ(harness.surface->geometry(), harness.control->rect());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(harness.surface);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), PressToTalkSurface::accessibleLabel);
}

}  // namespace
