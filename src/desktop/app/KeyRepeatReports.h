#pragma once

namespace veltrano {

// Asks the X server to report a held key to this application as presses only, with one release
// when the key is let go. By default the server sends every repeat as a release and a press, and
// Qt marks the pair as a repeat only when the press is already waiting behind the release; on a
// busy machine it is often not, and the held talk key would end and start again (and, two quick
// "presses" later, latch). The setting belongs to this application's own connection to the
// server. True when the server took it; false without an X connection (offscreen, Wayland) or
// when the server cannot do it.
bool reportKeyRepeatsWithoutReleases();

}  // namespace veltrano
