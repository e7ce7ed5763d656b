// The window title made from a song file's name, and the titles a song may
// give itself.

#include "player/song_title.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each title made from a path also goes through usableSongTitle, so generated titles meet the rule
// that a song's own title must meet.
TEST(SongTitle, IsMadeFromTheFileName) {
    // The table keeps only a pointer into this string, so it has to outlive the loop.
    const std::string longName = std::string(100, 'n') + ".bin";
    struct Case {
        const char* path;
        std::string title;
    } cases[] = {
        {"interim.song", "--- nuvrak - interim ---"},
        {"/home/me/songs/tune.mid", "--- nuvrak - tune ---"},
        {"C:\\\\songs\\\\tune.bin", "--- nuvrak - tune ---"},
        {"a.b.c.bin", "--- nuvrak - a.b.c ---"},
        {"noextension", "--- nuvrak - noextension ---"},
        {".hidden", "--- nuvrak - .hidden ---"},
        {"dir.d/plain", "--- nuvrak - plain ---"},
        {"caf\xc3\xa9\t.bin", "--- nuvrak - caf??? ---"},
        {"", "--- nuvrak -  ---"},
        // 80 bytes at most: the name is cut to 63.
        {longName.c_str(), "--- nuvrak - " + std::string(63, 'n') + " ---"},
    };
    for (const Case& c : cases) {
        // The extra byte holds the terminating null that the comparison below relies on.
        char title[kSongTitleMost + 1];
        songTitleFromPath(c.path, title);
        EXPECT_EQ(title, c.title) << c.path;
        EXPECT_TRUE(usableSongTitle(title, c.title.size())) << c.path;
    }
}

TEST(SongTitle, OnlyShortPrintableTextsAreTitles) {
    EXPECT_TRUE(usableSongTitle("--- nuvrak - belsamor ---", 25));
    // Both limits at once: 80 bytes is the longest title and '~' (0x7E) the last printable ASCII
    // character.
    EXPECT_TRUE(usableSongTitle(std::string(80, '~').c_str(), 80));
    EXPECT_FALSE(usableSongTitle(std::string(81, 'x').c_str(), 81));
    EXPECT_FALSE(usableSongTitle("", 0));
    // 0x7F is one past '~', and both UTF-8 bytes of the accented letter lie above ASCII;
    // songTitleFromPath turns such bytes into one '?' each.
    for (const char* bad : {"a\tb", "a\nb", "\x7f", "\xc3\xa9"})
        EXPECT_FALSE(usableSongTitle(bad, std::strlen(bad))) << bad;
}

}  // namespace
