#pragma once
// The phoneme table of the speech text reader: 52 rows of a name of up to four
// lower-case letters (zero-padded) and up to four speech-frame indices
// (indices into frameTable, 255 ends the row early). Rows 0..50 are searched
// in table order, so every name comes before any name it is a prefix of
// ("sh" before "s" and "h"). Row 51, a single space, is never searched: it is
// the silent element used for the end of a text and for unmatched characters.

#include <cstdint>

struct PhonemeRow {
    char name[4];
    uint8_t frames[4];
};

constexpr int kPhonemeRows = 52;
constexpr int kSearchedRows = 51;   // rows 0..50 take part in the name search
constexpr int kSilentRow = 51;
constexpr int kRowElements = 4;
constexpr uint8_t kNoFrame = 255;

extern const PhonemeRow phonemeTable[kPhonemeRows];

// Length of a row's name, 0..4.
int phonemeNameLength(const PhonemeRow& row);

// The first of rows 0..50 whose name matches the start of the zero-terminated
// text, letters compared case-insensitively. Returns the row and stores its
// name's length; without a match returns kSilentRow and stores 0. Never reads
// past the text's terminating zero.
int findPhoneme(const char* text, int& nameLength);
