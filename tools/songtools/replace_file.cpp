/*
 * Puts a finished file in place of its target, with writeFileReplacing building the file beside
 * the target first and replaceFile doing the move.
 */
#include "tools/songtools/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

bool replaceFile(const char* from, const char* to) {
#if defined(_WIN32)
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    // Windows reports the cause through GetLastError, so it is mapped to errno, where rename
    // leaves it elsewhere.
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

bool writeFileReplacing(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Closing flushes the buffered bytes, so a full disk shows in the stream state before the
        // move.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (!replaceFile(temporary.c_str(), path.c_str())) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
