#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace veltrano::testing {

// How long a test waits for something that should happen before it calls the run a failure. Only a
// failing run waits this long, so it is generous: the tests run under the sanitizers on busy
// machines with two cores or fewer, where a step that takes milliseconds here can take seconds.
inline constexpr std::chrono::seconds patience{60};
// The same for Qt's waits, which count in milliseconds.
inline constexpr int patienceMs = static_cast<int>(std::chrono::milliseconds(patience).count());

// Polls `done` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace veltrano::testing
