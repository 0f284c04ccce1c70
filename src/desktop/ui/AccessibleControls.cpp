#include "ui/AccessibleControls.h"

#include <QAccessible>

#include "style/AccessibleItems.h"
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

QAccessibleInterface* accessibleControl(const QString& className, QObject* object) {
    // Answered for the object's own class only: these widgets declare no class of their own to Qt.
    if (!object || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className())) return nullptr;
    if (auto* picker = dynamic_cast<SegmentedPicker*>(object)) {
        return new AccessiblePaintedWidget(picker, QAccessible::PageTabList, std::make_unique<PickerTabs>(*picker));
    }
    if (auto* pill = dynamic_cast<PillButton*>(object)) {
        return new AccessibleSwitch(
            pill, QAccessible::CheckBox, [pill] { return pill->look().text; }, [pill] { return pill->look().on; },
            [pill] { pill->click(); });
    }
    if (auto* toggle = dynamic_cast<ListenToggle*>(object)) {
        return new AccessibleSwitch(
            toggle, QAccessible::CheckBox, [toggle] { return toggle->look().text; },
            [toggle] { return toggle->look().on; },
            [toggle] {
                if (toggle->onTap) toggle->onTap();
            },
            [toggle] { return toggle->usable(); });
    }
    return nullptr;
}

}  // namespace

void announceSwitch(QWidget& pill, const PillLook& before, const PillLook& now) {
    if (before.on == now.on || !QAccessible::isActive()) return;
    QAccessible::State checked;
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
