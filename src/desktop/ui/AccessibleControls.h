#pragma once

class QWidget;

namespace veltrano {

struct PillLook;

// Makes the operator window's painted controls readable through the platform's accessibility
// interface: the tab picker's tabs as page tabs, a tile's "Falar" and "Ouvir" as switches with
// their state, the central panel's rights table as the rights in view. Each such control calls it
// as it is made; only the first call does anything.
void installAccessibleControls();

// Tells a listening screen reader that a pill switched, as a standard switch's own events do.
void announceSwitch(QWidget& pill, const PillLook& before, const PillLook& now);

}  // namespace veltrano
