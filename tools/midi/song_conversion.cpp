/*
 * Turns the bytes of an input into a song and a song into a checked image. convertInput asks
 * inputKind what the bytes are and sends them to the MIDI importer, the image reader or the source
 * compiler. Messages gather in the result, prefixed with the input's name, and nothing is printed
 * or thrown on a bad input. markerSummary runs only after a successful conversion, since it walks
 * the finished song's tempo events. songImageOf is a separate last step that the caller takes once
 * the conversion is ok.
 */
#include "tools/midi/song_conversion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "dsp/little_endian.h"
#include "player/song_image.h"
#include "tools/midi/import_summary.h"
#include "tools/midi/midi_file.h"
#include "tools/songtools/song_image_reader.h"
#include "tools/songtools/song_source.h"

namespace {

// This is 120 quarter notes a minute. markerSummary starts from it, so that a marker ahead of the
// first tempo event still gets a time.
constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter before any tempo event

// A line of 0 or less means the error belongs to no line, and the number is left out.
std::string sourceMessage(const std::string& name, const SourceError& e) {
    if (e.line > 0) return name + ":" + std::to_string(e.line) + ": " + e.message;
    return name + ": " + e.message;
}

// Appends to both lists without clearing them. A null `warnings` discards the warnings; the errors
// are always passed on.
bool compileSource(std::string_view text, const std::string& name, SongDescription& song,
                   std::vector<std::string>& errors, std::vector<std::string>* warnings) {
    std::vector<SourceError> sourceErrors, sourceWarnings;
    const bool ok = compileSongSource(text, song, sourceErrors, sourceWarnings);
    if (warnings)
        for (const SourceError& w : sourceWarnings)
            warnings->push_back(sourceMessage(name, {w.line, "warning: " + w.message}));
    for (const SourceError& e : sourceErrors) errors.push_back(sourceMessage(name, e));
    return ok;
}

// Returns early on failure and leaves out.ok as it came, so `out` must arrive with ok false, as a
// fresh Conversion does.
void convertMidi(std::span<const uint8_t> bytes, const std::string& name, const PatchSource* patches,
                 const ImportOptions& options, Conversion& out) {
    MidiFile file;
    MidiError error;
    if (!readMidiFile(bytes, file, error)) {
        out.errors.push_back(name + ": byte " + std::to_string(error.offset) + ": " + error.message);
        return;
    }
    const PatchSource& source = patches ? *patches : defaultPatchSource();
    ImportReport report;
    std::string message;
    if (!importMidi(file, source, options, out.song, report, message)) {
        out.errors.push_back(name + ": " + message);
        return;
    }
    // The measuring must follow importMidi, which fills out.song.
    out.summary = importSummary(report, measureSong(out.song), out.song, source.generalMidi);
    out.ok = true;
}

}  // namespace

// Goes from the cheapest test to the dearest: signature, two zero bytes, then a full parse. Short
// or empty input skips the zero test.
InputKind inputKind(std::span<const uint8_t> bytes) {
    if (looksLikeMidiFile(bytes)) return InputKind::midi;
    // An image starts with its ticks per quarter note as four little-endian
    // bytes, which the tools keep below 65536: its bytes 2 and 3 are zero,
    // which no text has. A stray zero byte elsewhere leaves a text a source,
    // whose compiler names the line that holds it.
    if (bytes.size() >= 4 && bytes[2] == 0 && bytes[3] == 0) return InputKind::image;
    auto parsed = std::make_unique<ParsedSong>();
    // Catches an image whose bytes 2 and 3 are not both zero, as long as the loader accepts it.
    if (parseSong(SongImage{bytes.data(), bytes.size()}, *parsed) == 1) return InputKind::image;
    return InputKind::source;
}

bool readPatchSource(std::string_view text, const std::string& name, PatchSource& patches,
                     std::vector<std::string>& errors, std::vector<std::string>* warnings) {
    // Clears what an earlier call left, so after a failed compile patchCount is 0.
    patches = {};
    if (!compileSource(text, name, patches.song, errors, warnings)) return false;
    // A whole song serves as well: its tempo and channels are not used.
    patches.song.globalEvents.clear();
    for (ChannelEvents& channel : patches.song.channels) channel = {};
    // The compiler numbers patches 0..N-1 without gaps; the offset table
    // gives N: its first entry points just past it.
    const std::vector<uint8_t>& bank = patches.song.patchData;
    // With three patches the table is 3 x 4 = 12 bytes, so the first entry reads 12 and 12 / 4
    // gives 3. A bank too short for one entry counts as no patches.
    patches.patchCount = bank.size() >= 4 ? readLittleEndian32(bank.data()) / 4 : 0;
    patches.generalMidi = false;
    return true;
}

Conversion convertInput(std::span<const uint8_t> bytes, const std::string& name,
                        const PatchSource* patches, const ImportOptions& options) {
    Conversion out;
    switch (inputKind(bytes)) {
        case InputKind::midi: convertMidi(bytes, name, patches, options, out); break;
        case InputKind::image:
            out.ok = readSongImage(SongImage{bytes.data(), bytes.size()}, out.song);
            if (!out.ok) out.errors.push_back(name + ": the song image does not load");
            break;
        case InputKind::source:
            out.ok = compileSource(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   name, out.song, out.errors, &out.warnings);
            break;
    }
    // Appended, not assigned, because convertMidi has already put the import summary there.
    if (out.ok) out.summary += markerSummary(out.song);
    return out;
}

std::string markerSummary(const SongDescription& song) {
    std::string lines;
    for (const SongMarker& m : song.markers) {
        // The bar grid starts again at each change of meter, as the render
        // tool counts positions; the seconds add up tempo by tempo.
        uint64_t gridTick = 0, gridBar = 1, beat = song.ticksPerQuarter;
        uint32_t beats = 4, denominator = 4;
        double seconds = 0, tempo = kDefaultTempo;
        uint64_t tick = 0;
        for (const TempoEvent& e : song.globalEvents) {
            if (e.tick > m.tick) break;
            // Adds the stretch since the previous event at the tempo that held during it, so this
            // must run before `tempo` changes. At 96 ticks per quarter, 96 ticks at 500000 add 0.5
            // s.
            seconds += double(e.tick - tick) * tempo / (1e6 * song.ticksPerQuarter);
            tick = e.tick;
            tempo = e.tempo;
            // A numerator of 0 marks an event without a meter, and a repeated meter must not
            // restart the grid.
            if (e.numerator == 0 || (e.numerator == beats && e.denominator == denominator)) continue;
            const uint64_t bar = beats * beat;
            const uint64_t bars = bar ? (e.tick - gridTick + bar - 1) / bar : 0;
            gridTick = std::max(gridTick + bars * bar, uint64_t(e.tick));
            gridBar += bars;
            beats = e.numerator;
            denominator = e.denominator;
            // At 96 ticks per quarter, 6/8 gives beats of 4 x 96 / 8 = 48 ticks and bars of 288.
            beat = denominator ? 4ull * song.ticksPerQuarter / denominator : song.ticksPerQuarter;
        }
        seconds += double(m.tick - tick) * tempo / (1e6 * song.ticksPerQuarter);
        // The floor of 1 keeps the divisions below from dividing by zero. In 4/4 at 96 ticks per
        // quarter, tick 500 lies 116 ticks into the second 384-tick bar and prints as 2:2:20.
        const uint64_t bar = std::max<uint64_t>(1, beats * beat), inGrid = m.tick - gridTick;
        const uint64_t inBar = inGrid % bar;
        char line[160];
        std::snprintf(line, sizeof line, "marker %s at %llu:%llu:%llu, %.3f s\n", m.name.c_str(),
                      static_cast<unsigned long long>(gridBar + inGrid / bar),
                      static_cast<unsigned long long>(inBar / std::max<uint64_t>(1, beat) + 1),
                      static_cast<unsigned long long>(inBar % std::max<uint64_t>(1, beat)), seconds);
        lines += line;
    }
    return lines;
}

// Parses the written image back before reporting success. When the loader refuses it, `image`
// still holds the refused bytes, so callers must go by the return value.
bool songImageOf(const SongDescription& song, const std::string& name, std::vector<uint8_t>& image,
                 std::vector<std::string>& errors) {
    try {
        image = writeSongImage(song);
    } catch (const std::invalid_argument& e) {
        errors.push_back(name + ": " + e.what());
        return false;
    }
    auto parsed = std::make_unique<ParsedSong>();
    if (parseSong(SongImage{image.data(), image.size()}, *parsed) != 1) {
        errors.push_back(name + ": the compiled image does not load");
        return false;
    }
    return true;
}
