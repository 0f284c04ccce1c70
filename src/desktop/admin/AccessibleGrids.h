#pragma once

namespace veltrano {

// Makes the administration's painted lists readable through the platform's accessibility
// interface: a `RightsGrid`'s pills and the cells in view of an `EditorGrid` become children with
// their names, roles, on/off state and a press action. Each such list calls it as it is made; only
// the first call does anything.
void installAccessibleGrids();

}  // namespace veltrano
