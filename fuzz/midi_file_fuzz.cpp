// Feeds arbitrary bytes to the MIDI file reader. When it accepts them, the
// file goes the whole way songc takes it: the import with the default bank,
// the load measurement (which must find every note-on of the file), the song
// image (which the loader must accept) and the export, whose file the reader
// must read and the import turn into a song image the loader accepts again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "player/song_image.h"
#include "tools/midi/import_summary.h"
#include "tools/midi/midi_export.h"
#include "tools/midi/midi_file.h"
#include "tools/midi/midi_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiFile file;
    MidiError error;
    if (!readMidiFile({data, size}, file, error)) {
        if (error.offset > size) std::abort();  // the offset must lie within the file
        return 0;
    }
    SongDescription song;
    ImportReport report;
    std::string message;
    if (!importMidi(file, defaultPatchSource(), {}, song, report, message)) return 0;
    // Every note-on of the file is in the song, once.
    SongLoad load = measureSong(song);
    uint64_t kept = 0;
    for (const ChannelLoad& channel : load.channels) kept += channel.notes;
    if (kept != report.notesRead) std::abort();

    std::vector<uint8_t> image;
    try {
        image = writeSongImage(song);  // refuses gaps beyond 24 bits
    } catch (const std::invalid_argument&) {
        return 0;
    }
    auto parsed = std::make_unique<ParsedSong>();
    if (parseSong(SongImage{image.data(), image.size()}, *parsed) != 1) std::abort();

    // The export is read and imported again into a song the loader takes.
    std::vector<uint8_t> exported = writeMidiFile(song);
    MidiFile again;
    if (!readMidiFile(exported, again, error)) std::abort();
    SongDescription reimported;
    ImportReport secondReport;
    if (!importMidi(again, defaultPatchSource(), {}, reimported, secondReport, message)) {
        std::fprintf(stderr, "the exported file does not import: %s\n", message.c_str());
        std::abort();
    }
    try {
        image = writeSongImage(reimported);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "the exported file imports into no song image: %s\n", e.what());
        std::abort();
    }
    if (parseSong(SongImage{image.data(), image.size()}, *parsed) != 1) std::abort();
    return 0;
}
