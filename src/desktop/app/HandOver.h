#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace veltrano {

// How many items one thread has handed to another and the other has not yet taken up, with a
// ceiling: the giver waits at the ceiling, so a source that floods it never piles up work on the
// taker (the client's receive loop giving messages to the main thread). Closing it lets a waiting
// giver go for good. Safe from any thread.
class HandOver {
public:
    explicit HandOver(std::size_t ceiling) : ceiling_(ceiling) {}
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Counts one more item, once fewer than the ceiling are outstanding; false (nothing counted)
    // once closed, at once or while waiting.
    bool give();
    // One item taken up.
    void taken();
    void close();

private:
    const std::size_t ceiling_;
    std::mutex lock_;  // guards the count and the closed flag
    std::condition_variable room_;
    std::size_t outstanding_ = 0;
    bool closed_ = false;
};

}  // namespace veltrano
