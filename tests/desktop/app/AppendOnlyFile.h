#pragma once

// A file whose permissions cannot be changed, not even by its owner or the superuser: the file
// system's append-only flag refuses every chmod, while the file still opens for reading and for
// appending. Setting the flag takes the superuser (as the test command runs) and a file system that
// keeps it; `held()` says whether it was set. The flag goes with this object, so the file can be
// removed again.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace veltrano::testing {

class AppendOnlyFile {
public:
    explicit AppendOnlyFile(const std::filesystem::path& path) : path_(path) { held_ = change(true); }
    ~AppendOnlyFile() {
        if (held_) change(false);
    }
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    bool held() const { return held_; }

private:
    bool change(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::filesystem::path path_;
    bool held_ = false;
};

}  // namespace veltrano::testing
