// Join links arrive from QR codes and chat messages: reading one must never crash, every refusal
// must be the configuration error, and an invitation read from a link must come back unchanged
// through a link of our own.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/Invitation.h"
#include "protocol/VeltranoError.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Bytes payload;
    try {
        payload = InvitationLink::payload(text);
    } catch (const NetworkFailure& failure) {
        if (failure.error != VeltranoError::invalidConfiguration) std::abort();
        return 0;
    }
    std::string prefix = "dedadururaze://join?i=";
    if (InvitationLink::payload(prefix + base64UrlEncode(payload.data(), payload.size())) != payload) std::abort();

    try {
        auto invitation = InvitationLink::invitation(text);
        if (InvitationLink::invitation(InvitationLink::url(invitation)) != invitation) std::abort();
    } catch (const NetworkFailure& failure) {
        if (failure.error != VeltranoError::invalidConfiguration) std::abort();
    }
    return 0;
}
