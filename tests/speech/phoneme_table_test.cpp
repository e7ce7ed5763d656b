#include "speech/phoneme_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct SearchCase {
    const char* text;
    int row;
    int length;
};

// Longest names first by table order, letters in either case, and nothing
// that is not a name.
const SearchCase kSearchCases[] = {
    {"sh", 3, 2},   {"SH", 3, 2},  {"sH", 3, 2},    {"s", 42, 1},   {"sa", 42, 1},
    {"sil", 0, 3},  {"SIL", 0, 3}, {"si", 42, 1},   {"ng", 1, 2},   {"n", 40, 1},
    {"th", 2, 2},   {"t", 34, 1},  {"DHAX", 4, 2},  {"ax", 13, 2},  {"aa", 16, 2},
    {"ah", 10, 2},  {"a", 51, 0},  {"j", 50, 1},    {"x", 51, 0},   {"c", 51, 0},
    {"ch", 6, 2},   {"q", 48, 1},  {"y", 49, 1},    {"4AH", 51, 0}, {"!", 51, 0},
    {"_", 51, 0},   {" ", 51, 0},  {"", 51, 0},     {"wh", 28, 2},  {"w", 47, 1},
    // Bit 0x20 folds only letters onto their lower case: '@' | 0x20 is '`'
    // and "@" is no name; bytes above 0x7F never match.
    {"@", 51, 0},   {"\xF3h", 51, 0},
};

TEST(PhonemeTable, NameSearch) {
    for (const SearchCase& c : kSearchCases) {
        int length = -1;
        EXPECT_EQ(findPhoneme(c.text, length), c.row) << '"' << c.text << '"';
        EXPECT_EQ(length, c.length) << '"' << c.text << '"';
    }
}

TEST(PhonemeTable, SearchStopsAtTheTerminatingZero) {
    // Bytes after the zero must not complete a longer name.
    const char sThenH[] = {'s', 0, 'h', 0};
    const char sThenIl[] = {'s', 0, 'i', 'l', 0};
    const char zeroThenAa[] = {0, 'a', 'a', 0};
    int length = -1;
    EXPECT_EQ(findPhoneme(sThenH, length), 42);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(findPhoneme(sThenIl, length), 42);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(findPhoneme(zeroThenAa, length), kSilentRow);
    EXPECT_EQ(length, 0);
}

// Every searched name must be reachable: no earlier row may be a proper
// prefix of a later one, or the later row could never be found.
TEST(PhonemeTable, NoNameIsShadowedByAnEarlierRow) {
    for (int later = 0; later < kSearchedRows; ++later) {
        const std::string name(phonemeTable[later].name, phonemeNameLength(phonemeTable[later]));
        ASSERT_FALSE(name.empty());
        for (char c : name) EXPECT_TRUE(c >= 'a' && c <= 'z') << later;
        int length = -1;
        EXPECT_EQ(findPhoneme(name.c_str(), length), later) << name;
        EXPECT_EQ(length, static_cast<int>(name.size())) << name;
    }
}

TEST(PhonemeTable, RowsHoldValidFrames) {
    for (int row = 0; row < kPhonemeRows; ++row) {
        const PhonemeRow& r = phonemeTable[row];
        ASSERT_NE(r.frames[0], kNoFrame) << row;
        bool ended = false;
        for (int e = 0; e < kRowElements; ++e) {
            if (r.frames[e] == kNoFrame) {
                ended = true;
                continue;
            }
            EXPECT_FALSE(ended) << "frame after the end marker in row " << row;
            EXPECT_LT(r.frames[e], 69) << row;
        }
    }
    EXPECT_EQ(std::string(phonemeTable[kSilentRow].name), " ");
    EXPECT_EQ(phonemeTable[kSilentRow].frames[0], 18);
    EXPECT_EQ(phonemeTable[kSilentRow].frames[1], kNoFrame);
}

}  // namespace
