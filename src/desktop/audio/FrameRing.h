#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace veltrano {

// A bounded single-producer single-consumer queue of fixed-size items, without locks or allocation
// after construction: the one way data crosses between the audio server's thread and ours. A full
// ring refuses the item (the producer decides what is lost); an empty one yields nothing.
template <typename T, std::size_t Capacity>
class FrameRing {
    static_assert((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    // Producer side. The slot is written in place, then published; false when full.
    template <typename Fill>
    bool push(Fill&& fill) {
        const auto tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity) return false;
        fill(items_[tail & (Capacity - 1)]);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest item, valid until pop(); null when empty.
    T* front() {
        const auto head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        return &items_[head & (Capacity - 1)];
    }
    void pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    std::size_t size() const {
        return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
    }

private:
    std::array<T, Capacity> items_{};
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace veltrano
