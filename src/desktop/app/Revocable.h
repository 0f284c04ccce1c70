#pragma once

#include <mutex>

namespace veltrano {

// A reference that threads the owner does not wait for (an audio engine's capture or release
// thread) may use until the owner revokes it. revoke() returns once no use is under way, and no use
// reaches the target after it: such a thread may outlive the target without touching it.
template <class T>
class Revocable {
public:
    explicit Revocable(T& target) : target_(&target) {}
    Revocable(const Revocable&) = delete;
    Revocable& operator=(const Revocable&) = delete;

    // Runs `use` on the target unless it has been revoked; the owner's revoke() waits for it.
    template <class Use>
    void use(Use&& use) {
        std::lock_guard guard(lock_);
        if (target_) use(*target_);
    }

    void revoke() {
        std::lock_guard guard(lock_);
        target_ = nullptr;
    }

private:
    std::mutex lock_;  // guards target_, held for each use
    T* target_;
};

}  // namespace veltrano
