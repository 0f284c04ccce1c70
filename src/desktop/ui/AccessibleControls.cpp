/*
 * Gives screen readers something to walk where widgets paint their own contents. A factory
 * registered once with Qt receives a widget, finds its real type and answers with an interface.
 * The picker and the rights table get an item source that rebuilds its list from the widget at
 * each call; the pill and the listen toggle get a switch made of lambdas that read the current
 * look. Actions return through the widgets' own callbacks or click. Changes of state go the other
 * way, through announceSwitch, which needs the look from before and after the change.
 */
#include "ui/AccessibleControls.h"

#include <QAccessible>

#include "protocol/TextRules.h"
#include "style/AccessibleItems.h"
#include "ui/CentralRights.h"
#include "ui/ListenToggle.h"
#include "ui/PillButton.h"
#include "ui/SegmentedPicker.h"

namespace veltrano {

namespace {

class PickerTabs : public PaintedItemSource {
public:
    explicit PickerTabs(SegmentedPicker& picker) : picker_(picker) {}

    std::vector<PaintedItem> items() const override {
        std::vector<PaintedItem> tabs;
        const auto& segments = picker_.segments();
        for (std::size_t index = 0; index < segments.size(); ++index) {
            PaintedItem tab;
            // The tag in decimal is the tab's identity, and activate turns it back into a number:
            // tag 3 becomes key "3" and reaches onPick as 3.
            tab.key = QString::number(segments[index].tag);
            tab.name = QString::fromUtf8(segments[index].label);
            tab.role = QAccessible::PageTab;
            tab.place = picker_.segmentRect(index);
            tab.selected = segments[index].tag == picker_.selected();
            tabs.push_back(tab);
        }
        return tabs;
    }

    void activate(const QString& key) override {
        if (picker_.onPick) picker_.onPick(key.toInt());
    }

private:
    SegmentedPicker& picker_;
};

// The central panel's table: each right in view a check box that shows and cannot be switched
// here, named as the users page names its own.
class CentralRightsItems : public PaintedItemSource {
public:
    explicit CentralRightsItems(CentralRights& table) : table_(table) {}

    std::vector<PaintedItem> items() const override {
        std::vector<PaintedItem> rights;
        // A hidden table gets an empty rectangle, which intersects nothing, so it lists no rights.
        // The visible region also leaves out what a scroll area clips.
        const QRect shown = table_.isVisible() ? table_.visibleRegion().boundingRect() : QRect();
        for (int row = 0; row < table_.rows(); ++row) {
            // Rows are taken to run downward: the first that starts below the visible part ends
            // the scan, while those above it fail the intersects test cell by cell.
            if (table_.letterRect(row, 0, true).top() > shown.bottom()) break;
            for (int column = 0; column < table_.columns(); ++column) {
                for (const bool talk : {true, false}) {
                    const QRect place = table_.letterRect(row, column, talk);
                    if (!shown.intersects(place)) continue;
                    PaintedItem right;
                    // Built from positions, not names: talking in row 2, column 1 is "2:1:F",
                    // listening there "2:1:O".
                    right.key = QStringLiteral("%1:%2:%3").arg(row).arg(column).arg(talk ? 'F' : 'O');
                    right.name = QStringLiteral("%1 · %2 · %3")
                                     .arg(talk ? QStringLiteral("Falar") : QStringLiteral("Ouvir"),
                                          QString::fromStdString(shownText(table_.account(row))),
                                          QString::fromStdString(shownText(table_.channel(column))));
                    right.role = QAccessible::CheckBox;
                    right.place = place;
                    right.checked = table_.right(row, column, talk);
                    right.enabled = false;
                    rights.push_back(right);
                }
            }
        }
        return rights;
    }

    void activate(const QString&) override {}

private:
    CentralRights& table_;
};

// A null answer leaves the widget to Qt's own interfaces, so this must return null for whatever it
// does not know.
QAccessibleInterface* accessibleControl(const QString& className, QObject* object) {
    // Answered for the object's own class only: these widgets declare no class of their own to Qt.
    if (!object || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className())) return nullptr;
    if (auto* picker = dynamic_cast<SegmentedPicker*>(object)) {
        return new AccessiblePaintedWidget(picker, QAccessible::PageTabList, std::make_unique<PickerTabs>(*picker));
    }
    if (auto* table = dynamic_cast<CentralRights*>(object)) {
        return new AccessiblePaintedWidget(table, QAccessible::Grouping, std::make_unique<CentralRightsItems>(*table));
    }
    if (auto* pill = dynamic_cast<PillButton*>(object)) {
        // The lambdas hold the bare pointer and read the look when called, so name and state are
        // current without being pushed here.
        return new AccessibleSwitch(
            pill, QAccessible::CheckBox, [pill] { return pill->look().text; }, [pill] { return pill->look().on; },
            [pill] { pill->click(); });
    }
    if (auto* toggle = dynamic_cast<ListenToggle*>(object)) {
        auto* listen = new AccessibleSwitch(
            toggle, QAccessible::CheckBox, [toggle] { return toggle->look().text; },
            [toggle] { return toggle->look().on; },
            [toggle] {
                if (toggle->onTap) toggle->onTap();
            },
            [toggle] { return toggle->usable(); });
        // The hold of a second, which a screen reader's user cannot make on a pill it never sees.
        listen->addAction(QString::fromUtf8(ListenToggle::longPressAction), [toggle] {
            if (toggle->onLongPress) toggle->onLongPress();
        });
        return listen;
    }
    return nullptr;
}

}  // namespace

void announceSwitch(QWidget& pill, const PillLook& before, const PillLook& now) {
    // A change of text alone is not announced, and no event is built while no assistive tool is
    // active.
    if (before.on == now.on || !QAccessible::isActive()) return;
    QAccessible::State checked;
    // In this event the flag says which state changed, not its new value, so it is set for
    // switching off as well as on.
    checked.checked = true;
    QAccessibleStateChangeEvent event(&pill, checked);
    QAccessible::updateAccessibility(&event);
}

void installAccessibleControls() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleControl);
        return true;
    }();
    (void)installed;
}

}  // namespace veltrano
