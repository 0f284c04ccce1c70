/*
 * Presents controls that a widget merely paints as accessible children, and a widget that acts as
 * a switch as one with a press action. Questions about a painted item go from its interface to the
 * owning widget's interface, which looks the key up in a list read from the source and cached
 * briefly. Presses take the same way back to the source. Interfaces are created on first request
 * and kept by key, so they can outlast the item and must answer sensibly when it is gone. The
 * announce functions drop the cached list first, so that an event describes the new state.
 */
#include "style/AccessibleItems.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace veltrano {

namespace {

// One painted item, found again by its key on every question: what a screen reader holds stays
// valid as long as the widget still draws that item.
class AccessibleItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    AccessibleItem(const AccessiblePaintedWidget* owner, QString key) : owner_(owner), key_(std::move(key)) {}

    bool isValid() const override { return owner_->isValid() && owner_->item(key_).has_value(); }
    // There is no QObject behind a painted item; indexOfChild() relies on this null to tell items
    // from child widgets.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return owner_->window(); }
    QAccessibleInterface* parent() const override { return const_cast<AccessiblePaintedWidget*>(owner_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text text) const override {
        if (text != QAccessible::Name) return {};
        const auto found = owner_->item(key_);
        return found ? found->name : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    // The source gives places in widget coordinates, while accessibility clients expect screen
    // coordinates, hence the mapping. An item no longer drawn has an empty rectangle.
    QRect rect() const override {
        const auto found = owner_->item(key_);
        auto* widget = qobject_cast<QWidget*>(owner_->object());
        if (!found || !widget) return {};
        return QRect(widget->mapToGlobal(found->place.topLeft()), found->place.size());
    }

    QAccessible::Role role() const override {
        const auto found = owner_->item(key_);
        return found ? found->role : QAccessible::NoRole;
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        const auto found = owner_->item(key_);
        if (!found) {
            state.invalid = true;
            return state;
        }
        // An item cannot be more available than its widget: hidden, offscreen and disabled carry
        // over from the whole, whatever the item itself says.
        const QAccessible::State whole = owner_->state();
        state.invisible = whole.invisible;
        state.offscreen = whole.offscreen;
        state.disabled = !found->enabled || whole.disabled;
        // An empty optional means the item has no such state at all, which differs from being off:
        // checked = false gives a checkable item that is unchecked, no value gives one that is not
        // checkable.
        if (found->checked) {
            state.checkable = true;
            state.checked = *found->checked;
        }
        if (found->selected) {
            state.selectable = true;
            state.selected = *found->selected;
        }
        state.focusable = whole.focusable;
        // Both must hold: a cell the source still marks as focused is not reported so once the
        // widget itself has lost the focus.
        state.focused = found->focused && whole.focused;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        const auto found = owner_->item(key_);
        if (!found || !found->enabled) return {};
        return {found->checked ? toggleAction() : pressAction()};
    }
    void doAction(const QString& action) override {
        // Going through actionNames() refuses a disabled or vanished item, and also "press" on an
        // item that offers only "toggle".
        if (actionNames().contains(action)) const_cast<AccessiblePaintedWidget*>(owner_)->activate(key_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    const AccessiblePaintedWidget* owner_;
    QString key_;
};

}  // namespace

AccessiblePaintedWidget::AccessiblePaintedWidget(QWidget* widget, QAccessible::Role role,
                                                 std::unique_ptr<PaintedItemSource> source)
    : QAccessibleWidget(widget, role), source_(std::move(source)) {}

AccessiblePaintedWidget::~AccessiblePaintedWidget() {
    // The items keep a plain pointer to this object, so they are unregistered and deleted before
    // it goes.
    for (const auto& [key, id] : interfaces_) QAccessible::deleteAccessibleInterface(id);
}

const std::vector<PaintedItem>& AccessiblePaintedWidget::current() const {
    if (!items_) {
        items_ = source_->items();
        // Read once per turn of the event loop: a screen reader walking the children asks for
        // them one by one, and the widget may change between two of its questions.
        QTimer::singleShot(0, &turn_, [this] { items_.reset(); });
    }
    // The reference lasts only until items_ is next reset, by the timer, reread() or activate().
    return *items_;
}

std::optional<PaintedItem> AccessiblePaintedWidget::item(const QString& key) const {
    const auto& items = current();
    const auto found = std::find_if(items.begin(), items.end(), [&](const PaintedItem& item) { return item.key == key; });
    if (found == items.end()) return std::nullopt;
    return *found;
}

void AccessiblePaintedWidget::activate(const QString& key) {
    if (!item(key)) return;
    source_->activate(key);
    // The press may have changed what is drawn, so the next question reads the source again, even
    // within this turn.
    items_.reset();
}

QAccessibleInterface* AccessiblePaintedWidget::itemInterface(const QString& key) const {
    const auto found = item(key);
    return found ? itemInterface(*found) : nullptr;
}

QAccessibleInterface* AccessiblePaintedWidget::itemInterface(const PaintedItem& item) const {
    const auto found = interfaces_.find(item.key);
    // Looked up by key alone: an item that vanished and came back under the same key gets its
    // earlier interface.
    if (found != interfaces_.end()) return QAccessible::accessibleInterface(found->second);
    auto* created = new AccessibleItem(this, item.key);
    // Registering hands the interface to Qt's cache, which gives the id that later lookups and the
    // destructor use.
    interfaces_[item.key] = QAccessible::registerAccessibleInterface(created);
    return created;
}

int AccessiblePaintedWidget::childCount() const { return int(current().size()) + QAccessibleWidget::childCount(); }

// Painted items take the first indexes and child widgets follow: with 3 items and 2 widgets, index
// 2 is the last item and index 3 is widget child 0. indexOfChild() must keep the same numbering.
QAccessibleInterface* AccessiblePaintedWidget::child(int index) const {
    const auto& items = current();
    if (index < 0) return nullptr;
    if (index < int(items.size())) return itemInterface(items[std::size_t(index)]);
    return QAccessibleWidget::child(index - int(items.size()));
}

int AccessiblePaintedWidget::indexOfChild(const QAccessibleInterface* child) const {
    const auto& items = current();
    // Only a painted item of this widget passes this test. It is matched through the interfaces
    // already handed out, so the search creates none; an item no longer listed gives -1.
    if (child && !child->object() && child->parent() == this) {
        for (std::size_t index = 0; index < items.size(); ++index) {
            const auto found = interfaces_.find(items[index].key);
            if (found != interfaces_.end() && QAccessible::accessibleInterface(found->second) == child) return int(index);
        }
        return -1;
    }
    const int widgetIndex = QAccessibleWidget::indexOfChild(child);
    // The base class's -1 is kept as it is; adding the item count to it would name a painted item
    // instead.
    return widgetIndex < 0 ? -1 : widgetIndex + int(items.size());
}

QAccessibleInterface* AccessiblePaintedWidget::childAt(int x, int y) const {
    auto* widget = qobject_cast<QWidget*>(object());
    if (widget) {
        const QPoint local = widget->mapFromGlobal(QPoint(x, y));
        // Where places overlap, the first item in the source's order wins; a point on no item is
        // left to the child widgets.
        for (const auto& item : current()) {
            if (item.place.contains(local)) return itemInterface(item);
        }
    }
    return QAccessibleWidget::childAt(x, y);
}

QAccessibleInterface* AccessiblePaintedWidget::focusChild() const {
    for (const auto& item : current()) {
        if (item.focused) return itemInterface(item);
    }
    return QAccessibleWidget::focusChild();
}

namespace {

QAccessibleInterface* paintedItem(QWidget& widget, const QString& key) {
    // With no assistive technology listening, this returns before any interface is created or the
    // source is read.
    if (!QAccessible::isActive()) return nullptr;
    auto* painted = dynamic_cast<AccessiblePaintedWidget*>(QAccessible::queryAccessibleInterface(&widget));
    if (!painted) return nullptr;
    // The caller announces a change made just now, which a list cached earlier in this turn would
    // not show.
    painted->reread();
    return painted->itemInterface(key);
}

}  // namespace

void announceItemFocus(QWidget& widget, const QString& key) {
    if (auto* item = paintedItem(widget, key)) {
        QAccessibleEvent event(item, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void announceItemState(QWidget& widget, const QString& key, QAccessible::State changed) {
    if (auto* item = paintedItem(widget, key)) {
        // The event carries which states changed; their new values are read from the item's
        // state().
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
    }
}

AccessibleSwitch::AccessibleSwitch(QWidget* widget, QAccessible::Role role, std::function<QString()> name,
                                   std::function<std::optional<bool>()> on, std::function<void()> press,
                                   std::function<bool()> usable)
    : QAccessibleWidget(widget, role), name_(std::move(name)), on_(std::move(on)), press_(std::move(press)),
      usable_(std::move(usable)) {}

bool AccessibleSwitch::usable() const { return widget()->isEnabled() && (!usable_ || usable_()); }

QString AccessibleSwitch::text(QAccessible::Text text) const {
    if (text == QAccessible::Name) {
        const QString given = widget()->accessibleName();
        // A name set on the widget itself takes precedence over the callback's.
        return given.isEmpty() ? name_() : given;
    }
    return QAccessibleWidget::text(text);
}

QAccessible::State AccessibleSwitch::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.disabled = !usable();
    // No value from on_ makes this a plain button: not checkable, and offering press in place of
    // toggle.
    if (const auto on = on_()) {
        state.checkable = true;
        state.checked = *on;
    }
    return state;
}

QStringList AccessibleSwitch::actionNames() const {
    QStringList names = QAccessibleWidget::actionNames();
    if (!usable()) return names;
    // The main action goes first, ahead of the base class's own, and the further ones last. An
    // unusable switch lists the base class's actions alone.
    names.prepend(on_() ? toggleAction() : pressAction());
    for (const auto& [name, run] : further_) names.append(name);
    return names;
}

void AccessibleSwitch::addAction(QString name, std::function<void()> run) { further_.emplace_back(std::move(name), std::move(run)); }

void AccessibleSwitch::doAction(const QString& action) {
    // Either name is accepted whichever is offered, so a client holding the older name still gets
    // through if on_ has begun or ceased to give a value.
    if ((action == pressAction() || action == toggleAction()) && usable()) {
        press_();
        return;
    }
    for (const auto& [name, run] : further_) {
        if (name == action && usable()) {
            run();
            return;
        }
    }
    // Reached by the base class's own actions, and also by a press or further action refused
    // because the switch is not usable.
    QAccessibleWidget::doAction(action);
}

}  // namespace veltrano
