#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "core/AudioFrame.h"

namespace veltrano {

// Captured frames on their way from a bridge's capture to the central: when the reader falls
// behind only the newest `capacity` frames are kept, so a stall costs old audio, never fresh.
class FrameFeed {
public:
    explicit FrameFeed(std::size_t capacity) : capacity_(capacity) {}

    void push(const Bytes& frame) {
        {
            std::lock_guard guard(lock_);
            if (finished_) return;
            frames_.push_back(frame);
            while (frames_.size() > capacity_) frames_.pop_front();
        }
        ready_.notify_one();
    }
    // The oldest frame kept, waiting for one; nothing once finished.
    std::optional<Bytes> next() {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [&] { return finished_ || !frames_.empty(); });
        if (finished_) return std::nullopt;
        Bytes frame = std::move(frames_.front());
        frames_.pop_front();
        return frame;
    }
    void finish() {
        {
            std::lock_guard guard(lock_);
            finished_ = true;
            frames_.clear();
        }
        ready_.notify_all();
    }

private:
    std::mutex lock_;  // guards frames_ and finished_
    std::condition_variable ready_;
    std::deque<Bytes> frames_;
    bool finished_ = false;
    const std::size_t capacity_;
};

}  // namespace veltrano
