#pragma once

namespace veltrano {

// Makes the operator window's painted controls readable through the platform's accessibility
// interface: the tab picker's tabs as page tabs, a tile's "Falar" and "Ouvir" as switches with
// their state. Each such control calls it as it is made; only the first call does anything.
void installAccessibleControls();

}  // namespace veltrano
