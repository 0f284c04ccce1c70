// Linked into every test program that makes Wires: once its tests are done, the program waits for
// the last of them to end on its wire thread. A connection still ending as the process exits would
// be reported as a leak by the sanitizer's exit check.

#include <gtest/gtest.h>

#include <chrono>

#include "protocol/WireThreads.h"

namespace {

class WiresEnd : public ::testing::Environment {
public:
    void TearDown() override { veltrano::detail::WireThreads::waitUntilNoneLeft(std::chrono::seconds(10)); }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new WiresEnd);

}  // namespace
