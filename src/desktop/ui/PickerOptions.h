#pragma once

#include <QComboBox>
#include <QSignalBlocker>
#include <QString>
#include <QVariant>

#include <vector>

namespace veltrano {

// One option of a picker: the text shown and the value it stands for.
struct PickerOption {
    QString label;
    QVariant value;

    bool operator==(const PickerOption&) const = default;
};

// A picker's options and selection, kept as the model says without disturbing the operator: the
// list is rebuilt only when it changed, so an open list stays open through unrelated redraws, and
// no change made here is reported as the operator's choice (the owner listens to `activated`).
inline std::vector<PickerOption> optionsOf(const QComboBox& picker) {
    std::vector<PickerOption> options;
    for (int index = 0; index < picker.count(); ++index) options.push_back({picker.itemText(index), picker.itemData(index)});
    return options;
}

inline void setOptions(QComboBox& picker, const std::vector<PickerOption>& options) {
    if (optionsOf(picker) == options) return;
    const QSignalBlocker quiet(picker);
    picker.clear();
    for (const auto& option : options) picker.addItem(option.label, option.value);
}

// Selects the option of `value`; none when no option has it (the picker then shows no choice).
inline void select(QComboBox& picker, const QVariant& value) {
    const int index = picker.findData(value);
    if (picker.currentIndex() == index) return;
    const QSignalBlocker quiet(picker);
    picker.setCurrentIndex(index);
}

}  // namespace veltrano
