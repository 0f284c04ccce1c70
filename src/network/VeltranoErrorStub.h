#pragma once

#include <stdexcept>
#include <string>

namespace veltrano {

// Stand-in until the network error type lands; replaced when merging.
enum class VeltranoError { rejected, invalidConfiguration, disconnected, malformedMessage, congested };

class NetworkFailure : public std::runtime_error {
public:
    NetworkFailure(VeltranoError error, std::string text = {})
        : std::runtime_error(text.empty() ? "network failure" : text), error(error), text(std::move(text)) {}
    VeltranoError error;
    std::string text;
};

}  // namespace veltrano
