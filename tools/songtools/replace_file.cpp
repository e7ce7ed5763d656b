#include "tools/songtools/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

#if defined(_WIN32)
// Binary, so that no line ends are translated. Windows has neither
// controlling terminals nor descriptors that children inherit by default.
constexpr int kDirectFlags = O_WRONLY | O_BINARY;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
constexpr char kSeparators[] = "/\\";
#else
constexpr int kDirectFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
// O_EXCL with O_CREAT fails on any name that exists, a symbolic link
// included, so nothing someone left under the name is ever written.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC;
constexpr char kSeparators[] = "/";
#endif
// The mode of a newly created file before the umask, as a shell's
// redirection gives it.
constexpr int kCreateMode = 0666;

// The temporary name is the target's name cut to this many bytes, then
// ".partial-" and kRandomLetters letters: at most 219 bytes, within the
// 255 that the file systems allow for a name, whatever the target's.
constexpr size_t kKeptNameBytes = 204;
constexpr char kPartial[] = ".partial-";
constexpr int kRandomLetters = 6;
constexpr int kCreateAttempts = 100;
#if defined(_WIN32)
constexpr int kMoveAttempts = 20;
#endif

// The temporary file of the output in progress, kept where a signal handler
// can reach it without allocating (only when removeTemporaryOnSignals was
// called: the plugin's host may write several outputs at once).
constexpr size_t kLongestSignalPath = 4096;
char signalTemporary[kLongestSignalPath];
volatile std::sig_atomic_t signalTemporaryActive = 0;
std::atomic<bool> signalsHandled{false};

std::string withReason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Letters for a temporary name, different from run to run and from call
// to call: the clock, the process and a counter, mixed (splitmix64).
std::string randomLetters() {
    static std::atomic<uint64_t> calls{0};
    uint64_t x = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 uint64_t(::getpid()) << 40 ^ (calls.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string letters;
    for (int i = 0; i < kRandomLetters; ++i) {
        letters += kLetters[x % 62];
        x /= 62;
    }
    return letters;
}

// Blocks the signals whose handler removes the temporary file while the
// name it reads changes, so that it never sees a file that is half
// registered or already moved into place.
struct SignalsHeld {
#if !defined(_WIN32)
    sigset_t previous;
    bool held = false;
    SignalsHeld() {
        if (!signalsHandled) return;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        held = pthread_sigmask(SIG_BLOCK, &set, &previous) == 0;
    }
    ~SignalsHeld() {
        if (held) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
#else
    ~SignalsHeld() {}  // Windows has no signal masks
#endif
};

// Creates the temporary file beside `replaced`; the descriptor, or -1 with
// errno set.
int createTemporary(const std::string& replaced, std::string& temporary) {
    const size_t slash = replaced.find_last_of(kSeparators);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem =
        replaced.substr(0, nameStart) + replaced.substr(nameStart, kKeptNameBytes) + kPartial;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        temporary = stem + randomLetters();
        SignalsHeld held;
        int fd = ::open(temporary.c_str(), kCreateFlags, kCreateMode);
        if (fd >= 0) {
            if (signalsHandled && temporary.size() < kLongestSignalPath) {
                std::memcpy(signalTemporary, temporary.c_str(), temporary.size() + 1);
                signalTemporaryActive = 1;
            }
            return fd;
        }
        if (errno != EEXIST) break;
    }
    temporary.clear();
    return -1;
}

// Where a regular file reached through `path` is to be replaced: the file a
// symbolic link names, so that the link stays a link.
std::string replacedPath(const std::string& path) {
#if !defined(_WIN32)
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            std::string target = resolved;
            std::free(resolved);
            return target;
        }
    }
#endif
    return path;
}

#if defined(_WIN32)
// Windows' stat knows no devices (NUL, CON, COM1) or pipes; the type of an
// open handle tells them.
bool windowsDeviceOrPipe(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}
#endif

bool seekableDescriptor(int fd) {
#if !defined(_WIN32)
    // Appended writes land at the end whatever the position.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND)) return false;
#endif
    return ::lseek(fd, 0, SEEK_CUR) == 0;
}

bool openDirectly(const std::string& path, OutputFile& out) {
    int fd = -1;
    if (path == "-") {
        fd = STDOUT_FILENO;
#if defined(_WIN32)
        ::_setmode(fd, O_BINARY);
#endif
        out.file = stdout;
    } else {
        fd = ::open(path.c_str(), kDirectFlags);
        if (fd < 0) {
            out.error = withReason("cannot write " + path, errno);
            return false;
        }
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            // It was replaced by a regular file since it was looked at.
            ::close(fd);
            out.error = "cannot write " + path + ": it changed while it was opened";
            return false;
        }
        out.file = ::fdopen(fd, "wb");
        if (!out.file) {
            out.error = withReason("cannot write " + path, errno);
            ::close(fd);
            return false;
        }
    }
    out.seekable = seekableDescriptor(fd);
    return true;
}

}  // namespace

bool replaceFile(const char* from, const char* to) {
#if defined(_WIN32)
    // A target that another process has open for a moment (a second writer
    // replacing it, a virus scanner, an indexer) refuses the move; a few
    // more tries over some 100 ms get past that.
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
        Sleep(5);
    }
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: errno = EACCES; break;
        default: errno = EIO; break;
    }
    return false;
#else
    return std::rename(from, to) == 0;
#endif
}

bool openOutput(const std::string& path, OutputFile& out) {
    out = OutputFile{};
    out.target = path;
    if (path.empty()) {
        out.error = "the output has no name";
        return false;
    }
    if (path == "-") return openDirectly(path, out);
#if defined(_WIN32)
    if (windowsDeviceOrPipe(path)) return openDirectly(path, out);
#endif
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            out.error = path + " is a directory, not a file";
            return false;
        }
        if (!S_ISREG(status.st_mode)) return openDirectly(path, out);
    }
    if (path.find_last_of(kSeparators) == path.size() - 1) {
        out.error = path + " names a folder, not a file";
        return false;
    }

    out.replaced = replacedPath(path);
    const int fd = createTemporary(out.replaced, out.temporary);
    if (fd < 0) {
        const size_t slash = out.replaced.find_last_of(kSeparators);
        const std::string folder = slash == std::string::npos ? "." : out.replaced.substr(0, slash + 1);
        out.error = withReason("cannot create " + path + " (a new file in " + folder + ")", errno);
        return false;
    }
    out.file = ::fdopen(fd, "wb");
    if (!out.file) {
        out.error = withReason("cannot write " + path, errno);
        ::close(fd);
        abandonOutput(out);
        return false;
    }
    out.seekable = true;
    return true;
}

bool commitOutput(OutputFile& out) {
    if (!out.file) {
        out.error = "cannot write " + out.target + ": it is not open";
        return false;
    }
    errno = 0;
    bool written = std::fflush(out.file) == 0 && std::ferror(out.file) == 0;
    int error = errno;
#if defined(_WIN32)
    if (written && !out.temporary.empty()) written = ::_commit(::_fileno(out.file)) == 0;
#else
    // The content reaches the disk before the name points at it, so that a
    // crash just after the move cannot leave an empty file under the name.
    if (written && !out.temporary.empty()) written = ::fsync(::fileno(out.file)) == 0;
#endif
    if (!written && error == 0) error = errno ? errno : EIO;
    if (out.file == stdout) {
        out.file = nullptr;
    } else {
        const bool closed = std::fclose(out.file) == 0;
        if (written && !closed) {
            written = false;
            error = errno;
        }
        out.file = nullptr;
    }
    if (!written) {
        out.error = withReason("cannot write " + out.target, error);
        abandonOutput(out);
        return false;
    }
    if (out.temporary.empty()) return true;
    {
        SignalsHeld held;
        if (!replaceFile(out.temporary.c_str(), out.replaced.c_str())) {
            out.error = withReason("cannot replace " + out.target, errno);
        } else {
            signalTemporaryActive = 0;
            out.temporary.clear();
            return true;
        }
    }
    abandonOutput(out);
    return false;
}

void abandonOutput(OutputFile& out) {
    if (out.file && out.file != stdout) std::fclose(out.file);
    out.file = nullptr;
    if (!out.temporary.empty()) {
        SignalsHeld held;
        std::remove(out.temporary.c_str());
        signalTemporaryActive = 0;
        out.temporary.clear();
    }
}

bool writeFileReplacing(const std::string& path, const std::string& bytes, std::string* error) {
    OutputFile out;
    bool ok = openOutput(path, out);
    if (ok && std::fwrite(bytes.data(), 1, bytes.size(), out.file) != bytes.size()) {
        out.error = withReason("cannot write " + path, errno ? errno : EIO);
        abandonOutput(out);
        ok = false;
    }
    ok = ok && commitOutput(out);
    if (!ok && error) *error = out.error;
    return ok;
}

bool sameFile(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    // Windows' stat has no inode numbers; the file index of an open handle
    // is its equivalent.
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
#else
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
#endif
}

namespace {

extern "C" void removeTemporaryAndEnd(int signal) {
    // Only async-signal-safe calls: unlink, then the signal's own default
    // action (the handler was installed to run once), so that the parent
    // sees the process ended by the signal.
    if (signalTemporaryActive) ::unlink(signalTemporary);
#if defined(_WIN32)
    std::signal(signal, SIG_DFL);
#endif
    std::raise(signal);
}

}  // namespace

void removeTemporaryOnSignals() {
    signalsHandled = true;
#if defined(_WIN32)
    std::signal(SIGINT, removeTemporaryAndEnd);
    std::signal(SIGTERM, removeTemporaryAndEnd);
#else
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the process was started ignoring (nohup, a background
        // job's SIGINT) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
#endif
}
