#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "protocol/VeltranoError.h"

namespace veltrano::testing {

// How an attempt failed, as (case, text): the case only for the system's own network errors, the
// text being what the user would read. A success fails the test.
inline std::pair<std::optional<VeltranoError>, std::string> failureOf(const std::function<void()>& attempt) {
    try {
        attempt();
    } catch (const NetworkFailure& failure) {
        return {failure.error, failure.description()};
    } catch (const std::exception& failure) {
        return {std::nullopt, failure.what()};
    }
    ADD_FAILURE() << "succeeded";
    return {std::nullopt, "succeeded"};
}

}  // namespace veltrano::testing
