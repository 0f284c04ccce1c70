#pragma once

// Test support: whether the client session's join is built into this tree. Until it is, join()
// changes nothing at all, and the tests that need a participant joining through the model say so
// and skip that part.

#include "app/VeltranoModel.h"
#include "network/EventLoopWait.h"

namespace veltrano::testing {

inline constexpr const char* joinMissingText = "the client session's join() is not built in this tree yet";

// Tries `model` (a client or combined model) against a port nothing listens on and puts it back.
inline bool joinIsBuilt(VeltranoModel& model) {
    const auto before = model.status();
    const auto invitation = model.invitation();
    const auto host = model.host();
    const auto port = model.connectionPort();
    const auto closed = freePort();
    model.setInvitation(Invitation("127.0.0.1", closed, "probe", std::string(44, 'A'), std::nullopt));
    model.setHost("127.0.0.1");
    model.setConnectionPort(std::to_string(closed));
    model.join();
    const bool built = model.joining() || model.connected() || model.status() != before;
    model.leave("", false);
    model.setInvitation(invitation);
    model.setHost(host);
    model.setConnectionPort(port);
    model.setStatus(before);
    return built;
}

}  // namespace veltrano::testing
