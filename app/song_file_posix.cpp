// POSIX only: a file descriptor, its type and size from fstat, read whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/song_file.h"

const char* readSongFile(const char* path, SongImage& image) {
    // Not blocking: opening a pipe with no writer would wait for one.
    int file = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0) return std::strerror(errno);
    // The descriptor is examined, not the path, so the type and size found here belong to the very
    // file that is read below.
    struct stat facts {};
    const char* problem = nullptr;
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (fstat(file, &facts) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(facts.st_mode)) {
        problem = "is not a regular file";
    } else if (uint64_t(facts.st_size) > kSongFileMost) {
        problem = "is larger than 64 MiB, which no song image is";
    } else {
        length = size_t(facts.st_size);
        // An empty file still asks for one byte: malloc(0) may return null, which the next line
        // would take for lack of memory.
        bytes = static_cast<uint8_t*>(std::malloc(length == 0 ? 1 : length));
        if (bytes == nullptr) problem = "does not fit in memory";
        size_t done = 0;
        // One read may deliver less than was asked for, so the loop goes on from `done`. A read
        // interrupted by a signal is repeated; end of file before `length` means the file shrank
        // after fstat.
        while (problem == nullptr && done < length) {
            ssize_t got = read(file, bytes + done, length - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) problem = std::strerror(errno);
            else if (got == 0) problem = "became shorter while it was read";
            else done += size_t(got);
        }
    }
    close(file);
    if (problem == nullptr) problem = songImageProblem(bytes, length);
    if (problem != nullptr) {
        std::free(bytes);
        return problem;
    }
    // `image` is written on success alone, and the block is then left allocated because the image
    // points into it.
    image = SongImage{bytes, length};
    return nullptr;
}
