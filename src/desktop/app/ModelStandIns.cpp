// Operations of the model whose own files have not landed yet. Each goes from here when its file
// arrives; this file goes when it is empty.
#include "app/VeltranoModel.h"

namespace veltrano {

void VeltranoModel::join() {}
void VeltranoModel::loadInvitation() {}
void VeltranoModel::leave(const std::string&, bool) {}
void VeltranoModel::handle(const Message&, const QUuid&) {}
void VeltranoModel::apply(const ParticipantProfile&, bool) {}
void VeltranoModel::configPreviewFrom(const CentralConfiguration&) {}
void VeltranoModel::testConnection() {}

}  // namespace veltrano
