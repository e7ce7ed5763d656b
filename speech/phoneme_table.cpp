/*
 * Matches the start of a text against the phoneme names and yields a row, whose frame list the
 * speech synthesiser then plays element by element. The scan takes the first row that fits, not
 * the longest name, so the order of the rows is part of the result. The reader moves its cursor by
 * the returned name length and calls again at the next token: "Shy" gives row 3 with length 2,
 * then "y" gives row 49.
 */
#include "speech/phoneme_table.h"

// Names padded with zeros; frame lists padded with 255.
const PhonemeRow phonemeTable[kPhonemeRows] = {
    {"sil", {50, 255, 255, 255}},   // 0
    {"ng", {38, 255, 255, 255}},    // 1
    {"th", {57, 255, 255, 255}},    // 2
    {"sh", {55, 255, 255, 255}},    // 3
    {"dh", {12, 51, 13, 255}},      // 4
    {"zh", {67, 51, 67, 255}},      // 5
    {"ch", {9, 10, 255, 255}},      // 6
    {"ih", {25, 255, 255, 255}},    // 7
    {"eh", {16, 255, 255, 255}},    // 8
    {"ae", {1, 255, 255, 255}},     // 9
    {"ah", {60, 255, 255, 255}},    // 10
    {"oh", {39, 255, 255, 255}},    // 11
    {"uh", {42, 255, 255, 255}},    // 12
    {"ax", {0, 255, 255, 255}},     // 13
    {"iy", {17, 255, 255, 255}},    // 14
    {"er", {19, 255, 255, 255}},    // 15
    {"aa", {4, 255, 255, 255}},     // 16
    {"ao", {5, 255, 255, 255}},     // 17
    {"uw", {61, 255, 255, 255}},    // 18
    {"ey", {2, 25, 255, 255}},      // 19
    {"ay", {28, 25, 255, 255}},     // 20
    {"oy", {41, 25, 255, 255}},     // 21
    {"aw", {45, 46, 255, 255}},     // 22
    {"ow", {40, 46, 255, 255}},     // 23
    {"ia", {26, 27, 255, 255}},     // 24
    {"ea", {3, 27, 255, 255}},      // 25
    {"ua", {43, 27, 255, 255}},     // 26
    {"ll", {35, 255, 255, 255}},    // 27
    {"wh", {63, 255, 255, 255}},    // 28
    {"ix", {0, 255, 255, 255}},     // 29
    {"el", {34, 255, 255, 255}},    // 30
    {"rx", {53, 255, 255, 255}},    // 31
    {"h", {24, 255, 255, 255}},     // 32
    {"p", {47, 48, 49, 255}},       // 33
    {"t", {56, 58, 59, 255}},       // 34
    {"k", {31, 32, 33, 255}},       // 35
    {"b", {6, 7, 8, 255}},          // 36
    {"d", {11, 14, 15, 255}},       // 37
    {"g", {21, 22, 23, 255}},       // 38
    {"m", {36, 255, 255, 255}},     // 39
    {"n", {37, 255, 255, 255}},     // 40
    {"f", {20, 255, 255, 255}},     // 41
    {"s", {54, 255, 255, 255}},     // 42
    {"v", {62, 51, 62, 255}},       // 43
    {"z", {66, 51, 68, 255}},       // 44
    {"l", {34, 255, 255, 255}},     // 45
    {"r", {52, 255, 255, 255}},     // 46
    {"w", {63, 255, 255, 255}},     // 47
    {"q", {51, 255, 255, 255}},     // 48
    {"y", {65, 255, 255, 255}},     // 49
    {"j", {29, 30, 51, 30}},        // 50
    {" ", {18, 255, 255, 255}},     // 51: end of text and unmatched characters
};

// The bound of 4 comes first because a name that fills the array has no terminating zero.
int phonemeNameLength(const PhonemeRow& row) {
    int n = 0;
    while (n < 4 && row.name[n] != 0) ++n;
    return n;
}

int findPhoneme(const char* text, int& nameLength) {
    // Stopping before the last row means a space in the text matches nothing and leaves by the
    // fallback below.
    for (int row = 0; row < kSearchedRows; ++row) {
        const PhonemeRow& r = phonemeTable[row];
        const int length = phonemeNameLength(r);
        int i = 0;
        // Setting bit 0x20 on both sides folds upper-case letters onto lower
        // case; the text's zero byte ends the comparison before it can match.
        while (i < length && text[i] != 0 &&
               (static_cast<unsigned char>(text[i]) | 0x20u) ==
                   (static_cast<unsigned char>(r.name[i]) | 0x20u)) {
            ++i;
        }
        // Equality means the whole name matched; the text "s" against "sh" stops at 1 and fails.
        // Searched names must not be empty, since one would match any text with length 0 and the
        // reader's cursor would stay put.
        if (i == length) {
            nameLength = length;
            return row;
        }
    }
    // Length 0 tells nothing of the unmatched character: the reader steps over it itself, unless
    // it stands on the terminating zero.
    nameLength = 0;
    return kSilentRow;
}
