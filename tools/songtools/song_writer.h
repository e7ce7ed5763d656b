#pragma once
// Builds song images from plain event lists: absolute ticks and values per
// column. The writer does the planar layout and the delta coding, so tests,
// tools and benchmarks never lay out bytes by hand.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/patch_layout.h"

struct NoteEvent {
    uint32_t tick;
    uint8_t note;
    uint8_t velocity;  // 0 is a note off
};

struct ValueEvent {  // program or controller value
    uint32_t tick;
    uint8_t value;
};

struct BendEvent {
    uint32_t tick;
    uint8_t first;
    uint8_t second;
};

struct TempoEvent {
    uint32_t tick;
    uint32_t tempo;  // microseconds per quarter note
    uint8_t numerator = 4;
    uint8_t denominator = 4;
    uint8_t third = 8;
};

struct ChannelEvents {
    std::vector<NoteEvent> notes;
    std::vector<ValueEvent> programs;
    std::vector<BendEvent> bends;
    std::vector<ValueEvent> controllers[7];  // controllers 1..7
};

// A named point of the song (a section's start) for the tools: render
// sections by name, MIDI marker events. Not part of the image.
struct SongMarker {
    uint32_t tick;
    std::string name;
};

// A marker's name: 1 to kMarkerNameMost letters, digits, "_" and "-",
// opening with a letter (so that it is never read as seconds or a position).
constexpr size_t kMarkerNameMost = 40;
bool usableMarkerName(std::string_view name);

struct SongDescription {
    uint32_t ticksPerQuarter = 128;
    uint32_t songLength = 0;
    std::vector<TempoEvent> globalEvents;
    ChannelEvents channels[16];
    std::vector<uint8_t> globalBlock;
    std::vector<uint8_t> patchData;
    std::vector<std::string> texts;  // speech texts, slot 0 first; none: no speech block
    // The text the player's window shows; empty: none given. Not part of the
    // image: songc carries it beside the image in what --cpp writes.
    std::string title;
    // The song's markers in tick order; like the title, kept beside the image.
    std::vector<SongMarker> markers;
};

struct PatchDescription {
    std::array<uint8_t, kPatchParamCount> params{};  // 0..58 voice, 59..83 channel, 84 polyphony limit
    std::vector<std::array<uint8_t, 3>> mods;  // source, amount, destination
};

// Throws std::invalid_argument for what the format cannot hold: ticks that go
// backwards within a column, a delta beyond 24 bits, events on a channel
// without notes.
std::vector<uint8_t> writeSongImage(const SongDescription& song);
std::vector<uint8_t> writePatchBank(const std::vector<PatchDescription>& patches);
