// Where the configuration editor starts: the central panel's "Nova central…" and "Usuários e
// permissões…".
#include "app/VeltranoModel.h"

namespace veltrano {

void VeltranoModel::newCentral() {
    if (role_ == AppRole::client) return;
    editorDraft_ = CentralConfiguration::empty();
    setEditing(true);
}

void VeltranoModel::editCentral() {
    if (role_ == AppRole::client || !configuration_) return;
    editorDraft_ = *configuration_;
    setEditing(true);
}

}  // namespace veltrano
