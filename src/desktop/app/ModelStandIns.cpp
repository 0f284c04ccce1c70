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

void VeltranoModel::activate(const std::string&, const std::string&, bool) {}
void VeltranoModel::stopTalk() {}
void VeltranoModel::selectGroup(const std::string&) {}
void VeltranoModel::selectUser(const std::string&) {}
void VeltranoModel::setListening(const std::string&, bool) {}
void VeltranoModel::togglePriorityListen(const std::string&) {}
void VeltranoModel::changePage(int) {}
std::optional<ChannelSet> VeltranoModel::currentPage() const { return std::nullopt; }
void VeltranoModel::clearChannels() {}
void VeltranoModel::subscribeProgram() {}
std::string VeltranoModel::targetSummary() const { return {}; }
bool VeltranoModel::hasSelection() const { return false; }
TextList VeltranoModel::visibleUsers() const { return {}; }
std::string VeltranoModel::shown(const std::string& user) const { return user; }

void VeltranoModel::toggleControl() {}
ControlStatus VeltranoModel::remote(const ControlCommand&) { return {}; }

}  // namespace veltrano
