#include "app/song_file.h"

#include <cstring>

const char* songImageProblem(const uint8_t* bytes, size_t length) {
    if (length >= 4 && std::memcmp(bytes, "MThd", 4) == 0)
        return "is a MIDI file, not a song image: make one with songc FILE.mid FILE.bin";
    // A song source is text and holds no zero byte; every song image does
    // (its header's high bytes).
    if (length > 0 && std::memchr(bytes, 0, length) == nullptr)
        return "is a song source, not a song image: make one with songc FILE.song FILE.bin";
    static ParsedSong parsed;
    if (parseSong(SongImage{bytes, length}, parsed) != 1) return "is not a song image the player can play";
    return nullptr;
}
