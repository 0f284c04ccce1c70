/*
 * Offers the pills and cells that the administration grids paint themselves as accessible
 * children, each under a text key built from its position. A factory registered with Qt wraps a
 * matching widget together with an item source, which reads the grid's geometry and state afresh
 * whenever items are asked for. A press travels the other way: the key is turned back into a
 * place, and a mouse click is sent there, so the grid reacts as it would to the operator's hand.
 * The announcements build their keys with the same function as the pill list, so both speak of the
 * same child.
 */
#include "admin/AccessibleGrids.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include "admin/EditorGrid.h"
#include "admin/RightsGrid.h"
#include "style/AccessibleItems.h"

namespace veltrano {

namespace {

// What a click at `point` of `widget` does: the press and the release on the same spot.
void clickAt(QWidget& widget, QPoint point) {
    const QPointF local(point);
    const QPointF global(widget.mapToGlobal(point));
    // Both events live on the stack: sendEvent delivers at once and takes no ownership, so the
    // press is fully handled before the release is built.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &release);
}

// The part of a widget the operator can see, in its own coordinates: a table scrolled sideways
// shows a few of its channels.
QRect inView(const QWidget& widget) { return widget.isVisible() ? widget.visibleRegion().boundingRect() : QRect(); }

// Keys are "F:n" for talk and "O:n" for listen, so channel 3 owns "F:3" and "O:3". The number is
// the channel's position in the cells, not its identity.
class RightsPills : public PaintedItemSource {
public:
    explicit RightsPills(RightsGrid& grid) : grid_(grid) {}

    std::vector<PaintedItem> items() const override {
        std::vector<PaintedItem> pills;
        // A hidden grid gives an empty rectangle, which intersects nothing, so it has no items.
        const QRect shown = inView(grid_);
        const auto& cells = grid_.cells();
        for (int channel = 0; channel < int(cells.size()); ++channel) {
            for (const bool talk : {true, false}) {
                const QRect place = grid_.pillRect(channel, talk);
                if (!shown.intersects(place)) continue;
                const RightsGrid::Right& right = talk ? cells[std::size_t(channel)].talk : cells[std::size_t(channel)].listen;
                PaintedItem pill;
                pill.key = key(channel, talk);
                pill.name = grid_.describe ? grid_.describe(channel, talk) : QString(talk ? "F" : "O");
                pill.role = QAccessible::CheckBox;
                pill.place = place;
                pill.checked = right.active;
                pill.enabled = right.enabled && grid_.isEnabled();
                // The grid numbers its pills talk first: channel 3 has 6 for talk and 7 for
                // listen.
                pill.focused = grid_.keyboardPill() == 2 * channel + (talk ? 0 : 1);
                pills.push_back(pill);
            }
        }
        return pills;
    }

    // Compares the key with that of every pill instead of parsing it, so an unknown key or a
    // channel that has gone does nothing. Visibility is not checked here: the click goes to the
    // pill's centre even when it is scrolled out of view.
    void activate(const QString& key) override {
        for (int channel = 0; channel < int(grid_.cells().size()); ++channel) {
            for (const bool talk : {true, false}) {
                if (this->key(channel, talk) == key) clickAt(grid_, grid_.pillRect(channel, talk).center());
            }
        }
    }

    static QString key(int channel, bool talk) { return QStringLiteral("%1:%2").arg(talk ? 'F' : 'O').arg(channel); }

private:
    RightsGrid& grid_;
};

// A description that ends in the switch's state, as the editor's lists give theirs: ": ligado" or
// ": desligado".
std::optional<bool> statedOn(const QString& description) {
    // The colon and space must be part of the match: "desligado" itself ends in "ligado", and
    // without them an off switch would be read as on.
    if (description.endsWith(QStringLiteral(": ligado"))) return true;
    if (description.endsWith(QStringLiteral(": desligado"))) return false;
    return std::nullopt;
}

// Keys are "line:index", where the index counts all cells of the line, those out of view included,
// so scrolling does not change a cell's key.
class EditorCells : public PaintedItemSource {
public:
    EditorCells(EditorGrid& grid, QWidget& viewport) : grid_(grid), viewport_(viewport) {}

    std::vector<PaintedItem> items() const override {
        std::vector<PaintedItem> found;
        const auto& lines = grid_.lines();
        if (!lines.cells || !viewport_.isVisible()) return found;
        const QRect shown = viewport_.rect();
        for (int line = 0; line < grid_.count(); ++line) {
            const QRect area = grid_.line(line);
            // Lines are laid out in the grid's content; only the corner has to move to viewport
            // coordinates, as scrolling keeps the size.
            const QRect placed(grid_.toViewport(area.topLeft()), area.size());
            if (placed.bottom() < shown.top()) continue;
            // Stopping here relies on lines running from top to bottom. QRect's bottom is
            // inclusive: in a viewport 300 high it is 299, so a line starting at 300 ends the
            // search.
            if (placed.top() > shown.bottom()) break;
            const auto cells = lines.cells(line);
            for (std::size_t index = 0; index < cells.size(); ++index) {
                // Cell places are relative to their line: a cell at (10, 4) in a line placed at
                // (0, 60) lands at (10, 64). The description below is asked for with the
                // untranslated centre, still relative to the line.
                const QRect place = cells[index].place.translated(placed.topLeft());
                if (!shown.intersects(place)) continue;
                PaintedItem item;
                item.key = QStringLiteral("%1:%2").arg(line).arg(index);
                item.name = lines.describe ? lines.describe(line, cells[index].place.center()) : QString();
                item.place = place;
                switch (cells[index].kind) {
                case EditorGrid::Cell::toggle: item.role = QAccessible::CheckBox; break;
                case EditorGrid::Cell::typed: item.role = QAccessible::EditableText; break;
                case EditorGrid::Cell::button: item.role = QAccessible::Button; break;
                }
                item.checked = statedOn(item.name);
                // Tests whether the description stated a state, not which one, so a cell that is
                // off becomes a check box too, whatever its kind.
                if (item.checked) item.role = QAccessible::CheckBox;
                found.push_back(item);
            }
        }
        return found;
    }

    // Walks a freshly built list, so a click that changes the grid cannot upset the loop, and a
    // cell that has left the view since is not pressed.
    void activate(const QString& key) override {
        for (const auto& item : items()) {
            if (item.key == key) clickAt(viewport_, item.place.center());
        }
    }

private:
    EditorGrid& grid_;
    QWidget& viewport_;
};

QAccessibleInterface* accessibleGrid(const QString& className, QObject* object) {
    // Qt asks again with the names of the base classes when a factory declines, so only the
    // object's own class name is answered. Returning null leaves the widget to Qt's other
    // factories.
    if (!object || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className())) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* rights = qobject_cast<RightsGrid*>(object)) {
        return new AccessiblePaintedWidget(rights, QAccessible::Grouping, std::make_unique<RightsPills>(*rights));
    }
    // The cells are painted on the viewport, so that child stands for the grid; its other children
    // fall through. A widget without a parent gives a null cast and is declined.
    if (auto* grid = dynamic_cast<EditorGrid*>(widget->parentWidget()); grid && grid->viewport() == widget) {
        return new AccessiblePaintedWidget(widget, QAccessible::List, std::make_unique<EditorCells>(*grid, *widget));
    }
    return nullptr;
}

}  // namespace

void announceKeyboardPill(RightsGrid& grid) {
    const int pill = grid.keyboardPill();
    // Undoes the grid's numbering: pill 7 gives channel 3 and remainder 1, hence listen, "O:3".
    announceItemFocus(grid, RightsPills::key(pill / 2, pill % 2 == 0));
}

void announceRights(RightsGrid& grid, const std::vector<RightsGrid::Cell>& before) {
    if (!QAccessible::isActive()) return;
    // Names the flag that changed, not its new value, so the same mask serves a right switched on
    // and one switched off.
    QAccessible::State checked;
    checked.checked = true;
    const auto& now = grid.cells();
    // Compares by position and only as far as both lists reach; a channel present in just one of
    // them is not announced.
    for (std::size_t channel = 0; channel < now.size() && channel < before.size(); ++channel) {
        if (now[channel].talk.active != before[channel].talk.active) announceItemState(grid, RightsPills::key(int(channel), true), checked);
        if (now[channel].listen.active != before[channel].listen.active) announceItemState(grid, RightsPills::key(int(channel), false), checked);
    }
}

void installAccessibleGrids() {
    // The initialiser of a function's static runs once, which keeps later calls from registering a
    // second factory.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleGrid);
        return true;
    }();
    (void)installed;
}

}  // namespace veltrano
