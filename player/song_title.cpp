/*
 * Judges a given title and makes one from a path by the same printable-ASCII test, but the first
 * refuses a bad byte where the second writes '?', so a made title always passes usableSongTitle.
 */
#include "player/song_title.h"

#include <cstring>

namespace {

bool printable(char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

bool usableSongTitle(const char* text, size_t length) {
    if (length == 0 || length > kSongTitleMost) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!printable(text[i])) return false;
    }
    return true;
}

void songTitleFromPath(const char* path, char* title) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    size_t length = std::strlen(name);
    const char* dot = std::strrchr(name, '.');
    // A name that starts with its only dot, like ".song", is kept whole rather than cut to
    // nothing.
    if (dot != nullptr && dot != name) length = size_t(dot - name);
    static constexpr char kFront[] = "--- nuvrak - ";
    static constexpr char kBack[] = " ---";
    // 80 - 13 - 4 leaves 63 bytes for the name.
    constexpr size_t kRoom = kSongTitleMost - (sizeof kFront - 1) - (sizeof kBack - 1);
    if (length > kRoom) length = kRoom;
    char* out = title;
    std::memcpy(out, kFront, sizeof kFront - 1);
    out += sizeof kFront - 1;
    for (size_t i = 0; i < length; ++i) *out++ = printable(name[i]) ? name[i] : '?';
    std::memcpy(out, kBack, sizeof kBack);
}
