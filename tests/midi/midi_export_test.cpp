// Export then import: a song written as a MIDI file and read back with its
// own patches gives the same event columns, whether it is exported from its
// source or from its compiled image; and songc as a program: its MIDI input,
// its exit codes and that a refused file leaves no output behind.

#include "tools/midi/midi_export.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "dsp/little_endian.h"
#include "tests/midi/midi_test_support.h"
#include "tools/midi/midi_import.h"
#include "tools/midi/song_conversion.h"
#include "tools/songtools/song_image_reader.h"
#include "tools/songtools/song_source.h"

namespace {

// Holds patches and a text but no events, so it can serve alone as a patch source and also be put
// before kEvents to make a whole song. It defines patches 0 to 2, which cover the programs 1 and 2
// that kEvents selects.
constexpr const char* kPatches = R"(
patch 0 one
  osc1.mode sine
  osc1.level 90
end
patch 1 two from one
  osc1.mode pulse
end
patch 2 three from one
end
text 0 "!hEH_lOW "
)";

// Chords, a restrike where a note ends, programs, controllers, bends,
// tempo and meter changes, and markers (one where a tempo changes).
constexpr const char* kEvents = R"(
ticksPerQuarter 96
meter 3/4
tempo 0 120bpm
tempo 2:1 90bpm
marker 1:2 verse
marker 2:1 chorus
channel 0
  program 1:1 1
  cc 1:1 7 100
  cc 1:1 1 20
  note 1:1 c4,e4,g4 100 1/4
  note 1:2 c4 80 1/8
  bend 1:2 0 80
  bend 1:3 0 64
  program 2:1 2
  cc 2:2 5 3
  note 2:1 a3 90 1/2
end
channel 9
  hits 1:1 1/8 c2 100 x.x.xX
end
channel 15
  note 1:1 e3 100 1/4
  note 2:1 g3 100 1/4
end
)";

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed
// compile the test therefore goes on with whatever the song holds, and the first error's message
// is printed with the failure.
SongDescription compiled(const std::string& text) {
    SongDescription song;
    std::vector<SourceError> errors;
    EXPECT_TRUE(compileSongSource(text, song, errors)) << (errors.empty() ? "" : errors[0].message);
    return song;
}

PatchSource patchSource() {
    PatchSource patches;
    std::vector<std::string> errors;
    EXPECT_TRUE(readPatchSource(kPatches, "patches", patches, errors));
    return patches;
}

// Imports with default options and requires that nothing was dropped, so a lost event is reported
// by its cause here and not only as a column of the wrong length.
SongDescription reimported(const std::vector<uint8_t>& midi, const PatchSource& patches) {
    ImportReport report;
    SongDescription song = miditest::importedSong(midi, patches, {}, report);
    EXPECT_TRUE(report.dropped.empty());
    return song;
}

template <typename Event, typename Compare>
void expectColumn(const std::vector<Event>& a, const std::vector<Event>& b, const char* what, Compare same) {
    // The loop indexes both vectors by a's size, so unequal sizes must stop here. ASSERT leaves
    // only this helper: the caller still compares its remaining columns.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(same(a[i], b[i])) << what << " event " << i;
}

void expectSameColumns(const SongDescription& a, const SongDescription& b) {
    EXPECT_EQ(a.ticksPerQuarter, b.ticksPerQuarter);
    expectColumn(a.globalEvents, b.globalEvents, "global", [](const TempoEvent& x, const TempoEvent& y) {
        return x.tick == y.tick && x.tempo == y.tempo && x.numerator == y.numerator &&
               x.denominator == y.denominator && x.third == y.third;
    });
    for (int c = 0; c < 16; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const ChannelEvents &x = a.channels[c], &y = b.channels[c];
        expectColumn(x.notes, y.notes, "notes", [](const NoteEvent& p, const NoteEvent& q) {
            return p.tick == q.tick && p.note == q.note && p.velocity == q.velocity;
        });
        auto sameValue = [](const ValueEvent& p, const ValueEvent& q) { return p.tick == q.tick && p.value == q.value; };
        expectColumn(x.programs, y.programs, "programs", sameValue);
        for (int k = 0; k < 7; ++k) expectColumn(x.controllers[k], y.controllers[k], "controller", sameValue);
        expectColumn(x.bends, y.bends, "bends", [](const BendEvent& p, const BendEvent& q) {
            return p.tick == q.tick && p.first == q.first && p.second == q.second;
        });
    }
    EXPECT_EQ(a.texts, b.texts);
    EXPECT_EQ(a.patchData, b.patchData);
    expectColumn(a.markers, b.markers, "markers", [](const SongMarker& x, const SongMarker& y) {
        return x.tick == y.tick && x.name == y.name;
    });
}

TEST(MidiExport, ExportThenImportGivesTheSameColumns) {
    SongDescription song = compiled(std::string(kPatches) + kEvents);
    ASSERT_FALSE(song.channels[0].bends.empty());
    ASSERT_EQ(song.globalEvents.size(), 2u);
    ASSERT_EQ(song.markers.size(), 2u);
    expectSameColumns(song, reimported(writeMidiFile(song), patchSource()));
}

// The songs of the repository, with their overlapping notes of one key,
// controller ramps and speech, come back column for column.
TEST(MidiExport, TheRepositorySongsSurviveExportAndImport) {
    for (const char* name : {"belsamor.song", "interim.song"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(NUVRAK_SOURCE_DIR) + "/song/" + name);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SongDescription song = compiled(text);
        // Must come before the patch count below, which reads the first four bytes of this vector.
        ASSERT_FALSE(song.patchData.empty());
        // The patch source is built from the song's own compiled data, not by reading a source
        // again, so the import works with the very bytes the final patchData comparison expects.
        PatchSource patches;
        patches.song.patchData = song.patchData;
        patches.song.globalBlock = song.globalBlock;
        patches.song.texts = song.texts;
        // The first 32-bit word divided by 4 gives the number of patches: a word of 12 means 3
        // patches.
        patches.patchCount = readLittleEndian32(song.patchData.data()) / 4;

        expectSameColumns(song, reimported(writeMidiFile(song), patches));
    }
}

std::string repositorySong(const char* name) {
    std::ifstream in(std::string(NUVRAK_SOURCE_DIR) + "/song/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The speech texts travel in the file: imported with patches that bring no
// texts (the default bank among them) the song speaks its own texts again,
// whether channel 16 plays (their events open its track) or not (they open
// the tempo track). Patches with texts of their own keep theirs.
TEST(MidiExport, TheSpeechTextsSurviveExportAndImport) {
    const SongDescription belsamor = compiled(repositorySong("belsamor.song"));
    ASSERT_EQ(belsamor.texts.size(), 2u);
    SongDescription silentSpeech = compiled(std::string(kPatches) + kEvents);
    silentSpeech.channels[kSpeechChannel] = {};
    silentSpeech.texts = {"!wAH_n ", "", "!thrIY_ "};
    PatchSource textless = patchSource();
    textless.song.texts.clear();
    PatchSource ownTexts = patchSource();  // text 0 "!hEH_lOW "
    struct Case {
        const char* what;
        const SongDescription& song;
        const PatchSource& patches;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"belsamor, default bank", belsamor, defaultPatchSource(), belsamor.texts},
        {"a silent speech channel, patches without texts", silentSpeech, textless, silentSpeech.texts},
        {"patches with their own texts", silentSpeech, ownTexts, ownTexts.song.texts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImportReport report;
        const SongDescription song = miditest::importedSong(writeMidiFile(c.song), c.patches, {}, report);
        EXPECT_EQ(song.texts, c.texts);
        EXPECT_EQ(report.dropped.count("meta event (text)"), 0u);
        EXPECT_FALSE(report.lyricsAsText);
    }
}

// Marker events come over by name, from any track and in time order; a
// name no song source could write, or one already taken (names ignore
// case), is dropped and counted.
TEST(MidiExport, MarkerEventsBecomeMarkers) {
    using namespace miditest;
    auto marker = [](const std::string& name) {
        Bytes bytes = {0xFF, 0x06, uint8_t(name.size())};
        bytes.insert(bytes.end(), name.begin(), name.end());
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<std::string> names;  // on the tempo track, 96 ticks apart
        std::vector<std::string> kept;
        uint64_t dropped;
    };
    const Case cases[] = {
        {"song names", {"intro", "verse1", "chorus_1", "build-up"}, {"intro", "verse1", "chorus_1", "build-up"}, 0},
        {"a blank, a leading digit, empty", {"Verse 1", "2nd", ""}, {}, 3},
        {"taken, in another case", {"chorus", "CHORUS", "outro"}, {"chorus", "outro"}, 1},
        {"too long", {std::string(40, 'y'), std::string(41, 'x')}, {std::string(40, 'y')}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Track tempo;
        for (const std::string& name : c.names) {
            const Bytes bytes = marker(name);
            tempo.data.push_back(96);
            tempo.data.insert(tempo.data.end(), bytes.begin(), bytes.end());
        }
        // A marker on the channel's track lies between the tempo track's first two.
        const Bytes late = marker("late");
        Track notes;
        notes.event(0, {0x90, 60, 100});
        const Bytes delta = quantity(144);
        notes.data.insert(notes.data.end(), delta.begin(), delta.end());
        notes.data.insert(notes.data.end(), late.begin(), late.end());
        notes.event(96, {0x80, 60, 0}).end();
        ImportReport report;
        const SongDescription song =
            importedSong(file(1, 96, {tempo.end(), notes}), patchSource(), {}, report);
        std::vector<std::string> kept;
        std::vector<uint32_t> ticks;
        for (const SongMarker& m : song.markers) {
            kept.push_back(m.name);
            ticks.push_back(m.tick);
        }
        std::vector<std::string> expected = c.kept;
        expected.insert(expected.begin() + (expected.empty() ? 0 : 1), "late");
        EXPECT_EQ(kept, expected);
        EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
        uint64_t dropped = 0;
        for (const auto& [what, count] : report.dropped) dropped += count;
        EXPECT_EQ(dropped, c.dropped);
    }
}

TEST(MidiExport, TheImageExportsLikeItsSource) {
    SongDescription song = compiled(std::string(kPatches) + kEvents);
    std::vector<uint8_t> image = writeSongImage(song);
    SongDescription read;
    ASSERT_TRUE(readSongImage(SongImage{image.data(), image.size()}, read));
    EXPECT_TRUE(read.markers.empty()) << "the image keeps no markers";
    song.markers.clear();
    expectSameColumns(song, read);
    EXPECT_EQ(writeMidiFile(read), writeMidiFile(song));
}

// A song image may hold notes that never end while another column goes on
// far beyond them (mutated images do). The export writes them without a
// note-off; the import ends them at the file's end, more than 24 bits of
// ticks after the channel's last note event, which the song's deltas cannot
// hold. The round trip must still give a song the loader takes.
TEST(MidiExport, HeldNotesFarBeforeTheSongsEndSurviveExportAndImport) {
    SongDescription song = compiled(std::string(kPatches) + R"(
ticksPerQuarter 96
tempo 0 120bpm
channel 0
  note 0 c4 100 96
end
channel 15
  note 0 e3 100 96
end
)");
    constexpr uint32_t kFar = 30000000;  // ticks: beyond 2^24 = 16777216
    for (int c : {0, 15}) {
        ChannelEvents& channel = song.channels[c];
        channel.notes.pop_back();  // the note-off: the note is held
        channel.controllers[0] = {{0, 1}, {kFar / 2, 2}, {kFar, 3}};
    }
    ASSERT_NO_THROW(writeSongImage(song));  // the image itself holds all this

    ImportReport report;
    const SongDescription again = miditest::importedSong(writeMidiFile(song), patchSource(), {}, report);
    EXPECT_EQ(report.endedAtEnd, 2u);
    std::vector<uint8_t> image;
    std::vector<std::string> errors;
    ASSERT_TRUE(songImageOf(again, "exported", image, errors)) << errors[0];
    SongDescription read;
    ASSERT_TRUE(readSongImage(SongImage{image.data(), image.size()}, read));
    // Channel 0's note ends at the file's end, with no-op note-offs between;
    // the speech channel's as late as one 24-bit gap allows, since each of
    // its note-offs moves the speech on.
    const std::vector<NoteEvent>& notes = read.channels[0].notes;
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes.back().tick, kFar);
    EXPECT_EQ(notes.back().note, 60);
    EXPECT_EQ(notes.back().velocity, 0);
    for (size_t i = 1; i + 1 < notes.size(); ++i) EXPECT_NE(notes[i].note, 60) << "a bridge ends the held note";
    ASSERT_EQ(read.channels[15].notes.size(), 2u);
    EXPECT_EQ(read.channels[15].notes[1].tick, 0xFFFFFFu);
}

TEST(MidiExport, RefusesADivisionTheFileCannotHold) {
    SongDescription song;
    // The division of a MIDI header has 15 bits for ticks per quarter, at most 32767, because its
    // top bit marks SMPTE time. 40000 would set that bit.
    song.ticksPerQuarter = 40000;
    EXPECT_THROW(writeMidiFile(song), std::invalid_argument);
}

// ---------------------------------------------------------------- songc

// songc as a program, run through the shell: the Linux build's. The Windows
// build's songc is tested by its own end-to-end scripts.
#ifndef _WIN32

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/songc_midi_testXXXXXX";
        path = mkdtemp(pattern);
    }
    // Runs also when a failed ASSERT leaves the test early, so the directory and all that songc
    // wrote there are removed either way.
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void write(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // songc is started.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up in the
// caller's check of the content.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

struct SongcRun {
    // The exit code of the run, or -1 if the shell did not exit normally.
    int status;
    std::string errors;
};

SongcRun songc(const TempDir& dir, const std::string& arguments) {
    // The shell splits this line, so arguments must hold no unquoted spaces. Each run overwrites
    // the same stderr file, which is why its text is read back at once.
    std::string command = std::string(NUVRAK_BINARY_DIR) + "/tools/songc " + arguments + " 2>" + dir.file("stderr");
    int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code: the code has to be taken out with
    // WEXITSTATUS, which is valid only if WIFEXITED holds.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(dir.file("stderr"))};
}

std::string asText(const miditest::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(SongcMidi, ImportsAMidiFileWhateverItsNameAndReportsOnStandardError) {
    TempDir dir;
    using namespace miditest;
    write(dir.file("tune.txt"), asText(file(0, 96, {Track()
                                                       .event(0, {0x90, 60, 100})
                                                       .event(0, {0xB0, 10, 30})
                                                       .event(0, {0xB0, 91, 40})
                                                       .event(96, {0x80, 60, 0})
                                                       .end()})));
    SongcRun run = songc(dir, dir.file("tune.txt") + " " + dir.file("tune.bin"));
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("notes: 1 read, 1 kept, 0 dropped"), std::string::npos) << run.errors;
    // The default bank follows the pan; the reverb send has no place.
    EXPECT_NE(run.errors.find("controller 91 (reverb) x1"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("controller 10"), std::string::npos) << run.errors;
    SongDescription song;
    std::string image = read(dir.file("tune.bin"));
    ASSERT_TRUE(readSongImage(SongImage{reinterpret_cast<const uint8_t*>(image.data()), image.size()}, song));
    EXPECT_EQ(song.channels[0].notes.size(), 2u);

    // With patches, and exported again: the columns survive the round trip.
    write(dir.file("patches.song"), kPatches);
    run = songc(dir, "--patches " + dir.file("patches.song") + " " + dir.file("tune.txt") + " " + dir.file("p.bin"));
    EXPECT_EQ(run.status, 0) << run.errors;
    run = songc(dir, "--export-midi " + dir.file("p.bin") + " " + dir.file("again.mid"));
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read(dir.file("again.mid")).substr(0, 4), "MThd");
}

// --patches takes a whole song source: its patches, global block and texts,
// not its tempo or channels. Belsamor exported and imported with its own
// source as the patches is the song again, column for column.
TEST(SongcMidi, PatchesComeFromAnySongSource) {
    const std::string source = repositorySong("belsamor.song");
    PatchSource patches;
    std::vector<std::string> errors;
    ASSERT_TRUE(readPatchSource(source, "belsamor.song", patches, errors)) << errors[0];
    const SongDescription song = compiled(source);
    EXPECT_EQ(patches.song.patchData, song.patchData);
    EXPECT_EQ(patches.song.globalBlock, song.globalBlock);
    EXPECT_EQ(patches.song.texts, song.texts);
    EXPECT_TRUE(patches.song.globalEvents.empty());
    for (const ChannelEvents& channel : patches.song.channels) EXPECT_TRUE(channel.notes.empty());
    EXPECT_EQ(patches.patchCount, readLittleEndian32(song.patchData.data()) / 4);
    expectSameColumns(song, reimported(writeMidiFile(song), patches));

    TempDir dir;
    // A pattern whose note lies past its bar: a warning of the patches' source.
    const std::string slip = "pattern slip 1bar\n  note 2:1 c4 100 1/4\nend\n";
    const std::string slipLine = std::to_string(std::count(source.begin(), source.end(), '\n') + 2);
    write(dir.file("belsamor.song"), source + slip);
    SongcRun run = songc(dir, "--export-midi " + dir.file("belsamor.song") + " " + dir.file("b.mid"));
    ASSERT_EQ(run.status, 0) << run.errors;
    // The summary names every marker with its place and time.
    EXPECT_NE(run.errors.find("belsamor.song: marker chorus1 at 33:1:0, 76.800 s\n"), std::string::npos) << run.errors;
    run = songc(dir, "--patches " + dir.file("belsamor.song") + " " + dir.file("b.mid") + " " + dir.file("b.bin"));
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("b.mid: marker ending at 109:1:0, 259.200 s\n"), std::string::npos) << run.errors;
    const std::string image = read(dir.file("b.bin"));
    SongDescription back;
    ASSERT_TRUE(readSongImage(SongImage{reinterpret_cast<const uint8_t*>(image.data()), image.size()}, back));
    SongDescription unmarked = song;
    unmarked.markers.clear();  // the image keeps none
    expectSameColumns(unmarked, back);
    // The source's warnings come with their file and line.
    EXPECT_NE(run.errors.find("belsamor.song:" + slipLine + ": warning: "), std::string::npos) << run.errors;
}

TEST(SongcMidi, RefusedInputsExitWithOneAndWriteNothing) {
    TempDir dir;
    using namespace miditest;
    Bytes truncated = file(0, 96, {Track().event(0, {0x90, 60, 100}).end()});
    truncated.resize(truncated.size() - 2);
    write(dir.file("truncated.mid"), asText(truncated));
    write(dir.file("program.mid"), asText(file(0, 96, {Track().event(0, {0xC0, 7}).event(0, {0x90, 1, 1}).end(5)})));
    write(dir.file("patches.song"), kPatches);

    struct Case {
        const char* name;
        std::string arguments;
        const char* message;
    };
    const Case cases[] = {
        {"truncated file", dir.file("truncated.mid"), "truncated.mid: byte 18: the chunk claims"},
        {"program without patch", "--patches " + dir.file("patches.song") + " " + dir.file("program.mid"),
         "program 7 on channel 1 (first at tick 0) has no patch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongcRun run = songc(dir, c.arguments + " " + dir.file("out.bin"));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_FALSE(exists(dir.file("out.bin")));
        EXPECT_FALSE(exists(dir.file("out.bin.partial")));
    }
    EXPECT_EQ(songc(dir, "--bend-controller 9 a b").status, 2);
}

// midisolo, which the balance measurement renders each channel through:
// it lists the channels with notes, and one channel's copy keeps that
// channel's messages, every meta event and each track's length, with their
// ticks, and nothing of the other channels.
TEST(Midisolo, KeepsOneChannelAndEveryMetaEvent) {
    TempDir dir;
    using namespace miditest;
    const Bytes bytes = file(1, 96, {Track()
                                         .tempo(0, 400000)
                                         .event(0, {0x90, 60, 100})
                                         .event(0, {0x92, 64, 90})
                                         .event(48, {0xB2, 10, 20})
                                         .event(48, {0x80, 60, 0})
                                         .event(0, {0x82, 64, 0})
                                         .end(100),
                                     Track()
                                         .event(10, {0xFF, 0x01, 2, 'h', 'i'})
                                         .event(0, {0xC2, 5})
                                         .event(0, {0xF0, 2, 0x7E, 0xF7})
                                         .event(20, {0xE0, 0, 70})
                                         .end(30)});
    write(dir.file("in.mid"), asText(bytes));
    const std::string tool = std::string(NUVRAK_BINARY_DIR) + "/tools/midisolo ";
    ASSERT_EQ(std::system((tool + dir.file("in.mid") + " >" + dir.file("list")).c_str()), 0);
    EXPECT_EQ(read(dir.file("list")), "1\n3\n");
    ASSERT_EQ(std::system((tool + dir.file("in.mid") + " 3 " + dir.file("solo.mid")).c_str()), 0);

    MidiFile original, solo;
    MidiError error{};
    ASSERT_TRUE(readMidiFile(bytes, original, error)) << error.message;
    const std::string written = read(dir.file("solo.mid"));
    ASSERT_TRUE(readMidiFile({reinterpret_cast<const uint8_t*>(written.data()), written.size()}, solo, error))
        << error.message;
    ASSERT_EQ(solo.tracks.size(), original.tracks.size());
    EXPECT_EQ(solo.ticksPerQuarter, original.ticksPerQuarter);
    for (size_t t = 0; t < solo.tracks.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(solo.tracks[t].endTick, original.tracks[t].endTick);
        std::vector<const MidiEvent*> kept;
        for (const MidiEvent& e : original.tracks[t].events)
            if (e.kind == MidiEventKind::meta || (e.kind == MidiEventKind::channel && (e.status & 15) == 2))
                kept.push_back(&e);
        ASSERT_EQ(solo.tracks[t].events.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            const MidiEvent& e = solo.tracks[t].events[i];
            EXPECT_EQ(e.tick, kept[i]->tick) << i;
            EXPECT_EQ(e.status, kept[i]->status) << i;
            EXPECT_EQ(e.data1, kept[i]->data1) << i;
            EXPECT_EQ(e.data2, kept[i]->data2) << i;
            EXPECT_EQ(e.payload, kept[i]->payload) << i;
        }
    }
    EXPECT_NE(std::system((tool + dir.file("in.mid") + " 17 " + dir.file("x.mid") + " 2>/dev/null").c_str()), 0);
    // The input is never the output.
    EXPECT_NE(std::system((tool + dir.file("in.mid") + " 3 " + dir.file("in.mid") + " 2>/dev/null").c_str()), 0);
    EXPECT_EQ(read(dir.file("in.mid")), asText(bytes));
}

#endif  // _WIN32

}  // namespace
