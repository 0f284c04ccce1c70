#pragma once

#include <vector>

#include "admin/RightsGrid.h"

namespace veltrano {

// Makes the administration's painted lists readable through the platform's accessibility
// interface: a `RightsGrid`'s pills and the cells in view of an `EditorGrid` become children with
// their names, roles, on/off state and a press action. Each such list calls it as it is made; only
// the first call does anything.
void installAccessibleGrids();

// Tells a listening screen reader of the pill the keyboard is on, and of the rights that switched
// between `before` and the grid's cells now.
void announceKeyboardPill(RightsGrid& grid);
void announceRights(RightsGrid& grid, const std::vector<RightsGrid::Cell>& before);

}  // namespace veltrano
