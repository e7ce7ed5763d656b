/*
 * Splits a song source line into words and turns single words into checked numbers and keys. The
 * parse functions return nothing for text they cannot read, so a caller can try another reading.
 * integerIn and parseKey build on them and turn that nothing, or a value out of range, into a
 * SourceFailure through failLine. No state is kept between calls.
 */
#include "tools/songtools/song_source_reader.h"

#include <charconv>

[[noreturn]] void failLine(std::string message) {
    throw SourceFailure{std::move(message)};
}

std::string quoted(std::string_view word) {
    return "\"" + std::string(word) + "\"";
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    // Only ASCII letters change, whatever the locale; the bytes of other characters pass through.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

std::vector<Word> splitLine(std::string_view line) {
    std::vector<Word> words;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            // A quote inside the text cannot be escaped, and "" gives an empty word still marked
            // as quoted.
            size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) failLine("a quoted text has no closing quote");
            words.push_back({std::string(line.substr(i + 1, close - i - 1)), true});
            i = close + 1;
        } else {
            // A quote ends the word too, so ab"cd" gives ab and then the quoted cd.
            size_t end = i;
            // A "#" inside a word is a sharp (f#2), not a comment.
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' &&
                   line[end] != '\r' && line[end] != '"')
                ++end;
            words.push_back({std::string(line.substr(i, end - i)), false});
            i = end;
        }
    }
    return words;
}

std::optional<int64_t> parseInteger(std::string_view text) {
    int64_t value = 0;
    if (text.empty() || text.size() > 12) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so 12x is refused by the end pointer.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int64_t integerIn(std::string_view text, int64_t low, int64_t high, const char* what) {
    auto value = parseInteger(text);
    if (!value || *value < low || *value > high)
        failLine(std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not " + quoted(text));
    return *value;
}

// Note names: c4 = 60, one semitone per step, octaves from -1.
std::optional<int> parseNoteName(std::string_view text) {
    static constexpr int kPitchClass[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
    if (text.size() < 2) return std::nullopt;
    char letter = char(text[0] | 0x20);
    if (letter < 'a' || letter > 'g') return std::nullopt;
    int key = kPitchClass[letter - 'a'];
    size_t i = 1;
    if (text[i] == '#') {
        key += 1;
        ++i;
    } else if ((text[i] == 'b' || text[i] == 'B') && i + 1 < text.size()) {
        // A b is a flat only with text after it: bb3 is 11 - 1 + 12 * 4 = 58.
        key -= 1;
        ++i;
    }
    auto octave = parseInteger(text.substr(i));
    if (!octave || *octave < -1 || *octave > 9) return std::nullopt;
    // Not held to the key range: cb-1 gives -1 and b9 gives 131, which parseKey refuses.
    return key + 12 * (int(*octave) + 1);
}

uint8_t parseKey(std::string_view text) {
    std::optional<int64_t> key = parseInteger(text);
    if (!key) key = parseNoteName(text);
    if (!key) failLine("key " + quoted(text) + " is neither a number nor a note name like c4 or f#2");
    if (*key < 0 || *key > 127) failLine("key " + quoted(text) + " lies outside 0..127");
    return uint8_t(*key);
}
