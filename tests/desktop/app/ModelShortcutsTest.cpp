/*
 * Feeds made-up key events to the model's shortcut monitor and checks which bindings are stored
 * and which presses start or stop a talk. The real talk flow is replaced by two hooks that drive
 * the model's own gesture and log each call as text, so a test compares whole sequences. Bindings
 * go through two steps: setShortcuts changes the model's list, and saving writes it to the
 * settings file and hands it to the monitor, which matches keys only against what it was handed.
 * Event times are plain numbers, so double presses need no waiting.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "app/VeltranoModel.h"

namespace veltrano {

// Stands in for the talk flow, which keeps the push-to-talk gesture behind its press and stop.
struct ModelShortcutsProbe {
    // Returns the model's own gesture by reference, so a press made through it is what the model
    // later sees when it decides whether a key-up or a lost focus ends the talk.
    static PTTGesture& gesture(VeltranoModel& model) { return model.gesture_; }
};

}  // namespace veltrano

using namespace veltrano;

namespace {

// The code also names the source of a press: this key talks as "key:38" and the other as "key:56",
// as the expected logs show.
constexpr std::uint16_t keyA = 38;
constexpr std::uint16_t keyB = 56;
// Longest gap between two presses that still counts as a double press. The tests use gaps of 100
// and 200 ms for a latch.
constexpr int interval = 400;  // ms

// Fields not set here keep what fresh() gave them, among them the id by which bindings are
// recorded and removed. An empty label marks a binding with no key recorded, whatever its keyCode
// says.
ShortcutBinding binding(std::string target, std::string name, std::uint16_t keyCode, std::uint64_t modifiers,
                        std::string label) {
    auto made = ShortcutBinding::fresh();
    made.target = std::move(target);
    made.name = std::move(name);
    made.keyCode = keyCode;
    made.modifiers = modifiers;
    made.label = std::move(label);
    return made;
}

ShortcutMonitor::KeyEvent key(ShortcutMonitor::KeyEvent::Kind kind, std::uint16_t code, std::uint64_t time,
                              std::uint64_t modifiers = 0) {
    ShortcutMonitor::KeyEvent event;
    event.kind = kind;
    event.keyCode = code;
    event.modifiers = modifiers;
    // Any code other than keyA reads as "B", which is enough for the two keys used here. The text
    // matters for recording, where the label is made from it.
    event.characters = code == keyA ? "A" : "B";
    event.timeMilliseconds = time;
    return event;
}
auto down(std::uint16_t code, std::uint64_t time, std::uint64_t modifiers = 0) {
    return key(ShortcutMonitor::KeyEvent::Kind::down, code, time, modifiers);
}
auto up(std::uint16_t code, std::uint64_t time) { return key(ShortcutMonitor::KeyEvent::Kind::up, code, time); }

// More than one round, so that work queued while the first events are handled gets its turn as
// well.
void turnEventLoop() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class ModelShortcutsTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString settingsFile = folder.filePath("settings.conf");
    Diagnostics diagnostics{std::filesystem::path(folder.path().toStdString()) / "diagnostic.log"};
    std::vector<std::string> talk;  // what reached the talk flow

    // Builds a model on the shared settings file, so a list stored beforehand is read during
    // construction. Hooks are set only afterwards.
    std::unique_ptr<VeltranoModel> model(AppRole role = AppRole::client) {
        auto made = std::make_unique<VeltranoModel>(role, std::make_unique<Settings>(settingsFile), diagnostics,
                                                    "invitation-unused");
        // Fixed answers replace the state of the desktop: no text field has the focus, and the
        // double-press interval does not depend on the user's settings.
        made->shortcutMonitor().textFieldFocused = [] { return false; };
        made->shortcutMonitor().doubleClickInterval = [] { return interval; };
        VeltranoModel* raw = made.get();
        // Keeps the gesture, the latched flag and the requested flag in step, since the model
        // reads them when a key goes up or the focus is lost. The hooks live inside the model they
        // point to, hence the plain pointer: an owning one would keep the model alive forever.
        made->talkEntry.activate = [this, raw](const std::string& target, const std::string& source, bool latch) {
            ModelShortcutsProbe::gesture(*raw).press(target, source, latch);
            raw->setLatched(ModelShortcutsProbe::gesture(*raw).latched());
            raw->setTalkRequested(true);
            talk.push_back("activate " + target + " " + source + (latch ? " latch" : ""));
        };
        made->talkEntry.stopTalk = [this, raw] {
            ModelShortcutsProbe::gesture(*raw).stop();
            raw->setLatched(false);
            raw->setTalkRequested(false);
            talk.push_back("stop");
        };
        return made;
    }
    // The Settings object is written out and gone before a model opens the same file. A failed
    // assertion leaves only this helper, not the test that called it.
    void store(const std::string& text) {
        Settings settings(settingsFile);
        settings.setText(Settings::shortcuts, text);
        ASSERT_EQ(settings.sync(), std::nullopt);
    }
    // Reads through a new Settings object, so it shows what reached the file and not what a model
    // holds in memory.
    std::string stored() { return Settings(settingsFile).text(Settings::shortcuts); }
};

TEST_F(ModelShortcutsTest, StoredListIsReadAtStartAndAMalformedOneLeftAlone) {
    const ShortcutBindings list{binding("group", "Palco", keyA, ShortcutBinding::shift, "\u21E7A")};
    store(toJson(list).dump());
    auto first = model();
    EXPECT_EQ(first->shortcuts(), list);
    EXPECT_EQ(first->shortcutMonitor().bindings, list);
    first.reset();

    // Three ways to be malformed: not JSON at all, an object where a list is expected, and a key
    // code of 70000, which does not fit the 16 bits of keyCode (at most 65535).
    const std::string malformed[] = {
        "not json",
        R"({"id":"6F1C2C1E-AAAA-4BBB-8CCC-000000000001"})",
        R"([{"id":"6F1C2C1E-AAAA-4BBB-8CCC-000000000001","target":"ptt","name":"","keyCode":70000,"modifiers":0,"label":"A"}])",
    };
    for (const auto& text : malformed) {
        store(text);
        auto loaded = model();
        EXPECT_TRUE(loaded->shortcuts().empty()) << text;
        EXPECT_TRUE(loaded->shortcutMonitor().bindings.empty()) << text;
        // Destroyed before the file is read again, so a rewrite on the way out would be noticed
        // too.
        loaded.reset();
        EXPECT_EQ(stored(), text) << "rewritten: " << text;
    }
}

TEST_F(ModelShortcutsTest, OnlyAServerNeverWatchesKeys) {
    EXPECT_TRUE(model(AppRole::client)->shortcutMonitor().started());
    EXPECT_TRUE(model(AppRole::combined)->shortcutMonitor().started());
    EXPECT_FALSE(model(AppRole::server)->shortcutMonitor().started());
}

TEST_F(ModelShortcutsTest, Recording) {
    const auto first = binding("ptt", "", keyA, 0, "A");
    // Has a key code but no label, so it counts as unrecorded. Pressing keyB without modifiers
    // therefore finds that combination free, although the numbers are equal.
    const auto unrecorded = binding("group", "Palco", keyB, 0, "");
    const auto target = binding("user", "ana", 0, 0, "");
    const struct {
        const char* what;
        ShortcutMonitor::KeyEvent pressed;
        bool saved;
        const char* status;
    } cases[] = {
        {"a free combination is stored", down(keyB, 0, ShortcutBinding::control), true, "Atalho salvo."},
        {"the same key with other modifiers is free", down(keyA, 0, ShortcutBinding::shift), true, "Atalho salvo."},
        {"a binding with nothing recorded takes no combination", down(keyB, 0), true, "Atalho salvo."},
        {"a combination another binding uses is refused", down(keyA, 0), false, "Essa combinação já está atribuída."},
    };
    for (const auto& c : cases) {
        store("[]");
        talk.clear();
        auto shared = model();
        // Only the model's list is set and nothing is saved, so the monitor still has no bindings.
        // That is why a refused recording is expected to leave the monitor's list empty.
        shared->setShortcuts({first, unrecorded, target});
        shared->recordShortcut(target.id);
        EXPECT_EQ(shared->recordingShortcut(), target.id) << c.what;
        // While recording, the key is consumed and goes to the binding instead of the talk flow. A
        // refused combination ends the recording as well, so trying again needs a new
        // recordShortcut().
        EXPECT_TRUE(shared->shortcutMonitor().handle(c.pressed)) << c.what;
        EXPECT_EQ(shared->recordingShortcut(), std::nullopt) << c.what;
        EXPECT_EQ(shared->settingsStatus(), c.status) << c.what;
        EXPECT_TRUE(talk.empty()) << c.what << ": recording pressed something";

        auto expected = ShortcutBindings{first, unrecorded, target};
        if (c.saved) {
            // The expected list is the given one with only the third binding changed, so the order
            // and the other entries are checked too.
            expected[2].keyCode = c.pressed.keyCode;
            expected[2].modifiers = c.pressed.modifiers;
            expected[2].label = ShortcutMonitor::label(c.pressed.keyCode, c.pressed.modifiers, c.pressed.characters);
            EXPECT_EQ(stored(), toJson(expected).dump()) << c.what;
        } else {
            EXPECT_EQ(stored(), "[]") << c.what;
        }
        EXPECT_EQ(shared->shortcuts(), expected) << c.what;
        EXPECT_EQ(shared->shortcutMonitor().bindings, c.saved ? expected : ShortcutBindings{}) << c.what;
    }
}

TEST_F(ModelShortcutsTest, ASecondRecordingReplacesTheFirstAndAGoneBindingRecordsNothing) {
    auto shared = model();
    const auto one = binding("ptt", "", 0, 0, "");
    const auto two = binding("group", "Palco", 0, 0, "");
    shared->setShortcuts({one, two});
    shared->recordShortcut(one.id);
    shared->recordShortcut(two.id);
    shared->shortcutMonitor().handle(down(keyA, 0));
    EXPECT_EQ(shared->shortcuts()[0].label, "");
    EXPECT_EQ(shared->shortcuts()[1].label, "A");

    // The binding being recorded disappears from the list before a key is pressed. The key is
    // still consumed, but nothing is changed or reported, and the recording stays open under the
    // old id.
    shared->recordShortcut(one.id);
    const auto remaining = shared->shortcuts()[1];
    shared->setShortcuts({remaining});
    shared->setSettingsStatus("");
    EXPECT_TRUE(shared->shortcutMonitor().handle(down(keyB, 1000)));
    EXPECT_EQ(shared->recordingShortcut(), one.id);
    EXPECT_EQ(shared->shortcuts(), ShortcutBindings{remaining});
    EXPECT_EQ(shared->settingsStatus(), "");
}

TEST_F(ModelShortcutsTest, RemovalHappensOnTheNextTurnAndIsStored) {
    auto shared = model();
    const auto kept = binding("ptt", "", keyA, 0, "A");
    const auto removed = binding("group", "Palco", keyB, 0, "B");
    // The same binding stands in the list twice, so removal by id has to take out both entries and
    // not just the first.
    shared->setShortcuts({kept, removed, removed});
    shared->saveShortcuts();
    shared->removeShortcut(removed.id);
    // Still 3 entries: the removal is only queued, and the list changes when the event loop turns.
    EXPECT_EQ(shared->shortcuts().size(), 3u);
    turnEventLoop();
    EXPECT_EQ(shared->shortcuts(), ShortcutBindings{kept});
    EXPECT_EQ(shared->shortcutMonitor().bindings, ShortcutBindings{kept});
    EXPECT_EQ(stored(), toJson(ShortcutBindings{kept}).dump());

    // Nothing happens once the model is gone.
    shared->removeShortcut(kept.id);
    // Destroyed between the queuing and the turn that would carry it out. The queued removal must
    // not touch the model any more, so the file still lists the binding.
    shared.reset();
    turnEventLoop();
    EXPECT_EQ(stored(), toJson(ShortcutBindings{kept}).dump());
}

TEST_F(ModelShortcutsTest, AListThatCannotBeEncodedIsNotStoredButStillMatched) {
    auto shared = model();
    shared->setShortcuts({binding("group", "ok", keyA, 0, "A")});
    shared->saveShortcuts();
    const std::string before = stored();
    // These two bytes are not valid UTF-8: 0xC3 opens a two-byte sequence, and 0x28 cannot
    // continue it, so the list has no JSON form. The earlier stored list has to survive, while the
    // monitor takes the new one for this run.
    const ShortcutBindings broken{binding("group", "\xC3\x28", keyB, 0, "B")};
    shared->setShortcuts(broken);
    shared->saveShortcuts();
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(shared->shortcutMonitor().bindings, broken);
}

TEST_F(ModelShortcutsTest, SavingTheClientsSettingsStoresTheShortcuts) {
    auto shared = model(AppRole::client);
    shared->setShortcuts({binding("ptt", "", keyA, 0, "A")});
    shared->saveCurrentSettings();
    EXPECT_EQ(stored(), toJson(shared->shortcuts()).dump());
}

// Each row compares the full log, so an extra stop or a missing one fails as much as a wrong
// target. A key-up stops the talk only while the gesture's source is still that key and the talk
// is not latched.
TEST_F(ModelShortcutsTest, PressesAndReleasesReachTheTalkFlow) {
    const struct {
        const char* what;
        std::function<void(VeltranoModel&)> steps;
        std::vector<std::string> talk;
    } cases[] = {
        {"hold and let go", [](VeltranoModel& m) {
             m.shortcutMonitor().handle(down(keyA, 0));
             m.shortcutMonitor().handle(up(keyA, 100));
         },
         {"activate ptt key:38", "stop"}},
        {"a double press latches and the key-up keeps the talk", [](VeltranoModel& m) {
             // The first press is an ordinary one and its key-up stops it. The second comes at
             // 1200, 200 ms after the first and within the 400 ms, so it latches and the key-up at
             // 1250 stops nothing.
             m.shortcutMonitor().handle(down(keyA, 1000));
             m.shortcutMonitor().handle(up(keyA, 1050));
             m.shortcutMonitor().handle(down(keyA, 1200));
             m.shortcutMonitor().handle(up(keyA, 1250));
         },
         {"activate ptt key:38", "stop", "activate ptt key:38 latch"}},
        {"a key-up never ends a talk a button took over", [](VeltranoModel& m) {
             m.shortcutMonitor().handle(down(keyA, 0));
             m.talkEntry.activate("group:Palco", "mouse:group:Palco", false);
             m.shortcutMonitor().handle(up(keyA, 100));
         },
         {"activate ptt key:38", "activate group:Palco mouse:group:Palco"}},
        {"a key-up ends only the press of its own key", [](VeltranoModel& m) {
             // The second key takes the talk over at 50, so the key-up of the first at 100 finds
             // another source and does nothing. Different keys never make a double press, however
             // close together.
             m.shortcutMonitor().handle(down(keyA, 0));
             m.shortcutMonitor().handle(down(keyB, 50));
             m.shortcutMonitor().handle(up(keyA, 100));
             m.shortcutMonitor().handle(up(keyB, 150));
         },
         {"activate ptt key:38", "activate group:Palco key:56", "stop"}},
        {"removing the binding of a held key leaves the talk to the key-up", [](VeltranoModel& m) {
             // The key-up comes when the binding no longer exists, so the monitor has to remember
             // the held key by itself. Looking it up in the list would leave the talk running.
             m.shortcutMonitor().handle(down(keyA, 0));
             m.removeShortcut(m.shortcuts()[0].id);
             turnEventLoop();
             m.shortcutMonitor().handle(up(keyA, 500));
         },
         {"activate ptt key:38", "stop"}},
        {"focus lost releases a held key", [](VeltranoModel& m) {
             m.shortcutMonitor().handle(down(keyA, 0));
             m.focusLost();
             // The lost focus has already let go of the key, so its late key-up is not handled and
             // causes no second stop.
             EXPECT_FALSE(m.shortcutMonitor().handle(up(keyA, 100)));
         },
         {"activate ptt key:38", "stop"}},
        {"focus lost keeps a latched talk", [](VeltranoModel& m) {
             m.shortcutMonitor().handle(down(keyA, 0));
             m.shortcutMonitor().handle(up(keyA, 50));
             m.shortcutMonitor().handle(down(keyA, 100));
             m.focusLost();
         },
         {"activate ptt key:38", "stop", "activate ptt key:38 latch"}},
        {"focus lost keeps a remote press", [](VeltranoModel& m) {
             // A surface does not depend on the window's focus, so a talk whose source begins with
             // "remote:" goes on. The "mouse:" press in the next row is ended.
             m.talkEntry.activate("ptt", "remote:deck", false);
             m.focusLost();
         },
         {"activate ptt remote:deck"}},
        {"focus lost ends a button's talk", [](VeltranoModel& m) {
             m.talkEntry.activate("ptt", "mouse:ptt", false);
             m.focusLost();
         },
         {"activate ptt mouse:ptt", "stop"}},
        {"focus lost with no talk does nothing", [](VeltranoModel& m) { m.focusLost(); }, {}},
    };
    for (const auto& c : cases) {
        // The log belongs to the fixture and outlives each row's model.
        talk.clear();
        auto shared = model();
        shared->setShortcuts({binding("ptt", "", keyA, 0, "A"), binding("group", "Palco", keyB, 0, "B")});
        // Without saving, the monitor would have no bindings and the keys in the rows would match
        // nothing.
        shared->saveShortcuts();
        c.steps(*shared);
        EXPECT_EQ(talk, c.talk) << c.what;
    }
}

TEST_F(ModelShortcutsTest, WithoutTheTalkFlowAPressDoesNothing) {
    auto shared = model();
    // Leaves both hooks empty. Calling an empty std::function throws, so the model has to check
    // before each use; the keys still count as handled because their binding matches.
    shared->talkEntry = {};
    shared->setShortcuts({binding("ptt", "", keyA, 0, "A")});
    shared->saveShortcuts();
    EXPECT_TRUE(shared->shortcutMonitor().handle(down(keyA, 0)));
    EXPECT_TRUE(shared->shortcutMonitor().handle(up(keyA, 100)));
    shared->focusLost();
    EXPECT_FALSE(shared->talkRequested());
}

}  // namespace
