// Every MIDI file of the freely licensed corpus that the test set-up
// installs (Debian's openttd-openmsx) converts with the default bank into a
// song image that loads, and its notes survive: the image holds as many
// note-ons as the file, and the summary says so. (The end-to-end test
// midi_corpus.sh renders each of them.)

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tools/midi/import_summary.h"
#include "tools/midi/midi_file.h"
#include "tools/midi/midi_import.h"
#include "tools/midi/song_conversion.h"
#include "tools/songtools/song_image_reader.h"

namespace {

const char kCorpus[] = "/usr/share/games/openttd/baseset/openmsx";

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    if (DIR* dir = opendir(kCorpus)) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".mid") files.push_back(name);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

uint64_t noteOnsInFile(const MidiFile& file) {
    uint64_t count = 0;
    for (const MidiTrack& track : file.tracks)
        for (const MidiEvent& e : track.events)
            count += e.kind == MidiEventKind::channel && (e.status & 0xF0) == 0x90 && e.data2 > 0;
    return count;
}

uint64_t noteOnsInSong(const SongDescription& song) {
    uint64_t count = 0;
    for (const ChannelEvents& channel : song.channels)
        for (const NoteEvent& n : channel.notes) count += n.velocity > 0;
    return count;
}

TEST(MidiCorpus, EveryFileConvertsAndKeepsItsNotes) {
    std::vector<std::string> files = corpusFiles();
    ASSERT_FALSE(files.empty()) << "no MIDI files in " << kCorpus << " (scripts/setup.sh installs openttd-openmsx)";
    uint64_t totalNotes = 0, totalDropped = 0;  // dropped: events other than notes
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(kCorpus) + "/" + name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        MidiFile file;
        MidiError error{};
        ASSERT_TRUE(readMidiFile(bytes, file, error)) << "byte " << error.offset << ": " << error.message;

        Conversion conversion = convertInput(bytes, name, nullptr, {});
        ASSERT_TRUE(conversion.ok) << (conversion.errors.empty() ? "" : conversion.errors[0]);
        std::vector<uint8_t> image;
        std::vector<std::string> errors;
        ASSERT_TRUE(songImageOf(conversion.song, name, image, errors)) << errors[0];
        SongDescription loaded;
        ASSERT_TRUE(readSongImage(SongImage{image.data(), image.size()}, loaded));

        SongDescription song;
        ImportReport report;
        std::string message;
        ASSERT_TRUE(importMidi(file, defaultPatchSource(), {}, song, report, message)) << message;
        // The import drops no note: what the summary calls dropped is
        // controllers, pressure, SysEx and meta events, which it lists.
        uint64_t inFile = noteOnsInFile(file);
        EXPECT_EQ(report.notesRead, inFile);
        EXPECT_EQ(noteOnsInSong(loaded), inFile);
        std::string line = "notes: " + std::to_string(inFile) + " read, " + std::to_string(inFile) +
                           " kept, 0 dropped";
        EXPECT_NE(conversion.summary.find(line), std::string::npos) << conversion.summary;
        totalNotes += inFile;
        for (const auto& [what, count] : report.dropped) totalDropped += count;
    }
    std::printf("%zu files, %llu notes, all kept; %llu other events dropped\n", files.size(),
                (unsigned long long)totalNotes, (unsigned long long)totalDropped);
}

}  // namespace
