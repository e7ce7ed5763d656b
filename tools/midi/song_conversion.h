#pragma once
// The conversions behind songc: any of its inputs (a song source, a song
// image or a Standard MIDI File) into a song, and a song into a MIDI file.
// Each returns its messages instead of printing them, so that the tool stays
// a thin shell and the tests can call the same code.
//
// Inputs are told apart by their bytes: "MThd" at the start is a MIDI file;
// zero bytes 2 and 3 (the high half of an image's ticks per quarter note) or
// bytes the song loader accepts are a song image; anything else is a song
// source, also when it holds a stray zero byte (the compiler then names its
// line).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/midi/midi_import.h"
#include "tools/songtools/song_writer.h"

enum class InputKind { source, image, midi };
InputKind inputKind(std::span<const uint8_t> bytes);

struct Conversion {
    bool ok = false;
    SongDescription song;
    std::vector<std::string> errors;    // each a full message line, without newline
    std::vector<std::string> warnings;  // as errors; the song is made all the same
    std::string summary;              // the import summary (MIDI input), then the markers
};

// A patch source: a song source whose patches, global block and texts are
// taken (its tempo and channels, if any, are not used). `name` prefixes the
// messages; the source's warnings go to `warnings` when given.
bool readPatchSource(std::string_view text, const std::string& name, PatchSource& patches,
                     std::vector<std::string>& errors, std::vector<std::string>* warnings = nullptr);

// One line per marker of `song`, each ending in a newline: its name, its
// position bar:beat:tick in the meter of the song's tempo events, and its
// time in seconds by the tempo map ("marker chorus1 at 33:1:0, 76.800 s").
std::string markerSummary(const SongDescription& song);

// `patches` is used for MIDI input only; null means the default bank.
Conversion convertInput(std::span<const uint8_t> bytes, const std::string& name,
                        const PatchSource* patches, const ImportOptions& options);

// The song image of a converted song, checked by the loader; errors as above.
bool songImageOf(const SongDescription& song, const std::string& name, std::vector<uint8_t>& image,
                 std::vector<std::string>& errors);
