/*
 * Drives ShortcutMonitor in three ways: hand-made events given straight to its handler, Qt key
 * events put through its conversion, and the started application filter with real focused widgets.
 * The handler tests give every event its own time, so double-click timing does not depend on how
 * fast the test runs. A Recorder turns the monitor's callbacks into lines of text, and the tests
 * compare those lines, in order, with what they expect. The monitor carries state from one event
 * to the next (the keys held, the previous press, an armed recording), so the order of the steps
 * matters throughout.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "app/ShortcutMonitor.h"
#include "Patience.h"

using namespace veltrano;

namespace {

// X11 / evdev scan codes.
constexpr std::uint16_t keyA = 38;
constexpr std::uint16_t keyB = 56;
constexpr std::uint16_t keyT = 28;
constexpr std::uint16_t keySpace = 65;
constexpr std::uint64_t shift = ShortcutBinding::shift;
constexpr std::uint64_t control = ShortcutBinding::control;
constexpr int interval = 400;  // ms, the double-click interval of these cases

using Kind = ShortcutMonitor::KeyEvent::Kind;

// The label defaults to a non-empty text because a binding with an empty one never matches. The
// fresh id plays no part in these tests.
ShortcutBinding bound(std::string target, std::string name, std::uint16_t keyCode, std::uint64_t modifiers,
                      std::string label = "X") {
    ShortcutBinding binding = ShortcutBinding::fresh();
    binding.target = std::move(target);
    binding.name = std::move(name);
    binding.keyCode = keyCode;
    binding.modifiers = modifiers;
    binding.label = std::move(label);
    return binding;
}

// The helpers below fill this by position, so a reordered field would silently change their
// meaning where the types convert.
struct Step {
    Kind kind;
    std::uint16_t keyCode;
    std::uint64_t time;
    std::uint64_t modifiers = 0;
    bool repeat = false;
    bool consumed = true;  // what the handler must answer
};

Step down(std::uint16_t code, std::uint64_t time, std::uint64_t modifiers = 0, bool consumed = true) {
    return {Kind::down, code, time, modifiers, false, consumed};
}
// Key-ups carry no modifiers, even when the press had them: a release has to be found by its key
// code alone.
Step up(std::uint16_t code, std::uint64_t time, bool consumed = true) { return {Kind::up, code, time, 0, false, consumed}; }
Step repeatDown(std::uint16_t code, std::uint64_t time, bool consumed = true) {
    return {Kind::down, code, time, 0, true, consumed};
}
// With X11 auto-repeat a held key arrives as pairs of key-up and key-down, both flagged as
// repeats. Such a key-up must not end the press.
Step repeatUp(std::uint16_t code, std::uint64_t time, bool consumed = true) { return {Kind::up, code, time, 0, true, consumed}; }

// What the monitor told its owner, one line per call.
struct Recorder {
    std::vector<std::string> calls;

    // The callbacks hold a pointer to this Recorder, so it has to stay in place while the monitor
    // handles events.
    void attach(ShortcutMonitor& monitor) {
        monitor.onPress = [this](const std::string& target, const std::string& source, bool latch) {
            calls.push_back("press " + target + " " + source + (latch ? " latch" : ""));
        };
        monitor.onRelease = [this](const std::string& source) { calls.push_back("release " + source); };
    }
    // Kept apart from attach() because a set recording callback takes the next key instead of
    // letting it match. It serves one key and has to be set again for another.
    void record(ShortcutMonitor& monitor) {
        monitor.recording = [this](std::uint16_t keyCode, std::uint64_t modifiers, const std::string& label) {
            calls.push_back("record " + std::to_string(keyCode) + " " + std::to_string(modifiers) + " " + label);
        };
    }
};

// `calls` is the complete expected list, so an extra call fails a case just as a lacking one does.
struct Case {
    const char* what;
    ShortcutBindings bindings;
    bool textField;
    bool recording;
    std::vector<Step> steps;
    std::vector<std::string> calls;
};

TEST(ShortcutMonitorTest, RecordingAndMatching) {
    const auto ptt = bound("ptt", "", keyA, 0);
    const auto palco = bound("group", "Palco", keyB, 0);
    // The latch is measured from press to press and must be under 400 ms. Presses at 1000, 1200
    // and 1500 are 200 and 300 apart, so the second and third latch. Presses at 1000 and 1400 are
    // exactly 400 apart and do not, although the key-up at 1080 was only 320 before. The previous
    // press must also be of the same shortcut, and not later than the new one: from 5000 to 100 a
    // signed difference would be -4900, which is under 400 too.
    const Case cases[] = {
        {"a held key with repeats is one press and one release",
         {ptt}, false, false,
         {down(keyA, 1000), repeatUp(keyA, 1500), repeatDown(keyA, 1500), repeatUp(keyA, 1530), repeatDown(keyA, 1530),
          up(keyA, 1800)},
         {"press ptt key:38", "release key:38"}},
        {"a held key repeated as bare key-downs is one press and one release",
         {ptt}, false, false,
         {down(keyA, 1000), down(keyA, 1250), down(keyA, 1283), up(keyA, 1800)},
         {"press ptt key:38", "release key:38"}},
        {"repeats and key-up of an unbound key pass",
         {ptt}, false, false,
         {down(keyT, 0, 0, false), repeatDown(keyT, 500, false), up(keyT, 600, false)},
         {}},
        {"the target names the channel",
         {ptt, palco}, false, false,
         {down(keyB, 0), up(keyB, 100)},
         {"press group:Palco key:56", "release key:56"}},
        {"the first binding in list order wins",
         {bound("user", "ana", keyA, 0), ptt}, false, false,
         {down(keyA, 0)},
         {"press user:ana key:38"}},
        {"a binding with Shift needs Shift",
         {bound("ptt", "", keyA, shift)}, false, false,
         {down(keyA, 0, 0, false), up(keyA, 10, false), down(keyA, 1000, shift)},
         {"press ptt key:38"}},
        {"a binding without modifiers does not take Control",
         {ptt}, false, false,
         {down(keyA, 0, control, false)},
         {}},
        {"bits outside Shift, Control, Alt and Super take no part",
         {bound("ptt", "", keyA, shift)}, false, false,
         {down(keyA, 0, shift | 0x10000 | 0x800000)},
         {"press ptt key:38"}},
        {"an empty label never matches, not even key code 0",
         {bound("ptt", "", 0, 0, ""), bound("ptt", "", keyA, 0, "")}, false, false,
         {down(0, 0, 0, false), down(keyA, 10, 0, false)},
         {}},
        {"a text field being edited gets the key",
         {ptt}, true, false,
         {down(keyA, 0, 0, false), up(keyA, 50, false)},
         {}},
        {"recording takes the next key, even in a text field, and presses nothing",
         {ptt}, true, true,
         {down(keyA, 0, control | shift), up(keyA, 50, false)},
         {"record 38 393216 \u2303\u21E7X"}},
        {"recording is one-shot: the next press matches",
         {ptt}, false, true,
         {down(keyA, 0), up(keyA, 50, false), down(keyA, 1000), up(keyA, 1050)},
         {"record 38 0 X", "press ptt key:38", "release key:38"}},
        {"a second press within the interval latches, and so does a third",
         {ptt}, false, false,
         {down(keyA, 1000), up(keyA, 1080), down(keyA, 1200), up(keyA, 1280), down(keyA, 1500), up(keyA, 1600)},
         {"press ptt key:38", "release key:38", "press ptt key:38 latch", "release key:38", "press ptt key:38 latch",
          "release key:38"}},
        {"a second press at the interval does not latch",
         {ptt}, false, false,
         {down(keyA, 1000), up(keyA, 1080), down(keyA, 1000 + interval)},
         {"press ptt key:38", "release key:38", "press ptt key:38"}},
        {"another shortcut in between breaks the latch",
         {ptt, palco}, false, false,
         {down(keyA, 1000), up(keyA, 1050), down(keyB, 1100), up(keyB, 1150), down(keyA, 1200)},
         {"press ptt key:38", "release key:38", "press group:Palco key:56", "release key:56", "press ptt key:38"}},
        {"a clock that went backwards does not latch",
         {ptt}, false, false,
         {down(keyA, 5000), up(keyA, 5050), down(keyA, 100)},
         {"press ptt key:38", "release key:38", "press ptt key:38"}},
        {"key-up releases only its own press",
         {ptt, palco}, false, false,
         {down(keyA, 0), down(keyB, 1000), up(keyA, 1100), repeatDown(keyB, 1200), up(keyB, 1300), up(keyA, 1400, false)},
         {"press ptt key:38", "press group:Palco key:56", "release key:38", "release key:56"}},
        {"a held key is released by its key-up even with modifiers let go first",
         {bound("ptt", "", keyT, control)}, false, false,
         {down(keyT, 0, control), up(keyT, 300)},
         {"press ptt key:28", "release key:28"}},
    };
    for (const auto& c : cases) {
        // A new monitor for each case: a key left held, or the time of its last press, would
        // otherwise reach into the next one.
        ShortcutMonitor monitor;
        Recorder recorder;
        recorder.attach(monitor);
        if (c.recording) recorder.record(monitor);
        monitor.bindings = c.bindings;
        // The reference to the case is good for this pass of the loop, and the monitor ends with
        // the pass.
        monitor.textFieldFocused = [&c] { return c.textField; };
        monitor.doubleClickInterval = [] { return interval; };
        int index = 0;
        for (const auto& step : c.steps) {
            ShortcutMonitor::KeyEvent event;
            event.kind = step.kind;
            event.repeat = step.repeat;
            event.keyCode = step.keyCode;
            event.modifiers = step.modifiers;
            // Every key carries the same text, so only key code and modifiers can decide a match.
            // It is also why the recorded labels end in X whatever key was pressed.
            event.characters = "X";
            event.timeMilliseconds = step.time;
            // The answer tells whether the event is kept from the rest of the application, so it
            // is checked at each step and not only through the callbacks.
            EXPECT_EQ(monitor.handle(event), step.consumed) << c.what << ", step " << index;
            ++index;
        }
        EXPECT_EQ(recorder.calls, c.calls) << c.what;
        // Holds for the cases that record, too: the monitor clears the callback once it has taken
        // a key.
        EXPECT_FALSE(monitor.recording) << c.what;
    }
}

TEST(ShortcutMonitorTest, ResetReleasesEveryHeldKeyAndForgetsThePreviousPress) {
    ShortcutMonitor monitor;
    Recorder recorder;
    recorder.attach(monitor);
    monitor.bindings = {bound("ptt", "", keyA, 0), bound("group", "Palco", keyB, 0)};
    monitor.textFieldFocused = [] { return false; };
    monitor.doubleClickInterval = [] { return interval; };
    // Modifiers, repeat flag and characters keep their defaults; the presses here need none of
    // them.
    const auto event = [](Kind kind, std::uint16_t code, std::uint64_t time) {
        ShortcutMonitor::KeyEvent made;
        made.kind = kind;
        made.keyCode = code;
        made.timeMilliseconds = time;
        return made;
    };
    monitor.handle(event(Kind::down, keyB, 0));
    monitor.handle(event(Kind::down, keyA, 10));
    monitor.reset();
    // The first two lines are the presses. The releases are sorted because the order in which
    // reset() lets held keys go is not part of what is checked.
    auto released = std::vector<std::string>(recorder.calls.begin() + 2, recorder.calls.end());
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<std::string>{"release key:38", "release key:56"}));

    // Nothing is held any more: the key-ups pass, and a quick press again is no latch.
    recorder.calls.clear();
    EXPECT_FALSE(monitor.handle(event(Kind::up, keyA, 20)));
    // Only 20 ms after the press at 10, well under the interval of 400: it would latch if reset()
    // had kept the previous press.
    EXPECT_TRUE(monitor.handle(event(Kind::down, keyA, 30)));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"press ptt key:38"}));
    monitor.reset();
    // With no key held any more, a second reset has nothing to release and adds no line.
    monitor.reset();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"press ptt key:38", "release key:38"}));
}

TEST(ShortcutMonitorTest, Labels) {
    // The symbols come in the fixed order Control, Option, Shift, Command, whatever bits are set.
    // The space bar gets its name even when it brings a character. A key without characters falls
    // back to its code: 200 with Control becomes the Control symbol followed by "200".
    const struct {
        std::uint16_t keyCode;
        std::uint64_t modifiers;
        const char* characters;
        const char* label;
    } cases[] = {
        {keySpace, 0, " ", "Espaço"},
        {keySpace, shift, "", "\u21E7Espaço"},
        {keyA, ShortcutBinding::modifierMask, "A", "\u2303\u2325\u21E7\u2318A"},
        {keyA, ShortcutBinding::command | ShortcutBinding::option, "A", "\u2325\u2318A"},
        {67, 0, "F1", "F1"},
        {200, control, "", "\u2303200"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShortcutMonitor::label(c.keyCode, c.modifiers, c.characters), c.label) << c.label;
    }
}

// The two zeros are the native virtual key and native modifiers; the scan code is the native value
// these tests vary.
QKeyEvent qtKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, quint32 scanCode, const QString& text,
                bool autoRepeat = false) {
    return QKeyEvent(type, key, modifiers, scanCode, 0, 0, text, autoRepeat);
}

TEST(ShortcutMonitorTest, QtKeyEventsInTheHandlersTerms) {
    const auto plain = ShortcutMonitor::fromQt(qtKey(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, keyA, "a"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->kind, Kind::down);
    EXPECT_EQ(plain->keyCode, keyA);
    EXPECT_EQ(plain->modifiers, 0u);
    EXPECT_EQ(plain->characters, "A");

    // Control turns the text of A into the control character 1, yet "A" is expected, so the
    // characters cannot simply be the event's text. The keypad flag has no counterpart among the
    // binding's modifiers and must leave no bit behind.
    const auto all = ShortcutMonitor::fromQt(qtKey(QEvent::KeyRelease, Qt::Key_A,
                                                   Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                                       Qt::MetaModifier | Qt::KeypadModifier,
                                                   keyA, "\x01", true));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->kind, Kind::up);
    EXPECT_TRUE(all->repeat);
    EXPECT_EQ(all->modifiers, ShortcutBinding::modifierMask);
    EXPECT_EQ(all->characters, "A");

    EXPECT_EQ(ShortcutMonitor::fromQt(qtKey(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier, 67, ""))->characters, "F1");
    // An unknown key is still one to bind as long as it has a scan code. Its empty characters make
    // the label fall back to that code.
    EXPECT_EQ(ShortcutMonitor::fromQt(qtKey(QEvent::KeyPress, 0, Qt::NoModifier, 200, ""))->characters, "");

    // The modifier keys alone, and events without a scan code, are no keys to bind.
    for (int key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta, Qt::Key_AltGr, Qt::Key_CapsLock,
                    Qt::Key_Super_L}) {
        // Scan code 50 would be acceptable in itself, so it is the Qt key that rules these events
        // out.
        EXPECT_FALSE(ShortcutMonitor::fromQt(qtKey(QEvent::KeyPress, key, Qt::ShiftModifier, 50, ""))) << key;
    }
    EXPECT_FALSE(ShortcutMonitor::fromQt(qtKey(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0, "a")));
    // 0x10000 is one past the 16-bit range; cut down to 16 bits it would turn into key code 0.
    EXPECT_FALSE(ShortcutMonitor::fromQt(qtKey(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0x10000, "a")));
}

// The real application filter, with real widgets: a focused text field keeps its typing, a button
// does not see the bound key, and an application shortcut of the same combination stays quiet.
TEST(ShortcutMonitorTest, ApplicationFilterWithFocusedWidgets) {
    // The window owns its layout and both widgets, so they are destroyed with it and need no
    // delete.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* button = new QPushButton("Falar", &window);
    layout->addWidget(field);
    layout->addWidget(button);
    window.show();
    QApplication::setActiveWindow(&window);
    // Qt reports a focus widget only while a window of the application is active, so nothing below
    // would mean anything without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, veltrano::testing::patienceMs));

    ShortcutMonitor monitor;
    Recorder recorder;
    recorder.attach(monitor);
    // A serves the plain presses, Control+T the question Qt asks before an application shortcut.
    // Neither the text-field check nor the interval is replaced here, unlike in the handler tests.
    monitor.bindings = {bound("ptt", "", keyA, 0, "A"), bound("group", "Palco", keyT, control, "\u2303T")};
    monitor.start();
    EXPECT_TRUE(monitor.started());

    // sendEvent delivers before it returns and passes the application's event filters first, so
    // the recorded calls can be checked right after it. The times are given by hand, seconds apart
    // between the parts of the test, to keep one part's press from counting as the double of
    // another's.
    const auto send = [](QWidget* to, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, quint32 scanCode,
                         const QString& text, ulong time) {
        auto event = qtKey(type, key, modifiers, scanCode, text);
        event.setTimestamp(time);
        QApplication::sendEvent(to, &event);
    };

    button->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), button);
    send(button, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, keyA, "a", 1000);
    send(button, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, keyA, "a", 1100);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"press ptt key:38", "release key:38"}));

    // The override asked before an application shortcut fires is claimed, and presses nothing.
    auto override = qtKey(QEvent::ShortcutOverride, Qt::Key_T, Qt::ControlModifier, keyT, "\x14");
    // A key event starts out accepted. Ignoring it first makes the acceptance checked below the
    // work of the filter.
    override.ignore();
    QApplication::sendEvent(button, &override);
    EXPECT_TRUE(override.isAccepted());
    // The counterpart: with no binding for Control+Y the override has to stay unclaimed, or the
    // application's own shortcuts would stop working.
    auto unbound = qtKey(QEvent::ShortcutOverride, Qt::Key_Y, Qt::ControlModifier, 29, "\x19");
    unbound.ignore();
    QApplication::sendEvent(button, &unbound);
    EXPECT_FALSE(unbound.isAccepted());
    // Still the press and release from the button: claiming the override is only an answer and
    // starts no talk.
    EXPECT_EQ(recorder.calls.size(), 2u);

    field->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    recorder.calls.clear();
    send(field, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, keyA, "a", 5000);
    send(field, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, keyA, "a", 5100);
    // No call and the letter in the field together show that the filter passed the key on instead
    // of dropping it.
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(field->text(), "a");

    // A read-only field takes no typing, so the shortcut works there.
    field->setReadOnly(true);
    // No key-up follows, so A is still held when the recording below starts. The recording leaves
    // that press alone and adds no release.
    send(field, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, keyA, "a", 9000);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"press ptt key:38"}));
    EXPECT_EQ(field->text(), "a");

    // Recording in the text field: the key is taken, the field does not see it, the modifier key
    // pressed first is not recorded on its own.
    field->setReadOnly(false);
    recorder.calls.clear();
    recorder.record(monitor);
    // Control on its own must leave the recording armed. If it used up the one recording, B would
    // be handled as an ordinary key.
    send(field, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, 37, "", 12000);
    send(field, QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier, keyB, "\x02", 12100);
    // 262144 is Control alone. The label shows B although the event's text is the control
    // character 2.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"record 56 262144 \u2303B"}));
    // Unchanged since the first typed letter, so the recorded key never reached the field.
    EXPECT_EQ(field->text(), "a");
}

}  // namespace
