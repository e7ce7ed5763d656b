#pragma once
// Writes a song as a Standard MIDI File of format 1: a tempo track with the
// tempo and time signature of every global event, then one track per used
// channel (channel n on MIDI channel n + 1) with its program changes,
// controllers 1..7, pitch bends and notes, in the order the sequencer sends
// them at a tick (program, controllers 1 to 7, bend, notes). A note with
// velocity 0 is written as a note-off. The division is the song's ticks per
// quarter note, so ticks carry over unchanged. The speech texts go, one text
// meta event per slot at tick 0 ("speech text N: TEXT"), at the start of
// channel 16's track, or of the tempo track when that channel plays nothing.

#include <cstdint>
#include <vector>

#include "tools/songtools/song_writer.h"

// Throws std::invalid_argument when the song's ticks per quarter note do not
// fit the file's 15-bit division.
std::vector<uint8_t> writeMidiFile(const SongDescription& song);
