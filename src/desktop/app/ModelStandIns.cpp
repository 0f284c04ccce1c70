// Operations of the model whose own files have not landed yet. Each goes from here when its file
// arrives; this file goes when it is empty.
#include "app/VeltranoModel.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

// The talk flow's own file brings the real one; until then a message goes on the session's control
// path, and a failure other than congestion ends the session that sent it.
void VeltranoModel::send(const Message& message) {
    if (!wire_) return;
    auto failed = onOwnerThreadIfCurrent<std::exception_ptr>(
        this, &VeltranoModel::session_, [](VeltranoModel& model, std::exception_ptr error) { model.leave(describe(error), true); });
    wire_->submit(message, false, [failed](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const NetworkFailure& failure) {
            if (failure.error == VeltranoError::congested) return;
        } catch (...) {
        }
        failed(error);
    });
}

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
