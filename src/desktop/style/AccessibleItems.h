#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QObject>
#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltrano {

// One control a widget paints instead of building it as a widget of its own: a tab of the tab
// picker, a right's pill, a cell of an editor list.
struct PaintedItem {
    // Stays the same while the item stands for the same thing, however the others change.
    QString key;
    QString name;
    QAccessible::Role role = QAccessible::Button;
    QRect place;  // in the widget's coordinates
    std::optional<bool> checked;  // a switch: on or off
    bool enabled = true;
    std::optional<bool> selected;  // one of a choice (a tab): chosen or not
    bool focused = false;          // the keyboard's place within the widget
};

// What a widget's painted controls are, and what pressing one does.
class PaintedItemSource {
public:
    virtual ~PaintedItemSource() = default;
    // Left to right, top to bottom; only those in view need be listed.
    virtual std::vector<PaintedItem> items() const = 0;
    // Does what a click on the item does.
    virtual void activate(const QString& key) = 0;
};

// A widget as assistive technologies see it when its controls are painted: the painted items are
// its children, each with its name, role, state and a press action, followed by the widget's own
// child widgets. The items are read from the source afresh on every turn of the event loop in
// which a screen reader asks, so they never fall behind what is drawn.
class AccessiblePaintedWidget : public QAccessibleWidget {
public:
    AccessiblePaintedWidget(QWidget* widget, QAccessible::Role role, std::unique_ptr<PaintedItemSource> source);
    ~AccessiblePaintedWidget() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // The item of `key` as drawn now, if it is still there.
    std::optional<PaintedItem> item(const QString& key) const;
    // Its interface, the same on every call; none when it is not drawn now.
    QAccessibleInterface* itemInterface(const QString& key) const;
    // The widget changed within this turn of the event loop: its items are read again.
    void reread() { items_.reset(); }
    void activate(const QString& key);

private:
    const std::vector<PaintedItem>& current() const;
    QAccessibleInterface* itemInterface(const PaintedItem& item) const;

    std::unique_ptr<PaintedItemSource> source_;
    mutable std::optional<std::vector<PaintedItem>> items_;
    // What the read of one turn waits on: gone with the interface, so is the wait.
    QObject turn_;
    // One interface per key ever asked for, so a screen reader finds the same object again.
    mutable std::map<QString, QAccessible::Id> interfaces_;
};

// Tells a listening screen reader that the painted item `key` of `widget` took the keyboard's
// focus, or that the `changed` states of it changed, as a standard control's own events do.
void announceItemFocus(QWidget& widget, const QString& key);
void announceItemState(QWidget& widget, const QString& key, QAccessible::State changed);

// A painted pill that switches something on and off (or a widget that is not a button but acts
// as one): its name, the role given, the checked state `on` reports, and the press action that
// `press` carries out while the widget is enabled and, when given, `usable` holds.
class AccessibleSwitch : public QAccessibleWidget {
public:
    AccessibleSwitch(QWidget* widget, QAccessible::Role role, std::function<QString()> name,
                     std::function<std::optional<bool>()> on, std::function<void()> press,
                     std::function<bool()> usable = {});

    QString text(QAccessible::Text text) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& action) override;
    // A further action, after the press, offered while the switch is usable: what a gesture other
    // than a click does (a long press, say).
    void addAction(QString name, std::function<void()> run);

private:
    bool usable() const;

    std::function<QString()> name_;
    std::function<std::optional<bool>()> on_;
    std::function<void()> press_;
    std::function<bool()> usable_;
    std::vector<std::pair<QString, std::function<void()>>> further_;
};

}  // namespace veltrano
