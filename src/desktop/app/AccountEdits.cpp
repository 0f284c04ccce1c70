/*
 * Builds closures that each change one field of an account when they are run, not when they are
 * made. Each closure owns its argument, so it can outlive the value the caller passed.
 */
#include "app/AccountEdits.h"

#include <optional>

namespace veltrano::AccountEdit {

namespace {

// An optional holding false would still count as present, so off has to give the empty optional.
std::optional<bool> presentWhenOn(bool on) { return on ? std::optional<bool>(true) : std::nullopt; }

}  // namespace

Edit tallyInput(int input) {
    return [input](Account& account) { account.tallyInput = input == 0 ? std::nullopt : std::optional<int>(input); };
}

Edit talentTally(bool on) {
    return [on](Account& account) { account.talentTally = presentWhenOn(on); };
}

Edit displayName(std::string text) {
    return [text = std::move(text)](Account& account) {
        // The text is copied, not moved out, so the same edit can be run again.
        account.displayName = text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
}

Edit enabled(bool on) {
    return [on](Account& account) { account.enabled = on; };
}

Edit admin(bool on) {
    return [on](Account& account) { account.admin = on; };
}

Edit lockChannels(bool on) {
    return [on](Account& account) { account.lockChannels = presentWhenOn(on); };
}

Edit lockSettings(bool on) {
    return [on](Account& account) { account.lockSettings = presentWhenOn(on); };
}

Edit toggleTalk(std::string channel) {
    return [channel = std::move(channel)](Account& account) {
        // The right is read when the edit runs, so running it twice puts the flag back.
        Membership& rights = account.groups[channel];
        rights.talk = !rights.talk;
    };
}

Edit toggleListen(std::string channel) {
    return [channel = std::move(channel)](Account& account) {
        Membership& rights = account.groups[channel];
        rights.listen = !rights.listen;
    };
}

}  // namespace veltrano::AccountEdit
