// The song source compiler: a small source with every kind of statement, the
// errors it reports with their lines, and the embedded song's own source.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "player/song_image.h"
#include "tools/songtools/song_source.h"
#include "tools/songtools/song_source_reader.h"
#include "tools/songtools/song_writer.h"

namespace {

const char kSmallSource[] = R"(# a comment line
ticksPerQuarter 96
meter 3/4          # bars of 288 ticks
tempo 0 120bpm
tempo 2:1 400000

global
  reverbTime 114
  MASTERHIGHCUT 110
  compMode rms
end

patch 0 bass
  osc1.mode pulse
  osc1.level 100
  filter1.mode lowpass
  channel.gain 0
  mod cc7 127 channel.gain
  mod velocity +32 filter1.cutoff
end

patch 1 lead from bass
  osc1.mode sine
  polyphony 2
end

text 0 "!aa_ "
text 1 "sh"

pattern riff
  note 1:1 c3 100 1/8
  note 1:2 e3,g3 90 1/8
end

channel 2 lead
  program 1:1 lead
  cc 1:1 7 100
  play riff 2:1 x2 +2
  hits 1:1 1/8 36 80 x. X.
  bend 1:3 0 64
  on 1:1+1/16 70 50
  off 2:1 70
end
)";

SongDescription compiled(const std::string& source) {
    SongDescription song;
    std::vector<SourceError> errors;
    bool ok = compileSongSource(source, song, errors);
    EXPECT_TRUE(ok);
    for (const SourceError& e : errors) ADD_FAILURE() << "line " << e.line << ": " << e.message;
    return song;
}

TEST(SongSource, CompilesASmallSource) {
    SongDescription song = compiled(kSmallSource);
    EXPECT_EQ(song.ticksPerQuarter, 96u);
    ASSERT_EQ(song.globalEvents.size(), 2u);
    EXPECT_EQ(song.globalEvents[0].tick, 0u);
    EXPECT_EQ(song.globalEvents[0].tempo, 500000u);
    EXPECT_EQ(song.globalEvents[0].numerator, 3);
    EXPECT_EQ(song.globalEvents[0].denominator, 4);
    EXPECT_EQ(song.globalEvents[1].tick, 288u);
    EXPECT_EQ(song.globalEvents[1].tempo, 400000u);

    // Named values over neutral ones: delay off, high cut open unless set,
    // compressor output gain centred.
    std::vector<uint8_t> global(22, 0);
    global[0] = 114;
    global[4] = global[5] = global[10] = global[21] = 64;
    global[12] = 110;
    global[13] = 2;
    EXPECT_EQ(song.globalBlock, global);

    std::vector<PatchDescription> bank(2);
    for (int i = 0; i < 85; ++i) {
        // The neutral patch of the source format.
        static const int centred[] = {0, 1, 4, 5, 6, 10, 11, 12, 16, 17, 18, 27, 31, 35, 41, 47, 54, 68, 69, 74, 83};
        uint8_t v = 0;
        for (int c : centred) if (c == i) v = 64;
        bank[0].params[size_t(i)] = v;
    }
    auto& p = bank[0].params;
    p[21] = p[24] = 127;            // filter cutoffs open
    p[29] = 32;                     // distortion drive 1
    p[30] = 127;
    p[34] = p[37] = p[40] = p[43] = 127;  // gate envelopes
    p[65] = 32;
    p[66] = 127;
    p[67] = 64;
    p[84] = 8;
    p[2] = 2;
    p[7] = 100;
    p[20] = 1;
    p[59] = 0;
    bank[0].mods = {{7, 127, 59}, {0, 96, 21}};
    bank[1] = bank[0];
    bank[1].params[2] = 3;
    bank[1].params[84] = 2;
    EXPECT_EQ(song.patchData, writePatchBank(bank));

    EXPECT_EQ(song.texts, (std::vector<std::string>{"!aa_ ", "sh"}));

    const ChannelEvents& channel = song.channels[2];
    ASSERT_EQ(channel.programs.size(), 1u);
    EXPECT_EQ(channel.programs[0].value, 1);
    ASSERT_EQ(channel.controllers[6].size(), 1u);
    EXPECT_EQ(channel.controllers[6][0].value, 100);
    ASSERT_EQ(channel.bends.size(), 1u);
    EXPECT_EQ(channel.bends[0].tick, 192u);
    EXPECT_EQ(channel.bends[0].second, 64);

    // The riff (one bar long) twice from bar 2, two semitones up; the hits
    // every eighth; note offs before note ons of the same tick.
    std::vector<std::tuple<uint32_t, int, int>> expected = {
        {0, 36, 80},   {24, 70, 50},  {48, 36, 0},   {96, 36, 127}, {144, 36, 0},
        {288, 70, 0},  {288, 50, 100}, {336, 50, 0}, {384, 54, 90}, {384, 57, 90},
        {432, 54, 0},  {432, 57, 0},  {576, 50, 100}, {624, 50, 0}, {672, 54, 90},
        {672, 57, 90}, {720, 54, 0},  {720, 57, 0},
    };
    std::vector<std::tuple<uint32_t, int, int>> notes;
    for (const NoteEvent& e : channel.notes) notes.emplace_back(e.tick, e.note, e.velocity);
    EXPECT_EQ(notes, expected);
    EXPECT_EQ(song.songLength, 720u);
    for (int c = 0; c < 16; ++c) {
        if (c != 2) {
            EXPECT_TRUE(song.channels[c].notes.empty()) << c;
        }
    }

    std::vector<uint8_t> image = writeSongImage(song);
    static ParsedSong parsed{};
    EXPECT_EQ(parseSong(SongImage{image.data(), image.size()}, parsed), 1);
}

TEST(SongSource, NamesFollowTheParameterOrder) {
    EXPECT_EQ(patchParameterIndex("pan"), 0);
    EXPECT_EQ(patchParameterIndex("osc2.level"), 13);
    EXPECT_EQ(patchParameterIndex("filter.routing"), 26);
    EXPECT_EQ(patchParameterIndex("env2.gain"), 43);
    EXPECT_EQ(patchParameterIndex("lfo2.amount"), 57);
    EXPECT_EQ(patchParameterIndex("osc.keysync"), 58);
    EXPECT_EQ(patchParameterIndex("channel.gain"), 59);
    EXPECT_EQ(patchParameterIndex("channel.distortion.b"), 67);
    EXPECT_EQ(patchParameterIndex("modDelay.phase"), 74);
    EXPECT_EQ(patchParameterIndex("compressor.mode"), 75);
    EXPECT_EQ(patchParameterIndex("compressor.outputGain"), 83);
    EXPECT_EQ(patchParameterIndex("polyphony"), 84);
    EXPECT_EQ(patchParameterIndex("osc4.mode"), -1);
    EXPECT_EQ(globalParameterIndex("reverbTime"), 0);
    EXPECT_EQ(globalParameterIndex("masterHighCut"), 12);
    EXPECT_EQ(globalParameterIndex("compOutputGain"), 21);
    EXPECT_EQ(globalParameterIndex("pan"), -1);
}

// The lists of statement and event names (which the manual is checked
// against) are the words the compiler reads: each is known, in any case.
TEST(SongSource, StatementAndEventNamesAreTheCompilersWords) {
    auto messageOf = [](const std::string& source) {
        SongDescription song;
        std::vector<SourceError> errors;
        compileSongSource(source, song, errors);
        std::string all;
        for (const SourceError& e : errors) all += e.message + "\n";
        return all;
    };
    for (const char* name : kStatementNames) {
        EXPECT_EQ(messageOf(std::string(name) + "\n").find("unknown statement"), std::string::npos) << name;
        EXPECT_EQ(messageOf(lowerCase(name) + "\n").find("unknown statement"), std::string::npos) << name;
    }
    for (size_t i = 0; i < kBlockStatements; ++i)
        EXPECT_NE(messageOf(std::string(kStatementNames[i]) + " 1\n").find("has no \"end\""), std::string::npos)
            << kStatementNames[i] << " opens a block";
    for (const char* name : kEventNames)
        EXPECT_EQ(messageOf(std::string("channel 0\n  ") + name + "\nend\n").find("unknown event"),
                  std::string::npos)
            << name;
    EXPECT_NE(messageOf("bogus\n").find("unknown statement"), std::string::npos);
    EXPECT_NE(messageOf("channel 0\n  bogus\nend\n").find("unknown event"), std::string::npos);
}

TEST(SongSource, NoteNamesCountFromC4At60) {
    SongDescription song = compiled("patch 0\nend\nchannel 0\n  note 0 c4,F#2,eb5,Bb3,c-1,g9,b4,69 1 1\nend\n");
    std::vector<int> keys;
    for (const NoteEvent& e : song.channels[0].notes)
        if (e.velocity != 0) keys.push_back(e.note);
    EXPECT_EQ(keys, (std::vector<int>{60, 42, 75, 58, 0, 127, 71, 69}));
}

struct ErrorCase {
    const char* what;
    std::string source;
    int line;
    const char* message;  // a part of the message
};

const char kPatch0[] = "patch 0\nend\n";  // lines 1 and 2

// Two patterns, lines 3 to 8 after the patch: a holds one note (two events),
// b plays a 4096 times.
const std::string kNestedPatterns =
    "pattern a\n  note 0 60 1 1\nend\npattern b\n  play a 0 x4096\nend\n";

TEST(SongSource, ReportsErrorsWithTheirLines) {
    const std::string p = kPatch0;
    ErrorCase cases[] = {
        {"unknown statement", "patch 0\nend\nsong 1\n", 3, "unknown statement"},
        {"unknown parameter", "patch 0\n  osc4.mode 1\nend\n", 2, "unknown patch parameter \"osc4.mode\""},
        {"value out of range", "patch 0\n  osc1.level 128\nend\n", 2, "0..127"},
        {"unknown value name", "patch 0\n  osc1.mode saw\nend\n", 2, "triangle"},
        {"distortion mode", "patch 0\n  distortion.mode 10\nend\n", 2, "0..9"},
        {"lfo wave", "patch 0\n  lfo1.wave 5\nend\n", 2, "waves 0..4"},
        {"polyphony 0", "patch 0\n  polyphony 0\nend\n", 2, "polyphony"},
        {"env into a channel parameter", "patch 0\n  mod env1 100 channel.gain\nend\n", 2,
         "cannot modulate a channel parameter"},
        {"polyphony modulated", "patch 0\n  mod cc1 100 polyphony\nend\n", 2, "polyphony cannot"},
        {"unknown source", "patch 0\n  mod cc8 100 pan\nend\n", 2, "unknown modulation source"},
        {"block never closed", "patch 0\n  pan 3\n", 1, "has no \"end\""},
        {"end without block", p + "end\n", 3, "without an open block"},
        {"patch defined twice", "patch 0\nend\npatch 0\nend\n", 3, "already defined"},
        {"gap in the bank", "patch 1\nend\n", 0, "patch 0 is missing"},
        {"unknown patch name", p + "channel 0\n  program 0 lead\n  note 0 60 1 1\nend\n", 4,
         "unknown patch \"lead\""},
        {"program outside the bank", p + "channel 0\n  program 0 3\n  note 0 60 1 1\nend\n", 4,
         "program 3 has no patch"},
        {"zero length", p + "channel 0\n  note 0 60 100 0\nend\n", 4, "at least one tick"},
        {"beat outside the bar", p + "channel 0\n  note 1:5 60 100 1\nend\n", 4, "beat within the bar"},
        {"fraction off the tick grid", p + "channel 0\n  note 1/1024 60 100 1\nend\n", 4,
         "not a whole number of ticks"},
        {"bad key", p + "channel 0\n  note 0 h4 100 1\nend\n", 4, "note name"},
        {"velocity 0 in a note", p + "channel 0\n  note 0 60 0 1\nend\n", 4, "velocity"},
        {"controller 8", p + "channel 0\n  cc 0 8 1\nend\n", 4, "controller number"},
        {"unknown pattern", p + "channel 0\n  play groove 1:1\nend\n", 4, "unknown pattern"},
        {"transposed out of range",
         p + "pattern top\n  note 0 127 1 1\nend\nchannel 0\n  play top 0 +1\nend\n", 7, "leaves 0..127"},
        {"bad hit grid", p + "channel 0\n  hits 0 1/8 36 90 x.o.\nend\n", 4, "hit grid"},
        {"events without notes", p + "channel 3\n  cc 0 7 1\nend\n", 0, "has events but no notes"},
        {"unclosed quote", p + "text 0 \"aa\n", 3, "closing quote"},
        {"gap in the texts", p + "text 1 \"aa\"\n", 0, "text 0 is missing"},
        {"meter after a time", p + "tempo 0 500000\nmeter 3/4\n", 4, "before the first time"},
        {"wrong word count", p + "channel 0\n  note 0 60 100\nend\n", 4, "expected: note"},
        // Pattern b holds 8192 events; played 4096 times inside c it would
        // make 33 million.
        {"nested patterns past the event bound", p + kNestedPatterns + "pattern c\n  play b 0 x4096\nend\n", 10,
         "more than 2097152 events"},
        // 200 plays fit (1.6 million events), the next 200 do not.
        {"plays past the event bound together",
         p + kNestedPatterns + "channel 0\n  play b 0 x200\n  play b 0 x200\nend\n", 11,
         "more than 2097152 events"},
        {"ramp value", p + "channel 0\n  note 0 60 1 1\n  ramp 0 1 0 128 1/4\nend\n", 5,
         "controller value"},
        {"ramp without length", p + "channel 0\n  note 0 60 1 1\n  ramp 0 1 0 12 0\nend\n", 5,
         "at least one tick"},
        {"velocity percentage", p + "pattern a\n  note 0 60 1 1\nend\nchannel 0\n  play a 0 v0\nend\n",
         7, "velocity percentage"},
        // A missing end is told once, at the block it belongs to; the blocks
        // after it compile as written (program 1 finds patch 1, play finds a).
        {"patch without end before the next patch",
         "patch 0\n  pan 3\npatch 1\n  pan 4\nend\nchannel 0\n  program 0 1\n  note 0 60 1 1\nend\n", 1,
         "patch 0 has no \"end\" (line 3 opens the next block)"},
        {"pattern without end before a channel",
         p + "pattern a\n  note 0 60 1 1\nchannel 0\n  play a 0\nend\n", 3, "pattern \"a\" has no \"end\""},
        // A misspelt block name is one error, not one per line of the block.
        {"misspelt block name", p + "pattrn riff\n  note 0 60 1 1\n  note 1 60 1 1\nend\n", 3,
         "unknown statement \"pattrn\" (did you mean \"pattern\"?)"},
        // A misspelt one-line statement passes over nothing after it.
        {"misspelt statement before a block", "tempoo 0 120bpm\npatch 0\nend\n", 1, "\"tempo\"?"},
        {"misspelt parameter", "patch 0\n  osc1.levle 3\nend\n", 2, "did you mean \"osc1.level\"?"},
    };
    for (const ErrorCase& c : cases) {
        SongDescription song;
        std::vector<SourceError> errors;
        EXPECT_FALSE(compileSongSource(c.source, song, errors)) << c.what;
        std::string all;
        for (const SourceError& e : errors) all += "\n  line " + std::to_string(e.line) + ": " + e.message;
        ASSERT_EQ(errors.size(), 1u) << c.what << all;
        EXPECT_EQ(errors[0].line, c.line) << c.what << ": " << errors[0].message;
        EXPECT_NE(errors[0].message.find(c.message), std::string::npos)
            << c.what << ": " << errors[0].message;
    }
}

struct WarningCase {
    const char* what;
    std::string source;
    int line;             // of the one warning, or 0 for none
    const char* message;  // a part of it
};

// Slips that compile: each gives one warning with its line; the lookalikes
// that are not slips give none.
TEST(SongSource, WarnsOfSlipsWithTheirLines) {
    const std::string p = std::string("ticksPerQuarter 96\n") + kPatch0;  // lines 1 to 3
    const std::string bar = "pattern a 1bar\n";                           // line 4: 384 ticks
    WarningCase cases[] = {
        {"note past the pattern's length", p + bar + "  note 1:1 60 1 1/4\n  note 2:1 60 1 1/4\nend\n", 6,
         "tick 384 lies past pattern \"a\"'s length of 384 ticks: it sounds at tick 0 of"},
        {"hit grid longer than its pattern", p + bar + "  hits 1:1 1/8 36 90 x.x.x.x.x.\nend\n", 5,
         "hit grid's hit at tick 384"},
        {"controller past the pattern's length", p + bar + "  note 0 60 1 1\n  cc 400 1 3\nend\n", 6,
         "sounds at tick 16 of the pattern's next repetition"},
        {"played pattern past the length",
         p + "pattern b\n  note 0 60 1 1\nend\n" + "pattern c 1/4\n  play b 0 x2\nend\n", 8, "tick 384"},
        {"tick beyond the beat", p + "channel 0\n  note 1:2:200 60 100 1\nend\n", 5,
         "tick 200 of \"1:2:200\" lies beyond its beat (96 ticks at 96 ticks per quarter): the time "
         "falls at 1:4:8"},
        {"polyphony above the voices", "patch 0\n  polyphony 33\nend\n", 2, "polyphony 33 is more than the 32"},
        {"note held past the length", p + bar + "  note 1:4 60 1 1/2\nend\n", 0, ""},
        {"grid of rests past the length", p + bar + "  hits 1:1 1/8 36 90 x.x.x.x...\nend\n", 0, ""},
        {"pattern without a declared length", p + "pattern b\n  note 2:1 60 1 1\nend\n", 0, ""},
        {"last tick of a beat", p + "channel 0\n  note 1:2:95 60 100 1\nend\n", 0, ""},
        {"polyphony 32", "patch 0\n  polyphony 32\nend\n", 0, ""},
    };
    for (const WarningCase& c : cases) {
        SongDescription song;
        std::vector<SourceError> errors, warnings;
        EXPECT_TRUE(compileSongSource(c.source, song, errors, warnings)) << c.what;
        std::string all;
        for (const SourceError& w : warnings) all += "\n  line " + std::to_string(w.line) + ": " + w.message;
        ASSERT_EQ(warnings.size(), c.line > 0 ? 1u : 0u) << c.what << all;
        if (c.line == 0) continue;
        EXPECT_EQ(warnings[0].line, c.line) << c.what << all;
        EXPECT_NE(warnings[0].message.find(c.message), std::string::npos) << c.what << all;
    }
}

// Ramps count against the event bound line by line: each of these ramps
// makes 128 controller events, so beside the note's two the 16384th ramp passes 2097152.
TEST(SongSource, RampsCountAgainstTheEventBound) {
    std::string source = std::string(kPatch0) + "channel 0\n  note 0 60 1 1\n";  // lines 1 to 4
    for (int i = 0; i < 16385; ++i) source += "  ramp 0 1 0 127 127 1\n";
    source += "end\n";
    SongDescription song;
    std::vector<SourceError> errors;
    EXPECT_FALSE(compileSongSource(source, song, errors));
    // The compiler goes on after a failed line, so every later ramp fails too.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].line, 4 + 16384);
    EXPECT_NE(errors[0].message.find("more than 2097152 events"), std::string::npos) << errors[0].message;
}

// Controller ramps: (value, tick) pairs of controller 1 on channel 0 for a
// ramp line at 128 ticks per quarter (a sixteenth is 32 ticks).
TEST(SongSource, RampsStepInAStraightLine) {
    using Points = std::vector<std::pair<uint32_t, int>>;
    struct Case {
        const char* ramp;
        Points expected;
    } cases[] = {
        // Rising by 10 over a quarter in sixteenths: 2.5 steps round up.
        {"ramp 1:1 1 0 10 1/4", {{0, 0}, {32, 3}, {64, 5}, {96, 8}, {128, 10}}},
        // Falling mirrors it: halves round away from the start value.
        {"ramp 1:1 1 10 0 1/4", {{0, 10}, {32, 7}, {64, 5}, {96, 2}, {128, 0}}},
        // An explicit step; a length that is no whole number of steps ends
        // with a shorter one.
        {"ramp 1:2 1 100 40 100 48", {{128, 100}, {176, 71}, {224, 42}, {228, 40}}},
        // Steps that would repeat a value are left out.
        {"ramp 0 1 64 66 1/2 1/16", {{0, 64}, {64, 65}, {192, 66}}},
        {"ramp 0 1 5 5 1bar", {{0, 5}}},
        // A step longer than the ramp gives its two ends.
        {"ramp 0 1 0 127 16 1/4", {{0, 0}, {16, 127}}},
    };
    for (const Case& c : cases) {
        SongDescription song =
            compiled(std::string("patch 0\nend\nchannel 0\n  note 0 60 100 1\n  ") + c.ramp + "\nend\n");
        Points points;
        for (const ValueEvent& e : song.channels[0].controllers[0]) points.emplace_back(e.tick, e.value);
        EXPECT_EQ(points, c.expected) << c.ramp;
    }
}

// A ramp inside a pattern moves with the pattern; play scales velocities
// (rounding halves up, within 1..127) and transposes, and nested plays
// compose: 3 at 50 % is 2, then at 80 % still 2; 100 at 150 % is held at
// 127, then at 80 % gives 102. Where one ramp ends as the next begins, the
// later value comes last and stays.
TEST(SongSource, PlayScalesVelocitiesAndTransposes) {
    SongDescription song = compiled(R"(patch 0
end
pattern hit 1/4
  note 0 c4 100 1/8
  note 1/8 e4 3 1/8
  ramp 0 2 0 20 1/4 1/8
end
pattern twice 1/2
  play hit 0 v50
  play hit 1/4 +12 v150
end
channel 0
  play twice 1:1 -1 v80
end
)");
    std::vector<std::tuple<uint32_t, int, int>> notes;
    for (const NoteEvent& e : song.channels[0].notes)
        if (e.velocity != 0) notes.emplace_back(e.tick, e.note, e.velocity);
    EXPECT_EQ(notes, (std::vector<std::tuple<uint32_t, int, int>>{
                         {0, 59, 40}, {64, 63, 2}, {128, 71, 102}, {192, 75, 4}}));
    std::vector<std::pair<uint32_t, int>> ramp;
    for (const ValueEvent& e : song.channels[0].controllers[1]) ramp.emplace_back(e.tick, e.value);
    EXPECT_EQ(ramp, (std::vector<std::pair<uint32_t, int>>{
                        {0, 0}, {64, 10}, {128, 20}, {128, 0}, {192, 10}, {256, 20}}));
}

TEST(SongSource, ReportsEveryBadLineAndGoesOn) {
    SongDescription song;
    std::vector<SourceError> errors;
    EXPECT_FALSE(compileSongSource("patch 0\n  pan 200\n  osc1.level 3\n  bogus 1\nend\n"
                                   "channel 0\n  note 0 60 100 1/4\n  note x 60 100 1\nend\n",
                                   song, errors));
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].line, 2);
    EXPECT_EQ(errors[1].line, 4);
    EXPECT_EQ(errors[2].line, 8);
}

// A song source of the repository, compiled; its image must load.
SongDescription compiledFile(const std::string& name) {
    std::ifstream in(NUVRAK_SOURCE_DIR "/song/" + name);
    EXPECT_TRUE(in) << "song/" << name << " is missing";
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SongDescription song = compiled(source);
    std::vector<uint8_t> image = writeSongImage(song);
    static ParsedSong parsed{};
    EXPECT_EQ(parseSong(SongImage{image.data(), image.size()}, parsed), 1);
    return song;
}

// Length in seconds from the tempo map.
double songSeconds(const SongDescription& song) {
    double seconds = 0;
    uint32_t tempo = 500000, tick = 0;
    for (const TempoEvent& e : song.globalEvents) {
        seconds += double(e.tick - tick) * tempo / song.ticksPerQuarter / 1e6;
        tick = e.tick;
        tempo = e.tempo;
    }
    return seconds + double(song.songLength - tick) * tempo / song.ticksPerQuarter / 1e6;
}

// The interim song, kept as a test song: it compiles, loads, and is a song
// of the intended shape.
TEST(SongSource, InterimSongCompilesAndLoads) {
    SongDescription song = compiledFile("interim.song");
    double seconds = songSeconds(song);
    EXPECT_GE(seconds, 30.0);
    EXPECT_LE(seconds, 60.0);

    int used = 0;
    for (const ChannelEvents& channel : song.channels) used += channel.notes.empty() ? 0 : 1;
    EXPECT_GE(used, 4);
    EXPECT_FALSE(song.channels[15].notes.empty()) << "the speech channel plays";
    ASSERT_FALSE(song.texts.empty());
    EXPECT_FALSE(song.texts[0].empty());
    EXPECT_EQ(song.globalBlock, (std::vector<uint8_t>{114, 112, 22, 63, 100, 107, 76, 79, 40, 64, 78,
                                                     0, 110, 2, 1, 1, 0, 35, 0, 108, 0, 22}));
}

// The embedded song's source: a full-length piece on at least 8 channels
// with at least 10 patches, programs changed while it plays, controller
// automation, and speech on channel 16 that selects two texts, changes its
// speed and moves its formants.
TEST(SongSource, BelsamorIsAFullSong) {
    SongDescription song = compiledFile("belsamor.song");
    double seconds = songSeconds(song);
    EXPECT_GE(seconds, 210.0 - 30.0) << "with its tail the song lasts 3:30 to 5:30";
    EXPECT_LE(seconds, 330.0 - 10.0);

    int used = 0, changing = 0;
    size_t automation = 0;
    for (const ChannelEvents& channel : song.channels) {
        used += channel.notes.empty() ? 0 : 1;
        changing += channel.programs.size() > 1 ? 1 : 0;
        for (const auto& controller : channel.controllers) automation += controller.size();
    }
    EXPECT_GE(used, 8);
    EXPECT_GE(changing, 3);
    EXPECT_GE(automation, 500u);
    ASSERT_GE(song.patchData.size(), 4u);
    const uint32_t firstOffset = uint32_t(song.patchData[0]) | uint32_t(song.patchData[1]) << 8;
    EXPECT_GE(firstOffset / 4, 10u) << "patches in the bank";

    const ChannelEvents& speech = song.channels[15];
    EXPECT_FALSE(speech.notes.empty());
    EXPECT_EQ(song.texts.size(), 2u);
    std::set<int> texts, speeds;
    for (const ValueEvent& e : speech.controllers[3]) (e.value < 63 ? texts : speeds).insert(e.value);
    EXPECT_EQ(texts, (std::set<int>{0, 1}));
    EXPECT_GE(speeds.size(), 2u);
    EXPECT_GE(speech.controllers[4].size(), 10u) << "formant moves";
}

// Each case fails to compile with exactly its one error, at its line.
template <size_t N>
void expectOneErrorEach(const ErrorCase (&cases)[N]) {
    for (const ErrorCase& c : cases) {
        SongDescription song;
        std::vector<SourceError> errors;
        EXPECT_FALSE(compileSongSource(c.source, song, errors)) << c.what;
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_EQ(errors[0].line, c.line) << c.what << ": " << errors[0].message;
        EXPECT_NE(errors[0].message.find(c.message), std::string::npos) << c.what << ": " << errors[0].message;
    }
}

// The title is the player's window text: kept with the song, never in its
// image, and refused where the window could not show it.
TEST(SongSource, TitleIsKeptBesideTheImage) {
    const std::string untitled = std::string(kPatch0) + "channel 0\n  note 0 60 100 1\nend\n";
    SongDescription titled = compiled("title \"--- my song ---\"\n" + untitled);
    EXPECT_EQ(titled.title, "--- my song ---");
    SongDescription plain = compiled(untitled);
    EXPECT_EQ(plain.title, "");
    EXPECT_EQ(writeSongImage(titled), writeSongImage(plain));
    EXPECT_EQ(compiledFile("belsamor.song").title, "--- nuvrak - belsamor ---");

    const std::string p = kPatch0;
    ErrorCase cases[] = {
        {"not quoted", p + "title mine\n", 3, "double quotes"},
        {"given twice", p + "title \"a\"\ntitle \"b\"\n", 4, "given twice"},
        {"empty", p + "title \"\"\n", 3, "1 to 80 printable ASCII"},
        {"too long", p + "title \"" + std::string(81, 'x') + "\"\n", 3, "1 to 80 printable ASCII"},
        {"a tab", p + "title \"a\tb\"\n", 3, "printable ASCII"},
        {"not ASCII", p + "title \"caf\xc3\xa9\"\n", 3, "printable ASCII"},
        {"two words", p + "title \"a\" \"b\"\n", 3, "expected: title"},
        {"inside a patch", "patch 0\n  title \"a\"\nend\n", 2, "unknown patch parameter"},
    };
    expectOneErrorEach(cases);
    SongDescription longest = compiled("title \"" + std::string(80, '~') + "\"\n" + untitled);
    EXPECT_EQ(longest.title.size(), 80u);
}

// Markers name points of the song for the tools: kept beside the image in
// tick order (not source order), at the times a source writes, and refused
// where render could not tell them from a time or one from another.
TEST(SongSource, MarkersAreKeptBesideTheImage) {
    const std::string song = std::string(kPatch0) + "channel 0\n  note 0 60 100 1\nend\n";
    SongDescription marked =
        compiled("ticksPerQuarter 96\nmeter 3/4\nmarker 3:1 Chorus_1\nmarker 0 intro\nmarker 2:2+12 verse-1\n" + song);
    ASSERT_EQ(marked.markers.size(), 3u);
    EXPECT_EQ(marked.markers[0].name, "intro");
    EXPECT_EQ(marked.markers[0].tick, 0u);
    EXPECT_EQ(marked.markers[1].name, "verse-1");
    EXPECT_EQ(marked.markers[1].tick, 288u + 96u + 12u);
    EXPECT_EQ(marked.markers[2].name, "Chorus_1");
    EXPECT_EQ(marked.markers[2].tick, 2u * 288u);
    SongDescription plain = compiled("ticksPerQuarter 96\nmeter 3/4\n" + song);
    EXPECT_TRUE(plain.markers.empty());
    EXPECT_EQ(writeSongImage(marked), writeSongImage(plain)) << "a marker is no event and sets no length";

    const std::string p = kPatch0;
    ErrorCase cases[] = {
        {"no name", p + "marker 1:1\n", 3, "expected: marker TIME NAME"},
        {"two names", p + "marker 1:1 a b\n", 3, "expected: marker TIME NAME"},
        {"a name that is a number", p + "marker 1:1 33\n", 3, "open with a letter"},
        {"a name that is a position", p + "marker 1:1 3:1\n", 3, "open with a letter"},
        {"a blank in the name", p + "marker 1:1 \"verse 1\"\n", 3, "letters, digits"},
        {"too long", p + "marker 1:1 " + std::string(41, 'x') + "\n", 3, "1 to 40"},
        {"given twice, in another case", p + "marker 1:1 verse\nmarker 5:1 VERSE\n", 4,
         "\"VERSE\" is given twice (first at 1:1:0)"},
        {"a bad time", p + "marker 1:9 intro\n", 3, "beat within the bar"},
        {"inside a channel", p + "channel 0\n  marker 0 a\n  note 0 60 1 1\nend\n", 4, "unknown event"},
    };
    expectOneErrorEach(cases);

    // The embedded song marks its sections, each kind of them.
    std::vector<std::string> names;
    for (const SongMarker& m : compiledFile("belsamor.song").markers) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"intro", "verse1", "chorus1", "verse2", "chorus2", "breakdown",
                                               "build", "chorus3", "ending"}));
}

}  // namespace
