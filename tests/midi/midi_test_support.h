#pragma once
// Small Standard MIDI Files written byte by byte for the tests: a header and
// tracks of raw events, so that a test can also write what a well-behaved
// writer never would (running status, malformed lengths, missing ends); and
// the render of an imported song.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/midi/midi_file.h"
#include "tools/midi/midi_import.h"
#include "tools/midi/song_conversion.h"
#include "tools/songtools/offline_render.h"

namespace miditest {

using Bytes = std::vector<uint8_t>;

inline void putBig(Bytes& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

inline Bytes quantity(uint32_t value) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), uint8_t((value & 0x7F) | (groups.empty() ? 0 : 0x80)));
        value >>= 7;
    } while (value != 0);
    return groups;
}

// Events of one track: each call appends a delta and the event's bytes.
struct Track {
    Bytes data;
    Track& event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
        Bytes d = quantity(delta);
        data.insert(data.end(), d.begin(), d.end());
        data.insert(data.end(), bytes);
        return *this;
    }
    Track& tempo(uint32_t delta, uint32_t microseconds) {
        return event(delta, {0xFF, 0x51, 3, uint8_t(microseconds >> 16), uint8_t(microseconds >> 8),
                             uint8_t(microseconds)});
    }
    Track& end(uint32_t delta = 0) { return event(delta, {0xFF, 0x2F, 0}); }
};

inline Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    putBig(out, format, 2);
    putBig(out, tracks, 2);
    putBig(out, division, 2);
    return out;
}

inline Bytes chunk(const char* type, const Bytes& data) {
    Bytes out(type, type + 4);
    putBig(out, uint32_t(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes file(uint16_t format, uint16_t division, std::initializer_list<Track> tracks) {
    Bytes out = header(format, uint16_t(tracks.size()), division);
    for (const Track& t : tracks) {
        Bytes c = chunk("MTrk", t.data);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// The song a file imports to; a file the reader or the import refuses
// fails the test.
inline SongDescription importedSong(const Bytes& bytes, const PatchSource& patches,
                                    const ImportOptions& options, ImportReport& report) {
    MidiFile file;
    MidiError error{};
    SongDescription song;
    std::string message;
    if (!readMidiFile(bytes, file, error))
        ADD_FAILURE() << "byte " << error.offset << ": " << error.message;
    else if (!importMidi(file, patches, options, song, report, message))
        ADD_FAILURE() << message;
    return song;
}

// The song rendered through the player's path, interleaved stereo, with
// `tailFrames` after its last event.
inline std::vector<float> renderStereo(const SongDescription& song, int64_t tailFrames) {
    std::vector<uint8_t> image;
    std::vector<std::string> errors;
    EXPECT_TRUE(songImageOf(song, "test", image, errors)) << (errors.empty() ? "" : errors[0]);
    RenderSettings settings;
    settings.tailFrames = tailFrames;
    std::vector<float> out;
    renderSong(SongImage{image.data(), image.size()}, settings, [&](const float* frames, size_t count) {
        out.insert(out.end(), frames, frames + 2 * count);
        return true;
    });
    return out;
}

}  // namespace miditest
