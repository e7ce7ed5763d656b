#pragma once
// What an imported song asks of the player, measured on its event columns,
// and the summary songc prints after an import.
//
// Polyphony is counted in held notes (note-ons not yet released): release
// tails take voices too, so the voices a song really uses can only be more.
// A channel's limit is the polyphony byte of the patch its program selects
// at the moment of the peak. The stream check replays the sequencer's steps
// (per step one program, one event of each controller column and one bend
// per channel, and every note of the tick) and finds the steps whose MIDI
// bytes would pass the 4096-byte stream; the sequencer then sends the rest in
// a following step at the same tick.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/midi/midi_import.h"
#include "tools/songtools/song_writer.h"

constexpr uint32_t kEngineVoices = 32;

struct ChannelLoad {
    uint64_t notes = 0;      // note-ons
    uint32_t peakHeld = 0;   // most notes held at once
    uint32_t peakTick = 0;   // where that peak is first reached
    int limitAtPeak = 0;     // the patch's polyphony limit there
};

struct OverfullStep {
    uint32_t tick;
    uint32_t bytes;  // the stream's length with its terminator
};

struct SongLoad {
    ChannelLoad channels[16];
    uint32_t peakHeld = 0;  // all channels together
    uint32_t peakTick = 0;
    std::vector<OverfullStep> overfullSteps;
};

SongLoad measureSong(const SongDescription& song);

// Polyphony byte of `program`'s patch in a bank, or -1 when the bank has no
// complete patch for it.
int patchPolyphony(const std::vector<uint8_t>& bank, uint8_t program);

// The lines of the import summary, each ending in a newline.
std::string importSummary(const ImportReport& report, const SongLoad& load,
                          const SongDescription& song, bool generalMidi);
