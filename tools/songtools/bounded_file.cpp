#include "tools/songtools/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

#if defined(_WIN32)
// Binary, so that no line ends are translated; Windows has no FIFOs to block
// the open and no descriptors that children inherit by default.
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
#else
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

std::string sizeText(size_t bytes) {
    if (bytes != 0 && bytes % (size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

BoundedFile readBoundedFile(const std::string& path, size_t limit) {
    BoundedFile file;
    // A FIFO with no writer would block the open; a file that can be read at
    // all opens at once with O_NONBLOCK, which is cleared again below.
    int fd = ::open(path.c_str(), kOpenFlags);
    if (fd < 0) {
        file.error = "cannot read " + path + ": " + std::strerror(errno);
        return file;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        file.error = path + " is a directory, not a file";
        ::close(fd);
        return file;
    }
#if !defined(_WIN32)
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#endif
    if (S_ISREG(status.st_mode) && uint64_t(status.st_size) > limit) {
        file.error = path + " is larger than " + sizeText(limit);
        ::close(fd);
        return file;
    }

    // Read one byte past the limit: its arrival tells an input that is too
    // large (or endless) from one that ends exactly at the limit.
    constexpr size_t kChunk = 1 << 16;
    for (;;) {
        size_t have = file.bytes.size();
        size_t want = std::min(kChunk, limit + 1 - have);
        file.bytes.resize(have + want);
        ssize_t got = ::read(fd, file.bytes.data() + have, want);
        if (got < 0 && errno == EINTR) {
            file.bytes.resize(have);
            continue;
        }
        if (got < 0) {
            file.error = "cannot read " + path + ": " + std::strerror(errno);
            file.bytes.clear();
            ::close(fd);
            return file;
        }
        file.bytes.resize(have + size_t(got));
        if (got == 0) break;
        if (file.bytes.size() > limit) {
            file.error = path + " holds more than " + sizeText(limit) + " (or does not end)";
            file.bytes.clear();
            ::close(fd);
            return file;
        }
    }
    ::close(fd);
    file.ok = true;
    return file;
}
