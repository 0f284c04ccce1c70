// Linked into every test program that starts threads of its own: once its tests are done, the
// program waits for the last Wire to end on its wire thread, and then for every thread of ours to
// be gone from the process. QThread::wait() returns before the system thread has run its
// thread-local destructors; one still running them while the process exits races the exit's own
// clean-up (the sanitizers report it as a double free or a leak, and can deadlock reporting it).
// A thread of ours still there after ten seconds fails the program, whichever test left it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/WireThreads.h"

namespace {

// Our threads are all named "veltrano.<part>" (the system keeps the first 15 characters).
std::vector<std::string> threadsOfOursLeft() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with("veltrano.")) names.push_back(name);
    }
    return names;
}

class ThreadsEnd : public ::testing::Environment {
public:
    void TearDown() override {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + seconds(10);
        veltrano::detail::WireThreads::waitUntilNoneLeft(seconds(10));
        auto left = threadsOfOursLeft();
        while (!left.empty() && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(2));
            left = threadsOfOursLeft();
        }
        // A thread that is never asked to end is a fault of its own: the program fails, naming it.
        for (const auto& name : left) ADD_FAILURE() << "thread still running at exit: " << name;
    }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new ThreadsEnd);

}  // namespace
