// The starter sounds: the library compiled into the song compiler holds
// every file of sounds/ as it stands; each file is one patch named after
// itself and nothing else; and a patch taken `from` a starter sound compiles
// to the same image as the same patch written out in the song.

#include "sounds/starter_sounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tools/songtools/song_source.h"
#include "tools/songtools/song_writer.h"

namespace {

std::map<std::string, std::string> soundFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(NUVRAK_SOURCE_DIR "/sounds")) {
        if (entry.path().extension() != ".song") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().stem().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

std::string messages(const std::vector<SourceError>& errors) {
    std::string out;
    for (const SourceError& e : errors) out += "line " + std::to_string(e.line) + ": " + e.message + "\n";
    return out;
}

// The image of a source, or an empty one with the errors reported.
std::vector<uint8_t> image(const std::string& source) {
    SongDescription song;
    std::vector<SourceError> errors;
    if (!compileSongSource(source, song, errors)) {
        ADD_FAILURE() << messages(errors) << source;
        return {};
    }
    return writeSongImage(song);
}

// A song around a patch block: two notes of it on channel 0.
std::string songWith(const std::string& patchBlock) {
    return "tempo 0 120bpm\n" + patchBlock +
           "channel 0\n  program 0 0\n  note 0 c3,g3 100 1/4\n  note 1/4 c4 60 1/2\nend\n";
}

TEST(StarterSounds, TheLibraryHoldsEveryFileOfTheFolder) {
    std::map<std::string, std::string> files = soundFiles();
    ASSERT_FALSE(files.empty());
    std::vector<std::string> names;
    for (const StarterSound& sound : starterSounds()) {
        names.emplace_back(sound.name);
        auto file = files.find(std::string(sound.name));
        ASSERT_NE(file, files.end()) << sound.name << " has no file in sounds/";
        EXPECT_EQ(file->second, sound.source) << sound.name << " differs from its file: rebuild";
    }
    EXPECT_EQ(names.size(), files.size()) << "a file of sounds/ is missing from the library";
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Each sound is a source with one patch named after its file: no global
// block, texts, tempo or channels that a song taking it `from` would lose
// without a word, and the phrase that scripts/measure_sounds.sh plays.
TEST(StarterSounds, EachFileIsOnePatchNamedAfterIt) {
    for (const StarterSound& sound : starterSounds()) {
        SCOPED_TRACE(std::string(sound.name));
        SongDescription song;
        std::vector<SourceError> errors;
        ASSERT_TRUE(compileSongSource(sound.source, song, errors)) << messages(errors);
        SongDescription empty;
        std::vector<SourceError> none;
        ASSERT_TRUE(compileSongSource("patch 0\nend\n", empty, none));
        EXPECT_EQ(song.globalBlock, empty.globalBlock) << "a starter sound sets no global values";
        EXPECT_TRUE(song.texts.empty());
        EXPECT_TRUE(song.globalEvents.empty());
        for (const ChannelEvents& channel : song.channels) EXPECT_TRUE(channel.notes.empty());
        // One patch: its offset table has one entry.
        ASSERT_GE(song.patchData.size(), 4u);
        EXPECT_EQ(song.patchData[0], 4);
        const std::string header = "\npatch 0 " + std::string(sound.name) + "\n";
        EXPECT_NE(("\n" + std::string(sound.source)).find(header), std::string::npos)
            << "the file's patch is not \"patch 0 " << sound.name << "\"";
        EXPECT_NE(sound.source.find("\n# plays: "), std::string::npos);
    }
}

// The file's text with its patch renamed and a line added before its end,
// as a composer would paste it into a song.
std::string writtenOut(const StarterSound& sound, const std::string& header, const std::string& extra) {
    std::string text(sound.source);
    const std::string old = "patch 0 " + std::string(sound.name) + "\n";
    text.replace(text.find(old), old.size(), header + "\n");
    text.insert(text.rfind("end"), extra);
    return text;
}

TEST(StarterSounds, FromASoundCompilesAsTheSoundWrittenOut) {
    for (const StarterSound& sound : starterSounds()) {
        SCOPED_TRACE(std::string(sound.name));
        const std::string name(sound.name);
        std::vector<uint8_t> taken =
            image(songWith("patch 0 mine from " + name + "\n  polyphony 5\n  mod cc3 +20 pan\nend\n"));
        std::vector<uint8_t> written =
            image(songWith(writtenOut(sound, "patch 0 mine", "  polyphony 5\n  mod cc3 +20 pan\n")));
        EXPECT_FALSE(taken.empty());
        EXPECT_EQ(taken, written);
    }
}

// Names ignore case as everywhere in the language; a patch of the song's
// own takes precedence over a starter sound of its name; a name that is
// neither is an error on its line.
TEST(StarterSounds, FromPrefersTheSongsOwnPatches) {
    const StarterSound& kick = *std::find_if(starterSounds().begin(), starterSounds().end(),
                                             [](const StarterSound& s) { return s.name == "kick"; });
    EXPECT_EQ(image(songWith("patch 0 from KICK\nend\n")),
              image(songWith(writtenOut(kick, "patch 0", ""))));

    const std::string own = "patch 0 kick\n  osc1.mode sine\n  osc1.level 90\nend\n";
    EXPECT_EQ(image(songWith(own + "patch 1 other from kick\nend\n")),
              image(songWith(own + "patch 1 other\n  osc1.mode sine\n  osc1.level 90\nend\n")));

    SongDescription song;
    std::vector<SourceError> errors;
    EXPECT_FALSE(compileSongSource(songWith("patch 0 from nosuchsound\nend\n"), song, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].line, 2);
    EXPECT_NE(errors[0].message.find("nor a starter sound"), std::string::npos) << errors[0].message;
}

}  // namespace
