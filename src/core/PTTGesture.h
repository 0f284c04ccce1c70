#pragma once

#include <optional>
#include <string>

namespace veltrano {

// Which push-to-talk target is held, by which input, and whether it is latched, so that a
// release from another input or of a latched press does not end the talk.
class PTTGesture {
public:
    void press(const std::string& target, const std::string& source, bool latch);
    void release(const std::string& source);
    void stop();

    const std::optional<std::string>& target() const { return target_; }
    const std::optional<std::string>& source() const { return source_; }
    bool latched() const { return latched_; }

private:
    std::optional<std::string> target_;
    std::optional<std::string> source_;
    bool latched_ = false;
};

}  // namespace veltrano
