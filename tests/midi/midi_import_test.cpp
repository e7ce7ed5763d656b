// MIDI files through the import and the player: each small file of the table
// is imported with a one-sine patch, rendered, and its notes are found again
// in the sound: where each starts (to the block), its pitch and its length.
// The mapping's columns are checked directly where the sound cannot tell
// (the drum split, dropped events, the bend controller, errors).

#include "tools/midi/midi_import.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/midi/midi_test_support.h"
#include "tools/midi/import_summary.h"
#include "tools/midi/song_conversion.h"
#include "tools/songtools/offline_render.h"

namespace {

using namespace miditest;

// A plain sine at concert pitch (key 69 sounds at 440 Hz), full sustain, no
// release: the sound lasts exactly as long as the key, to the block.
constexpr const char* kSinePatches = R"(
patch 0 sine
  transpose 76
  osc1.mode sine
  osc1.level 100
  env1.attack 0
  env1.sustain 127
  env1.release 0
  env1.gain 40
  channel.gain 100
  polyphony 8
end
patch 1 alsoSine from sine
end
)";

constexpr int kBlock = 128;
constexpr double kRate = 44100.0;

PatchSource sinePatches() {
    PatchSource patches;
    std::vector<std::string> errors;
    EXPECT_TRUE(readPatchSource(kSinePatches, "sine", patches, errors));
    return patches;
}

std::vector<float> renderMono(const SongDescription& song) {
    std::vector<float> stereo = renderStereo(song, 4 * kBlock);
    std::vector<float> left;
    for (size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
    return left;
}

struct HeardNote {
    size_t startFrame, endFrame;  // first and one past the last sounding frame
    double hertz;
};

// Stretches of sound separated by at least one silent block.
std::vector<HeardNote> listen(const std::vector<float>& samples) {
    std::vector<HeardNote> notes;
    constexpr float kSilent = 1e-3f;  // the notes peak near 0.08
    size_t i = 0;
    while (i < samples.size()) {
        while (i < samples.size() && std::fabs(samples[i]) <= kSilent) ++i;
        if (i == samples.size()) break;
        size_t start = i, last = i;
        while (i < samples.size() && i - last < size_t(kBlock)) {
            if (std::fabs(samples[i]) > kSilent) last = i;
            ++i;
        }
        // Pitch from the rising zero crossings of the middle half.
        size_t from = start + (last - start) / 4, to = start + 3 * (last - start) / 4;
        size_t firstCrossing = 0, lastCrossing = 0, crossings = 0;
        for (size_t k = from + 1; k < to; ++k) {
            if (samples[k - 1] < 0 && samples[k] >= 0) {
                if (crossings == 0) firstCrossing = k;
                lastCrossing = k;
                ++crossings;
            }
        }
        double hertz = crossings > 1 ? (crossings - 1) * kRate / double(lastCrossing - firstCrossing) : 0;
        notes.push_back({start, last + 1, hertz});
    }
    return notes;
}

double keyHertz(int key) {
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

struct ExpectedNote {
    double startSeconds, lengthSeconds;
    int key;
};

struct Case {
    const char* name;
    Bytes file;
    std::vector<ExpectedNote> notes;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    // 96 ticks per quarter at 120 per minute: 192 ticks a second.
    out.push_back({"running status across messages",
                   file(0, 96, {Track()
                                    .event(0, {0x90, 60, 100})
                                    .event(96, {60, 0})
                                    .event(24, {64, 100})
                                    .event(0, {0xB0, 7, 120})
                                    .event(96, {0x90, 64, 0})
                                    .event(48, {67, 90})
                                    .event(48, {67, 0})
                                    .end()}),
                   {{0, 0.5, 60}, {0.625, 0.5, 64}, {1.375, 0.25, 67}}});
    // A quarter lasts 0.5 s, from tick 192 on 0.25 s: 384 ticks a second.
    out.push_back({"tempo change in the middle",
                   file(1, 96, {Track().tempo(0, 500000).tempo(192, 250000).end(),
                                Track()
                                    .event(0, {0x90, 69, 100})
                                    .event(192, {0x80, 69, 0})
                                    .event(24, {0x90, 72, 100})
                                    .event(192, {0x80, 72, 0})
                                    .end()}),
                   {{0, 1.0, 69}, {1.0625, 0.5, 72}}});
    out.push_back({"two tracks on one channel",
                   file(1, 96, {Track()
                                    .event(0, {0x90, 60, 100})
                                    .event(96, {0x80, 60, 0})
                                    .event(144, {0x90, 64, 100})
                                    .event(96, {0x80, 64, 0})
                                    .end(),
                                Track().event(120, {0x90, 62, 100}).event(96, {0x80, 62, 0}).end()}),
                   {{0, 0.5, 60}, {0.625, 0.5, 62}, {1.25, 0.5, 64}}});
    out.push_back({"sustain pedal holds a released key",
                   file(0, 96, {Track()
                                    .event(0, {0xB0, 64, 127})
                                    .event(0, {0x90, 65, 100})
                                    .event(24, {0x80, 65, 0})
                                    .event(168, {0xB0, 64, 0})
                                    .event(96, {0x90, 67, 100})
                                    .event(24, {0x80, 67, 0})
                                    .end()}),
                   {{0, 1.0, 65}, {1.5, 0.125, 67}}});
    out.push_back({"velocity 0 is a note-off",
                   file(0, 96, {Track()
                                    .event(0, {0x90, 57, 100})
                                    .event(144, {0x90, 57, 0})
                                    .event(48, {0x90, 59, 100})
                                    .event(96, {0x80, 59, 64})
                                    .end()}),
                   {{0, 0.75, 57}, {1.0, 0.5, 59}}});
    // 25 frames of 40 ticks: 1000 ticks a second, whatever the tempo says.
    out.push_back({"SMPTE division",
                   file(0, 0xE728, {Track()
                                        .tempo(0, 250000)
                                        .event(0, {0x90, 69, 100})
                                        .event(500, {0x80, 69, 0})
                                        .event(500, {0x90, 76, 100})
                                        .event(250, {0x80, 76, 0})
                                        .end()}),
                   {{0, 0.5, 69}, {1.0, 0.25, 76}}});
    return out;
}

// Imports `bytes` with `patches` and checks the render against `notes`.
void expectHeardAsWritten(const Bytes& bytes, const PatchSource& patches, const ImportOptions& options,
                          const std::vector<ExpectedNote>& notes) {
    ImportReport report;
    SongDescription song = importedSong(bytes, patches, options, report);
    EXPECT_EQ(report.notesRead, notes.size());

    std::vector<HeardNote> heard = listen(renderMono(song));
    ASSERT_EQ(heard.size(), notes.size());
    for (size_t i = 0; i < heard.size(); ++i) {
        SCOPED_TRACE(i);
        const ExpectedNote& want = notes[i];
        // An event is heard from the block start after its frame.
        double startFrame = want.startSeconds * kRate;
        double endFrame = (want.startSeconds + want.lengthSeconds) * kRate;
        long startBlock = long(std::ceil(startFrame / kBlock));
        EXPECT_EQ(long(heard[i].startFrame / kBlock), startBlock);
        // Release 0 ends the sound within the block after the note-off's.
        double length = double(heard[i].endFrame - heard[i].startFrame);
        EXPECT_NEAR(length, endFrame - startFrame, 2.0 * kBlock);
        EXPECT_NEAR(heard[i].hertz, keyHertz(want.key), keyHertz(want.key) * 0.01);
    }
}

TEST(MidiImportRender, NotesStartPitchAndLastAsTheFileSays) {
    PatchSource patches = sinePatches();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        expectHeardAsWritten(c.file, patches, {}, c.notes);
    }
}

// The sine routed to follow controller 3 over +-2 semitones around its
// middle: 64 plays the key as it is, 127 a good two semitones higher, 0 two
// lower.
constexpr const char* kBendPatches = R"(
patch 0 bent
  transpose 74
  mod cc3 +2 transpose
  osc1.mode sine
  osc1.level 100
  env1.attack 0
  env1.sustain 127
  env1.release 0
  env1.gain 40
  channel.gain 100
  polyphony 8
end
patch 1 alsoBent from bent
end
)";

// Unbent notes play at their pitch from the start and after a program
// change (which resets the engine's controllers), and a bend moves it.
TEST(MidiImportRender, TheBendControllerCentresAndFollowsTheBends) {
    PatchSource patches;
    std::vector<std::string> errors;
    ASSERT_TRUE(readPatchSource(kBendPatches, "bend", patches, errors));
    ImportOptions options;
    options.bendController = 3;
    Bytes bytes = file(0, 96, {Track()
                                   .event(0, {0x90, 69, 100})
                                   .event(96, {0x80, 69, 0})
                                   .event(48, {0xC0, 1})
                                   .event(48, {0x90, 69, 100})
                                   .event(96, {0x80, 69, 0})
                                   .event(48, {0xE0, 0x7F, 0x7F})
                                   .event(48, {0x90, 69, 100})
                                   .event(96, {0x80, 69, 0})
                                   .end()});
    expectHeardAsWritten(bytes, patches, options, {{0, 0.5, 69}, {1.0, 0.5, 69}, {2.0, 0.5, 71}});
}

Bytes drumFile() {
    return file(0, 96, {Track()
                            .event(0, {0xC0, 40})  // violin: family 5
                            .event(0, {0xB1, 7, 50})  // channel 2 has no notes: the drums may take it
                            .event(0, {0x90, 60, 100})
                            .event(0, {0xC9, 3})   // drum kits are not programs here
                            .event(0, {0x99, 36, 100})
                            .event(0, {0x99, 42, 90})
                            .event(0, {0xB9, 7, 100})
                            .event(48, {0x99, 36, 0})
                            .event(0, {0x99, 42, 0})
                            .event(0, {0x99, 46, 80})
                            .event(0, {0xB0, 91, 64})   // reverb send: dropped
                            .event(0, {0xD0, 30})        // channel pressure: dropped
                            .event(48, {0x89, 46, 0})
                            .event(0, {0x89, 49, 0})     // a cymbal that never sounded
                            .event(0, {0x80, 60, 0})
                            .end()});
}

TEST(MidiImportMapping, DefaultBankSplitsTheDrumsAndMapsProgramFamilies) {
    MidiFile file;
    MidiError error{};
    ASSERT_TRUE(readMidiFile(drumFile(), file, error)) << error.message;
    SongDescription song;
    ImportReport report;
    std::string message;
    ASSERT_TRUE(importMidi(file, defaultPatchSource(), {}, song, report, message)) << message;

    EXPECT_EQ(report.drums.channel[kick], kDrumChannel);
    EXPECT_EQ(report.drums.channel[hat], 1);  // the first channel the file plays no note on
    EXPECT_EQ(report.drums.channel[snare], -1);
    ASSERT_EQ(song.channels[0].programs.size(), 1u);
    EXPECT_EQ(song.channels[0].programs[0].value, familyPatch(40));
    ASSERT_EQ(song.channels[kDrumChannel].programs.size(), 1u);
    EXPECT_EQ(song.channels[kDrumChannel].programs[0].value, kFirstDrumPatch + kick);
    EXPECT_EQ(song.channels[1].programs[0].value, kFirstDrumPatch + hat);
    // The drum channel's volume reaches every channel its groups play on as
    // their level (after the level of the default volume at the start), and
    // that of the channel the hats took is not theirs.
    for (int channel : {kDrumChannel, 1}) {
        ASSERT_EQ(song.channels[channel].controllers[kLevelController - 1].size(), 2u);
        EXPECT_EQ(song.channels[channel].controllers[kLevelController - 1][0].value,
                  generalMidiLevel(kDefaultVolume, 127));
        EXPECT_EQ(song.channels[channel].controllers[kLevelController - 1][1].value,
                  generalMidiLevel(100, 127));
    }
    EXPECT_EQ(report.dropped["event on a channel without notes"], 1u);
    // Closed and open hat keep apart on the hat channel: played keys differ.
    ASSERT_EQ(song.channels[1].notes.size(), 4u);
    EXPECT_EQ(song.channels[1].notes[0].note, drumKey(42).key);
    EXPECT_EQ(song.channels[1].notes[2].note, drumKey(46).key);
    EXPECT_NE(drumKey(42).key, drumKey(46).key);

    EXPECT_EQ(report.notesRead, 4u);
    EXPECT_EQ(report.dropped["controller 91 (reverb)"], 1u);
    EXPECT_EQ(report.dropped["channel pressure"], 1u);
    EXPECT_EQ(report.dropped["program change on the drum channel 10"], 1u);
    EXPECT_EQ(report.dropped["note-off of a key that is not sounding"], 1u);

    SongLoad load = measureSong(song);
    std::string summary = importSummary(report, load, song, true);
    EXPECT_NE(summary.find("kick on channel 10, hat on channel 2"), std::string::npos) << summary;
    EXPECT_NE(summary.find("notes: 4 read, 4 kept, 0 dropped"), std::string::npos) << summary;
}

// A key struck again while still down sounds twice (as the engine plays a
// song's overlapping notes of one key); a key that only the pedal holds is
// struck anew, its held sound ending there.
TEST(MidiImportMapping, KeysStruckAgainWhileDownOrUnderThePedal) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<NoteEvent> notes;
        uint64_t restruck, doubled;
    };
    const Case cases[] = {
        {"two tracks on one key",
         file(1, 96, {Track().event(0, {0x90, 60, 100}).event(96, {0x80, 60, 0}).end(),
                      Track().event(48, {0x90, 60, 90}).event(96, {0x80, 60, 0}).end()}),
         {{0, 60, 100}, {48, 60, 90}, {96, 60, 0}, {144, 60, 0}}, 0, 1},
        {"struck again under the pedal",
         file(0, 96, {Track()
                          .event(0, {0xB0, 64, 127})
                          .event(0, {0x90, 60, 100})
                          .event(24, {0x80, 60, 0})
                          .event(24, {0x90, 60, 90})
                          .event(24, {0x80, 60, 0})
                          .event(48, {0xB0, 64, 0})
                          .end()}),
         {{0, 60, 100}, {48, 60, 0}, {48, 60, 90}, {120, 60, 0}}, 1, 0},
        {"doubled under the pedal",
         file(0, 96, {Track()
                          .event(0, {0xB0, 64, 127})
                          .event(0, {0x90, 60, 100})
                          .event(24, {0x90, 60, 90})
                          .event(24, {0x80, 60, 0})
                          .event(24, {0x80, 60, 0})
                          .event(24, {0xB0, 64, 0})
                          .end()}),
         {{0, 60, 100}, {24, 60, 90}, {96, 60, 0}, {96, 60, 0}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportReport report;
        SongDescription song = importedSong(c.file, sinePatches(), {}, report);
        ASSERT_EQ(song.channels[0].notes.size(), c.notes.size());
        for (size_t i = 0; i < c.notes.size(); ++i) {
            EXPECT_EQ(song.channels[0].notes[i].tick, c.notes[i].tick) << i;
            EXPECT_EQ(song.channels[0].notes[i].velocity, c.notes[i].velocity) << i;
        }
        EXPECT_EQ(report.restruck, c.restruck);
        EXPECT_EQ(report.doubled, c.doubled);
        EXPECT_TRUE(report.warnings.empty());
    }
}

// Whatever the song cannot hold is named and counted, once per event.
TEST(MidiImportMapping, EveryDroppedEventIsCounted) {
    Bytes bytes = file(0, 96, {Track()
                                   .event(0, {0xFF, 0x03, 2, 'h', 'i'})
                                   .event(0, {0xF0, 2, 0x7E, 0xF7})
                                   .event(0, {0xB9, 7, 90})  // drum channel, but no drum notes
                                   .event(0, {0xE9, 0, 70})
                                   .event(0, {0x90, 60, 100})
                                   .event(0, {0xB0, 91, 30})
                                   .event(0, {0xA0, 60, 20})
                                   .event(0, {0xB4, 7, 100})  // channel 5 has no notes
                                   .event(96, {0x80, 60, 0})
                                   .event(0, {0x80, 61, 0})
                                   .end()});
    ImportReport report;
    importedSong(bytes, defaultPatchSource(), {}, report);
    const std::map<std::string, uint64_t> expected = {
        {"meta event (track name)", 1},         {"SysEx", 1},
        {"event on a channel without notes", 3}, {"controller 91 (reverb)", 1},
        {"polyphonic aftertouch", 1},           {"note-off of a key that is not sounding", 1}};
    EXPECT_EQ(report.dropped, expected);
}

TEST(MidiImportMapping, BendsGoToTheBendColumnAndOptionallyToAController) {
    Bytes bytes = file(0, 96, {Track()
                                   .event(0, {0x90, 60, 100})
                                   .event(10, {0xE0, 0x11, 0x50})
                                   .event(86, {0x80, 60, 0})
                                   .end()});
    MidiFile file;
    MidiError error{};
    ASSERT_TRUE(readMidiFile(bytes, file, error));
    SongDescription song;
    ImportReport report;
    std::string message;
    ImportOptions options;
    options.bendController = 3;
    ASSERT_TRUE(importMidi(file, sinePatches(), options, song, report, message)) << message;
    ASSERT_EQ(song.channels[0].bends.size(), 1u);
    EXPECT_EQ(song.channels[0].bends[0].first, 0x11);
    EXPECT_EQ(song.channels[0].bends[0].second, 0x50);
    // The centre at the start, then the bend's high byte.
    ASSERT_EQ(song.channels[0].controllers[2].size(), 2u);
    EXPECT_EQ(song.channels[0].controllers[2][0].tick, 0u);
    EXPECT_EQ(song.channels[0].controllers[2][0].value, 64);
    EXPECT_EQ(song.channels[0].controllers[2][1].tick, 10u);
    EXPECT_EQ(song.channels[0].controllers[2][1].value, 0x50);

    // A controller the file already uses cannot carry them.
    Bytes used = miditest::file(0, 96, {Track().event(0, {0xB0, 3, 1}).event(0, {0x90, 60, 1}).end(9)});
    ASSERT_TRUE(readMidiFile(used, file, error));
    EXPECT_FALSE(importMidi(file, sinePatches(), options, song, report, message));
    EXPECT_NE(message.find("controller 3 cannot carry the bends"), std::string::npos) << message;
}

// The level the default bank's patches take from controller 7: volume and
// expression each as an attenuation of 40 log10(value / 127) dB, so the
// product of their squares, times the program's gain.
TEST(MidiImportMapping, GeneralMidiLevelGoesWithTheSquareOfVolumeAndExpression) {
    struct Case {
        uint8_t volume, expression;
        uint16_t gain;
        uint8_t level;
    };
    for (Case c : {Case{127, 127, kUnityGain, 127}, Case{100, 127, kUnityGain, 79}, Case{64, 127, kUnityGain, 32},
                   Case{127, 64, kUnityGain, 32}, Case{90, 90, kUnityGain, 32}, Case{0, 127, kUnityGain, 0},
                   Case{127, 127, kUnityGain / 2, 64}, Case{100, 127, kUnityGain / 4, 20}, Case{1, 1, kUnityGain, 0}}) {
        SCOPED_TRACE(std::to_string(c.volume) + " " + std::to_string(c.expression) + " " + std::to_string(c.gain));
        EXPECT_EQ(generalMidiLevel(c.volume, c.expression, c.gain), c.level);
    }
    for (int program = 0; program < 128; ++program) {
        EXPECT_GT(programGain(uint8_t(program)), 0);
        EXPECT_LE(programGain(uint8_t(program)), kUnityGain);
    }
}

// With the default bank, volume and expression become the level on
// controller 7 and the pan goes to controller 5; both start where a General
// MIDI channel starts, and the pan, which a program change resets in the
// engine, is sent again after each one, as the level is for the new
// program. The file's own controller 5 is dropped; with patches of one's own
// the controllers stay as they are.
TEST(MidiImportMapping, DefaultBankFollowsVolumeExpressionAndPan) {
    Bytes bytes = file(0, 96, {Track()
                                   .event(0, {0xC0, 1})
                                   .event(0, {0x90, 60, 100})
                                   .event(10, {0xB0, 7, 110})
                                   .event(10, {0xB0, 11, 80})
                                   .event(10, {0xB0, 10, 20})
                                   .event(10, {0xB0, 5, 99})
                                   .event(10, {0xC0, 0})
                                   .event(10, {0x80, 60, 0})
                                   .end()});
    MidiFile midi;
    MidiError error{};
    ASSERT_TRUE(readMidiFile(bytes, midi, error));
    SongDescription song;
    ImportReport report;
    std::string message;
    ASSERT_TRUE(importMidi(midi, defaultPatchSource(), {}, song, report, message)) << message;
    const auto& level = song.channels[0].controllers[kLevelController - 1];
    const std::vector<ValueEvent> expectedLevel = {
        {0, generalMidiLevel(100, 127, programGain(0))},  // a channel plays program 0 until it changes
        {0, generalMidiLevel(100, 127, programGain(1))},
        {10, generalMidiLevel(110, 127, programGain(1))},
        {20, generalMidiLevel(110, 80, programGain(1))},
        {50, generalMidiLevel(110, 80, programGain(0))}};
    ASSERT_EQ(level.size(), expectedLevel.size());
    for (size_t i = 0; i < level.size(); ++i) {
        EXPECT_EQ(level[i].tick, expectedLevel[i].tick) << i;
        EXPECT_EQ(level[i].value, expectedLevel[i].value) << i;
    }
    const auto& pan = song.channels[0].controllers[kPanController - 1];
    const std::vector<ValueEvent> expectedPan = {{0, 64}, {0, 64}, {30, 20}, {50, 20}};
    ASSERT_EQ(pan.size(), expectedPan.size());
    for (size_t i = 0; i < pan.size(); ++i) {
        EXPECT_EQ(pan[i].tick, expectedPan[i].tick) << i;
        EXPECT_EQ(pan[i].value, expectedPan[i].value) << i;
    }
    EXPECT_EQ(report.dropped["controller 5 (portamento time), which carries the pan"], 1u);
    EXPECT_EQ(report.dropped.count("controller 10 (pan)"), 0u);
    EXPECT_EQ(report.dropped.count("controller 11 (expression)"), 0u);

    // The bends cannot go on the controllers that carry the level and pan.
    for (int carrier : {int(kLevelController), int(kPanController)}) {
        ImportOptions options;
        options.bendController = carrier;
        EXPECT_FALSE(importMidi(midi, defaultPatchSource(), options, song, report, message));
        EXPECT_NE(message.find("controller " + std::to_string(carrier) + " cannot carry the bends"),
                  std::string::npos) << message;
    }

    // Patches of one's own: controller 7 as written, pan and expression dropped.
    ASSERT_TRUE(importMidi(midi, sinePatches(), {}, song, report, message)) << message;
    ASSERT_EQ(song.channels[0].controllers[6].size(), 1u);
    EXPECT_EQ(song.channels[0].controllers[6][0].value, 110);
    EXPECT_EQ(song.channels[0].controllers[4].size(), 1u);
    EXPECT_EQ(report.dropped["controller 10 (pan)"], 1u);
    EXPECT_EQ(report.dropped["controller 11 (expression)"], 1u);
}

// Each drum key plays with its velocity scaled to its group's level: an open
// hat below a closed one, both on the hat patch; never 0, never above 127.
TEST(MidiImportMapping, DrumKeysScaleTheirVelocity) {
    Bytes bytes = file(0, 96, {Track()
                                   .event(0, {0x99, 42, 100})
                                   .event(0, {0x99, 46, 100})
                                   .event(0, {0x99, 87, 127})
                                   .event(0, {0x99, 51, 1})
                                   .event(48, {0x89, 42, 0})
                                   .event(0, {0x89, 46, 0})
                                   .event(0, {0x89, 87, 0})
                                   .event(0, {0x89, 51, 0})
                                   .end()});
    ImportReport report;
    SongDescription song = importedSong(bytes, defaultPatchSource(), {}, report);
    auto velocityOf = [&](uint8_t midiKey) {
        DrumKey drum = drumKey(midiKey);
        for (const NoteEvent& n : song.channels[report.drums.channel[drum.group]].notes)
            if (n.note == drum.key && n.velocity > 0) return int(n.velocity);
        return -1;
    };
    EXPECT_EQ(velocityOf(42), (100 * drumKey(42).velocityScale + 64) / 128);
    EXPECT_EQ(velocityOf(46), (100 * drumKey(46).velocityScale + 64) / 128);
    EXPECT_LT(velocityOf(46), velocityOf(42));
    EXPECT_GT(drumKey(87).velocityScale, kUnscaledVelocity);
    EXPECT_EQ(velocityOf(87), 127);
    EXPECT_EQ(velocityOf(51), 1);
}

TEST(MidiImportMapping, ProgramWithoutPatchNamesItAndItsFirstTick) {
    Bytes bytes = file(0, 96, {Track()
                                   .event(0, {0x90, 60, 100})
                                   .event(50, {0xC2, 1})
                                   .event(0, {0x92, 60, 100})
                                   .event(20, {0xC2, 9})
                                   .event(10, {0xC2, 9})
                                   .end(30)});
    MidiFile file;
    MidiError error{};
    ASSERT_TRUE(readMidiFile(bytes, file, error));
    SongDescription song;
    ImportReport report;
    std::string message;
    EXPECT_FALSE(importMidi(file, sinePatches(), {}, song, report, message));
    EXPECT_NE(message.find("program 9 on channel 3 (first at tick 70)"), std::string::npos) << message;
}

TEST(MidiImportMapping, TemposBeyondThePacingAreClampedWithAWarning) {
    Bytes bytes = file(0, 96, {Track().tempo(0, 0).tempo(96, 0xFFFFFF).event(0, {0x90, 60, 100}).end(96)});
    MidiFile file;
    MidiError error{};
    ASSERT_TRUE(readMidiFile(bytes, file, error));
    SongDescription song;
    ImportReport report;
    std::string message;
    ASSERT_TRUE(importMidi(file, sinePatches(), {}, song, report, message)) << message;
    ASSERT_EQ(song.globalEvents.size(), 2u);
    EXPECT_EQ(song.globalEvents[0].tempo, 1u);
    EXPECT_EQ(song.globalEvents[1].tempo, kLongestTempo);
    ASSERT_EQ(report.warnings.size(), 3u);  // two tempos and the note without a note-off
    EXPECT_NE(report.warnings[0].find("clamped"), std::string::npos);
    EXPECT_EQ(report.endedAtEnd, 1u);
}

TEST(MidiImportMapping, LyricsBecomeTheSpeechTextOfChannel16) {
    Bytes bytes = file(0, 96, {Track()
                                   .event(0, {0xFF, 0x05, 3, 'h', 'A', 'Y'})
                                   .event(0, {0x9F, 60, 100})
                                   .event(48, {0x8F, 60, 0})
                                   .event(0, {0xFF, 0x05, 4, 'y', 'u', '!', '_'})
                                   .event(0, {0x9F, 62, 100})
                                   .event(48, {0x8F, 62, 0})
                                   .end()});
    MidiFile file;
    MidiError error{};
    ASSERT_TRUE(readMidiFile(bytes, file, error));
    SongDescription song;
    ImportReport report;
    std::string message;
    ASSERT_TRUE(importMidi(file, defaultPatchSource(), {}, song, report, message)) << message;
    ASSERT_EQ(song.texts.size(), 1u);
    EXPECT_EQ(song.texts[0], "!hAY_ !yu_ ");
    EXPECT_EQ(song.channels[kSpeechChannel].programs[0].value, kSpeechPatch);
    std::string summary = importSummary(report, measureSong(song), song, true);
    EXPECT_NE(summary.find("channel 16 is the speech channel: its 2 notes"), std::string::npos) << summary;
}

TEST(ImportSummary, FindsStepsThatPassTheStream) {
    SongDescription song;
    song.patchData = sinePatches().song.patchData;
    // 16 channels of 150 notes at one tick: 16 x (1 + 300) + 1 bytes.
    for (auto& channel : song.channels)
        for (int k = 0; k < 150; ++k) channel.notes.push_back({5, uint8_t(k % 128), 100});
    SongLoad load = measureSong(song);
    ASSERT_EQ(load.overfullSteps.size(), 1u);
    EXPECT_EQ(load.overfullSteps[0].tick, 5u);
    EXPECT_EQ(load.overfullSteps[0].bytes, 16u * 301 + 1);
    EXPECT_EQ(load.peakHeld, 2400u);
    EXPECT_EQ(load.channels[3].peakHeld, 150u);
    EXPECT_EQ(load.channels[3].limitAtPeak, 8);
}

}  // namespace
