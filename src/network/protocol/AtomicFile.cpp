#include "protocol/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace veltrano {

namespace {

[[noreturn]] void fail(const std::string& what, int error) { throw std::system_error(error, std::generic_category(), what); }

// Owns one descriptor so that every early exit closes it.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // close() reports write-back errors of some file systems, so the result counts.
    int release() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

void writeAll(int fd, std::string_view contents, const std::string& name) {
    while (!contents.empty()) {
        auto written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write " + name, errno);
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view contents) {
    auto directory = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    // Same directory as the target, so that the rename never crosses file systems.
    std::string hidden = ".";
    hidden.append(path.filename().string()).append(".XXXXXX");
    std::string pattern = (directory / hidden).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    // mkostemp creates the file with mode 0600 and O_EXCL: no window in which others may open it.
    Descriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (file.get() < 0) fail("create " + pattern, errno);
    std::string temporary(name.data());
    try {
        if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) fail("chmod " + temporary, errno);
        writeAll(file.get(), contents, temporary);
        if (::fsync(file.get()) != 0) fail("fsync " + temporary, errno);
        if (file.release() != 0) fail("close " + temporary, errno);
        if (::rename(temporary.c_str(), path.c_str()) != 0) fail("rename " + temporary, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename itself lives in the directory; without this a power loss may bring back the old file.
    Descriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

std::string readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that never comes,
    // and a device may block in its read; only a regular file is read, and for one the flag
    // changes nothing.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) fail("open " + path.string(), errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) fail("stat " + path.string(), errno);
    if (S_ISDIR(info.st_mode)) fail("read " + path.string(), EISDIR);
    if (!S_ISREG(info.st_mode)) fail("read " + path.string(), EINVAL);
    std::string contents;
    // Read into place: growing by doubling would hold twice a large file at the peak. The size is
    // only a hint; the file may change while it is read.
    contents.reserve(std::min(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), maxBytes));
    char buffer[16384];
    for (;;) {
        auto got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read " + path.string(), errno);
        }
        if (got == 0) return contents;
        if (contents.size() + static_cast<std::size_t>(got) > maxBytes) fail("read " + path.string(), EFBIG);
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string prettyJson(const nlohmann::json& value) { return value.dump(2) + "\n"; }

}  // namespace veltrano
