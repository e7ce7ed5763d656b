/*
 * Loads a song image whole into a block of the process heap and lets songImageProblem judge it.
 * Once the file is open, a failing step puts its words in `problem`, which skips the steps after
 * it and leads to the shared cleanup at the end. On success the block stays allocated, since the
 * image handed back points into it.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "app/song_file.h"

// Win32 only, as the rest of the Windows shell: no C runtime's files.
const char* readSongFile(const char* path, SongImage& image) {
    // Sharing for reading only: while the handle is open, nobody else can open the file for
    // writing.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "No such file or directory";
        if (error == ERROR_ACCESS_DENIED) return "cannot be opened (access denied, or a folder)";
        return "cannot be opened";
    }
    const char* problem = nullptr;
    uint8_t* bytes = nullptr;
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        problem = "is not a regular file";
    } else if (!GetFileSizeEx(file, &size)) {
        problem = "cannot be read";
    } else if (uint64_t(size.QuadPart) > kSongFileMost) {
        problem = "is larger than 64 MiB, which no song image is";
    } else {
        // The limit checked above, 67108864 bytes, makes the narrowing to 32 bits lossless.
        const DWORD length = DWORD(size.QuadPart);
        bytes = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, length == 0 ? 1 : length));
        if (bytes == nullptr) problem = "does not fit in memory";
        DWORD done = 0;
        while (problem == nullptr && done < length) {
            DWORD got = 0;
            if (!ReadFile(file, bytes + done, length - done, &got, nullptr)) problem = "cannot be read";
            else if (got == 0) problem = "became shorter while it was read";
            else done += got;
        }
        if (problem == nullptr) problem = songImageProblem(bytes, length);
        if (problem == nullptr) image = SongImage{bytes, length};
    }
    CloseHandle(file);
    // The block is given back on failure only; `bytes` is still null when a check before the
    // allocation failed.
    if (problem != nullptr && bytes != nullptr) HeapFree(GetProcessHeap(), 0, bytes);
    return problem;
}
