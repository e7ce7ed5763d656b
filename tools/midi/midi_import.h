#pragma once
// Maps a read MIDI file onto a song: MIDI channel n plays on song channel n,
// the file's tempo map and time signatures become the global events, and the
// patches, the global block and the speech texts come from a patch source.
//
// What is kept: notes (a note-on with velocity 0 is a note-off), program
// changes, controllers 1..7 as stored, pitch bends in the bend column. The
// sustain pedal (controller 64) becomes note lengths: a key released while
// the pedal is down sounds on until the pedal comes up, or until it is
// struck again (a note-off, then the new note-on). A key struck again while
// it is still down sounds twice, each note until a note-off of its key, as
// the engine plays two such notes of a song. Notes still sounding at the
// file's end end there. Everything else (other controllers, aftertouch,
// channel pressure, SysEx, meta events other than tempo, time signature and
// lyrics) is dropped and counted.
//
// With the default bank (`generalMidi`), program numbers are General MIDI
// programs and select their family's patch; the drum channel 10 is split by
// key group onto its own channel and channels the file plays no notes on
// (their own events are dropped), each key at its group's played key and
// with its velocity scaled; channel 16 plays the speech source patch. The
// file's volume and expression become one level on controller 7 and its pan
// goes to controller 5 (default_bank.h), which the bank's patches follow.
// When the patch source has no texts, the file's own speech texts (text
// events "speech text N: TEXT", as the export writes them) are taken, or
// else its lyric events become the speech text, one syllable per note of
// channel 16.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/synth_engine.h"
#include "tools/midi/default_bank.h"
#include "tools/midi/midi_file.h"
#include "tools/songtools/song_writer.h"

// The speech channel is the engine's kSpeechChannel, MIDI channel 16.
constexpr int kDrumChannel = 9;  // MIDI channel 10
// Beyond this the tempo factor (microseconds x 441) wraps at 32 bits.
constexpr uint32_t kLongestTempo = 0xFFFFFFFFu / 441;

struct PatchSource {
    SongDescription song;      // patchData, globalBlock and texts are used
    uint32_t patchCount = 0;   // programs 0..patchCount-1 have a patch
    bool generalMidi = false;  // the default bank: program families and the drum split
};

// With a bend controller, each pitch bend's high byte (0..127, 64 unbent)
// also goes to that controller, for a patch that routes it to pitch. The
// controller starts at 64 on every channel with notes and is sent again
// after each program change, which would otherwise reset it to 0.
struct ImportOptions {
    int bendController = 0;  // 1..7, or 0 for none
};

// Where the drum channel's key groups went (generalMidi only); -1: unused.
struct DrumRouting {
    int channel[kDrumGroups] = {-1, -1, -1, -1, -1};
};

struct ImportReport {
    uint64_t notesRead = 0;     // note-ons with a velocity above 0 in the file
    uint64_t restruck = 0;      // note-ons of keys that only the pedal held
    uint64_t doubled = 0;       // note-ons of keys still down
    uint64_t endedAtEnd = 0;    // notes the file never ended
    std::map<std::string, uint64_t> dropped;  // what was dropped, how often
    std::vector<std::string> warnings;
    DrumRouting drums;
    bool lyricsAsText = false;
    size_t textsFromFile = 0;  // speech texts taken from the file's text events
};

// Fills `song` from `file` and `patches`. Returns false with `error` set when
// the file selects a program the patch source does not hold, or when the
// bend controller is already in use.
bool importMidi(const MidiFile& file, const PatchSource& patches, const ImportOptions& options,
                SongDescription& song, ImportReport& report, std::string& error);

// The patch source of the default bank.
const PatchSource& defaultPatchSource();
