#pragma once

#include <functional>
#include <string>

#include "protocol/CentralConfiguration.h"

// The changes the users and tally pages make to one account, each as an edit for
// VeltranoModel::changeUser. Switches that mean "off" by default leave the field out rather than
// store false, so a saved file keeps only what was set.
namespace veltrano::AccountEdit {

using Edit = std::function<void(Account&)>;

Edit tallyInput(int input);             // 0: no input
Edit talentTally(bool on);              // off: absent
Edit displayName(std::string text);     // as committed; the empty text: absent
Edit enabled(bool on);
Edit admin(bool on);                    // always stored, true or false
Edit lockChannels(bool on);             // off: absent
Edit lockSettings(bool on);             // off: absent
// The talk or listen cell of a channel: inverts that one right. A channel without a membership gets
// one with only that right; a membership with neither right left stays in the map.
Edit toggleTalk(std::string channel);
Edit toggleListen(std::string channel);

}  // namespace veltrano::AccountEdit
