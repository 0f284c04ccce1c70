#include "app/ShortcutMonitor.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QStyleHints>
#include <QWidget>

#include "app/KeyRepeatReports.h"

#include <limits>
#include <utility>
#include <vector>

namespace veltrano {

namespace {

// Where no platform theme can be asked (a process without a GUI application object).
constexpr int fallbackDoubleClickMilliseconds = 500;

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

std::uint64_t modifierBits(Qt::KeyboardModifiers modifiers) {
    std::uint64_t bits = 0;
    if (modifiers & Qt::ShiftModifier) bits |= ShortcutBinding::shift;
    if (modifiers & Qt::ControlModifier) bits |= ShortcutBinding::control;
    if (modifiers & Qt::AltModifier) bits |= ShortcutBinding::option;
    if (modifiers & Qt::MetaModifier) bits |= ShortcutBinding::command;
    return bits;
}

std::string keyText(int key) {
    if (key == 0 || key == Qt::Key_unknown) return {};
    return QKeySequence(key).toString(QKeySequence::PortableText).toUpper().toStdString();
}

}  // namespace

ShortcutMonitor::~ShortcutMonitor() {
    if (installed_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void ShortcutMonitor::start() {
    if (installed_) return;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    application->installEventFilter(this);
    installed_ = true;
    reportKeyRepeatsWithoutReleases();
}

void ShortcutMonitor::reset() {
    std::vector<std::string> sources;
    sources.reserve(held_.size());
    for (auto& [keyCode, source] : held_) sources.push_back(std::move(source));
    held_.clear();
    previous_.reset();
    for (const auto& source : sources) {
        if (onRelease) onRelease(source);
    }
}

std::string ShortcutMonitor::label(std::uint16_t keyCode, std::uint64_t modifiers, const std::string& characters) {
    std::string text;
    if (modifiers & ShortcutBinding::control) text += "\u2303";
    if (modifiers & ShortcutBinding::option) text += "\u2325";
    if (modifiers & ShortcutBinding::shift) text += "\u21E7";
    if (modifiers & ShortcutBinding::command) text += "\u2318";
    if (keyCode == spaceKeyCode) return text + "Espaço";
    if (!characters.empty()) return text + characters;
    return text + std::to_string(keyCode);
}

std::optional<ShortcutMonitor::KeyEvent> ShortcutMonitor::fromQt(const QKeyEvent& event) {
    // The modifier keys themselves arrive as key events here; as keys of their own they would
    // record "Ctrl" alone while the operator reaches for Ctrl+T.
    if (isModifierKey(event.key())) return std::nullopt;
    // Synthesised input may carry no scan code; code 0 would then stand for every such key.
    const quint32 scanCode = event.nativeScanCode();
    if (scanCode == 0 || scanCode > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;

    KeyEvent converted;
    converted.kind = event.type() == QEvent::KeyRelease ? KeyEvent::Kind::up : KeyEvent::Kind::down;
    converted.repeat = event.isAutoRepeat();
    converted.keyCode = static_cast<std::uint16_t>(scanCode);
    converted.modifiers = modifierBits(event.modifiers());
    converted.characters = keyText(event.key());
    converted.timeMilliseconds = event.timestamp();
    return converted;
}

bool ShortcutMonitor::editingText() const {
    if (textFieldFocused) return textFieldFocused();
    // Every editable text widget (line edits, text edits, spin boxes, editable combo boxes) asks
    // for input-method text while it has focus, and read-only ones do not.
    const QWidget* focused = QApplication::focusWidget();
    return focused && focused->testAttribute(Qt::WA_InputMethodEnabled);
}

const ShortcutBinding* ShortcutMonitor::match(const KeyEvent& event) const {
    const std::uint64_t modifiers = event.modifiers & ShortcutBinding::modifierMask;
    for (const auto& binding : bindings) {
        if (!binding.label.empty() && binding.keyCode == event.keyCode && binding.modifiers == modifiers) return &binding;
    }
    return nullptr;
}

bool ShortcutMonitor::isRepeatOrUp(const KeyEvent& event) const {
    // A key-down of a key already held is a repeat whatever its flag says: the X server reports
    // repeats as bare presses once asked to (see reportKeyRepeatsWithoutReleases), and a key cannot
    // go down twice without coming up.
    return event.kind != KeyEvent::Kind::down || event.repeat || held_.count(event.keyCode) > 0;
}

bool ShortcutMonitor::wouldConsume(const KeyEvent& event) const {
    if (isRepeatOrUp(event)) return held_.count(event.keyCode) > 0;
    if (recording) return true;
    return !editingText() && match(event) != nullptr;
}

bool ShortcutMonitor::handle(const KeyEvent& event) {
    // Where the window system still repeats a held key as release and press pairs (no X server,
    // or one that refused the request), both are marked as repeats; only the last, real key-up
    // lets the key go.
    if (event.kind == KeyEvent::Kind::up && !event.repeat) {
        if (const auto found = held_.find(event.keyCode); found != held_.end()) {
            const std::string source = std::move(found->second);
            held_.erase(found);
            if (onRelease) onRelease(source);
            return true;
        }
    }
    // Repeats of a held shortcut never reach the window; a key-up of an unmatched key passes.
    if (isRepeatOrUp(event)) return held_.count(event.keyCode) > 0;

    const std::uint64_t modifiers = event.modifiers & ShortcutBinding::modifierMask;
    // Before the text-field test: the operator records while the settings page has focus.
    if (recording) {
        const auto take = std::exchange(recording, nullptr);
        take(event.keyCode, modifiers, label(event.keyCode, modifiers, event.characters));
        return true;
    }
    if (editingText()) return false;
    const ShortcutBinding* binding = match(event);
    if (!binding) return false;
    // Taken now: the press below may change the list.
    const std::string target = binding->talkTarget();
    const std::string source = "key:" + std::to_string(event.keyCode);

    int interval = fallbackDoubleClickMilliseconds;
    if (doubleClickInterval) {
        interval = doubleClickInterval();
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    }
    // A clock that went backwards (the window system's 32-bit time wrapping) is no quick press.
    const bool latch = previous_ && previous_->keyCode == event.keyCode &&
                       event.timeMilliseconds >= previous_->timeMilliseconds &&
                       event.timeMilliseconds - previous_->timeMilliseconds < static_cast<std::uint64_t>(interval);
    previous_ = Press{event.keyCode, event.timeMilliseconds};
    held_[event.keyCode] = source;
    if (onPress) onPress(target, source, latch);
    return true;
}

bool ShortcutMonitor::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) {
        return QObject::eventFilter(watched, event);
    }
    const auto converted = fromQt(*static_cast<QKeyEvent*>(event));
    if (!converted) return false;
    // Claiming the override keeps an application shortcut of the same combination from firing,
    // so the key-down itself comes here.
    const bool consumed = type == QEvent::ShortcutOverride ? wouldConsume(*converted) : handle(*converted);
    if (consumed) event->accept();
    return consumed;
}

}  // namespace veltrano
