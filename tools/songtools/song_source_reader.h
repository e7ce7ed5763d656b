#pragma once
// Reading a song source line: its words, and the numbers, keys and names in
// them. A reading that fails throws SourceFailure with the message for the
// line; the compiler records it and goes on with the next line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SourceFailure {
    std::string message;
};

[[noreturn]] void failLine(std::string message);

// `word` in double quotes, for messages.
std::string quoted(std::string_view word);
std::string lowerCase(std::string_view text);

struct Word {
    std::string text;
    bool quoted = false;
};

// The words of one line: blanks separate words, "#" at the start of a word
// starts a comment, a text in double quotes is one word.
std::vector<Word> splitLine(std::string_view line);

// A whole decimal number of at most 12 characters, or nothing.
std::optional<int64_t> parseInteger(std::string_view text);
// A whole number in low..high; `what` names it in the message otherwise.
int64_t integerIn(std::string_view text, int64_t low, int64_t high, const char* what);
// A note name with octave, c4 = 60 ("f#2", "eb5"), or nothing.
std::optional<int> parseNoteName(std::string_view text);
// A key 0..127 as a number or a note name.
uint8_t parseKey(std::string_view text);
