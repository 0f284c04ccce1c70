#pragma once

#include <chrono>

namespace veltrano::testing {

// How long a test waits for something that should happen before it calls the run a failure. Only a
// failing run waits this long, so it is generous: the tests run under the sanitizers on busy
// machines with two cores or fewer, where a step that takes milliseconds here can take seconds.
inline constexpr std::chrono::seconds patience{60};

}  // namespace veltrano::testing
