// The instrument apart from any host: its bank as song source, the host
// parameters, and the MIDI a host may send that the engine must not see.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sounds/starter_sounds.h"
#include "tools/midi/default_bank.h"
#include "plugin/plugin_factory.h"
#include "plugin/plugin_files.h"
#include "plugin/plugin_instrument.h"
#include "dsp/dsp_math.h"
#include "dsp/rate_constants.h"
#include "effects/boost_eq.h"
#include "engine/channel_strip.h"
#include "engine/synth_engine.h"
#include "effects/compressor.h"
#include "effects/master_filters.h"
#include "effects/mod_delay.h"
#include "effects/reverb.h"
#include "tools/songtools/song_source_names.h"
#include "voice/distortion.h"
#include "voice/envelope.h"
#include "voice/voice.h"
#include "tests/plugin/plugin_scenario.h"

namespace {

// Two patches; a program change to 2 has no patch.
const std::string kTwoPatches =
    "global\n  reverbVolume 40\n  compMode peak\nend\ntext 0 \"!aa_\"\n"
    "patch 0\n  osc1.mode pulse\n  osc1.level 90\n  lfo1.wave samplehold\n  mod cc7 +63 channel.gain\nend\n"
    "patch 1 from 0\n  filter1.mode lowpass\n  filter1.cutoff 50\n  polyphony 2\nend\n";

// Runs the instrument as a host would, in buffers of at most kBufferFrames, and returns the left
// channel only. Events must be sorted by frame, since one index walks through them; those at or
// after `frames` are not sent. Frames count from zero again in each call, while the instrument
// keeps its state between calls.
std::vector<float> play(PluginInstrument& instrument, const std::vector<scenario::Event>& events,
                        uint32_t frames) {
    std::vector<float> left(frames), right(frames);
    size_t next = 0;
    for (uint32_t start = 0; start < frames; start += scenario::kBufferFrames) {
        const uint32_t n = std::min(scenario::kBufferFrames, frames - start);
        instrument.beginBuffer(left.data() + start, right.data() + start, n);
        // An event's frame is counted from the start of the run, midiAt's from the start of the
        // buffer: frame 900 falls in the buffer starting at 768 and is passed as 132.
        for (; next < events.size() && events[next].frame < start + n; ++next)
            instrument.midiAt(events[next].frame - start, events[next].bytes, events[next].size);
        instrument.endBuffer();
    }
    return left;
}

TEST(PluginBank, SourceSurvivesAWriteAndARead) {
    std::vector<SourceError> errors;
    auto bank = readBankSource(kTwoPatches, errors);
    ASSERT_TRUE(bank) << (errors.empty() ? "" : errors[0].message);
    EXPECT_EQ(bank->patchCount, 2u);
    const std::string written = writeBankSource(bank->patches, bank->global, bank->texts);
    auto again = readBankSource(written, errors);
    ASSERT_TRUE(again) << written;
    // The images are compared, not the texts, because the writer may spell a value differently
    // from the source it was read from.
    EXPECT_EQ(again->image, bank->image);
    EXPECT_NE(written.find("lfo1.wave samplehold"), std::string::npos);
    // The signed amount comes back unsigned: +63 is written as 64 + 63 = 127.
    EXPECT_NE(written.find("mod cc7 127 channel.gain"), std::string::npos);
}

TEST(PluginBank, RefusesASourceWithErrorsAndKeepsTheBank) {
    PluginInstrument instrument;
    const std::string before = instrument.bankSource();
    std::vector<SourceError> errors;
    EXPECT_FALSE(instrument.loadBankSource("patch 0\n  osc1.mode loud\nend\n", errors));
    EXPECT_FALSE(errors.empty());
    EXPECT_EQ(instrument.bankSource(), before);
}

// A bank full of errors, one with a statement of megabytes: the report for
// the host's log has a bounded number of bounded lines and counts the rest.
TEST(PluginBank, ReportsErrorsWithinBounds) {
    std::string source = "patch 0\n  osc1.level 90\n  " + std::string(4 << 20, 'x') + " 1\n";
    for (int i = 0; i < 1000; ++i) source += "  nonsense" + std::to_string(i) + " 1\n";
    source += "end\n";
    std::vector<SourceError> errors;
    ASSERT_FALSE(readBankSource(source, errors));
    ASSERT_GT(errors.size(), kReportedErrors);
    const std::vector<std::string> lines = errorReport("bank.song", errors);
    ASSERT_EQ(lines.size(), kReportedErrors + 1);
    size_t bytes = 0;
    for (const std::string& line : lines) {
        EXPECT_LT(line.size(), kReportedErrorBytes + 64) << line.substr(0, 80);
        bytes += line.size();
    }
    EXPECT_LT(bytes, 4096u);
    EXPECT_NE(lines[0].find("bank.song, line 3: "), std::string::npos) << lines[0].substr(0, 80);
    EXPECT_EQ(lines.back(), "bank.song: " + std::to_string(errors.size() - kReportedErrors) + " more errors");
}

// A path names a bank file unless it is empty, a folder or a Turtle file:
// what hosts hand back for an empty path in a saved state.
TEST(PluginBank, TakesStateFilesAndFoldersForNoPath) {
    const std::string dir = scenario::workDirectory("bank_paths");
    struct Case {
        std::string path;
        bool names;
    };
    const Case cases[] = {{"", false},           {dir, false},          {dir + "/", false},
                          {"/", false},          {dir + "/state.ttl", false}, {dir + "/manifest.ttl", false},
                          {dir + "/mine.song", true}, {dir + "/new/bank.song", true}};
    for (const Case& c : cases) EXPECT_EQ(namesBankFile(c.path), c.names) << c.path;
}

TEST(PluginParameters, FollowTheSongSourceNamesAndRanges) {
    struct Case {
        uint32_t index;
        const char* name;
        int minimum, maximum;
    };
    const Case cases[] = {
        {kChannelParameter, "channel", 1, 16},
        {kFirstPatchParameter + 0, "pan", 0, 127},
        {kFirstPatchParameter + 28, "distortion.mode", 0, 9},
        {kFirstPatchParameter + 44, "lfo1.wave", 0, 4},
        {kFirstPatchParameter + 84, "polyphony", 1, 127},
        {kFirstGlobalParameter + 0, "reverbTime", 0, 127},
        {kFirstGlobalParameter + 21, "compOutputGain", 0, 127},
    };
    for (const Case& c : cases) {
        const PluginParameter p = pluginParameter(c.index);
        EXPECT_STREQ(p.name, c.name);
        EXPECT_EQ(p.minimum, c.minimum) << c.name;
        EXPECT_EQ(p.maximum, c.maximum) << c.name;
    }
    EXPECT_EQ(parameterSymbol(kFirstPatchParameter + 2), "osc1_mode");
    // Values outside the range are clamped to its ends: 0 becomes polyphony's minimum of 1, and
    // 200.4 becomes 127. A fraction gives a whole step, here 2.5 to 2.
    EXPECT_EQ(parameterByte(kFirstPatchParameter + 84, 0.0f), 1);
    EXPECT_EQ(parameterByte(kFirstPatchParameter + 0, 200.4f), 127);
    EXPECT_EQ(parameterByte(kFirstPatchParameter + 0, 2.5f), 2);
}

// Patch parameters show and edit the patch the selected channel plays.
TEST(PluginParameters, EditThePatchOfTheSelectedChannel) {
    PluginInstrument instrument;
    std::vector<SourceError> errors;
    ASSERT_TRUE(instrument.loadBankSource(kTwoPatches, errors));
    instrument.activate(44100.0);
    const uint32_t cutoff = kFirstPatchParameter + 21;
    // Status 0xC3 carries channel index 3, which the channel parameter, counting from 1, calls 4.
    // The program change puts patch 1 on it, so the cutoff read below is that patch's 50.
    play(instrument, {{0, {0xC3, 1, 0}, 2}}, 256);
    instrument.setParameter(kChannelParameter, 4.0f);
    EXPECT_EQ(instrument.parameter(cutoff), 50.0f);
    instrument.setParameter(cutoff, 20.0f);
    // A buffer without events runs between the edit and the reading, so the new value must also
    // hold once the engine has played.
    play(instrument, {}, 256);
    EXPECT_EQ(instrument.parameter(cutoff), 20.0f);
    instrument.setParameter(kChannelParameter, 1.0f);
    // Channel 1 still plays patch 0, whose source sets no cutoff. Reading 127 here shows that the
    // edit reached patch 1 alone.
    EXPECT_EQ(instrument.parameter(cutoff), 127.0f);
    const std::string source = instrument.bankSource();
    EXPECT_NE(source.find("filter1.cutoff 20"), std::string::npos) << source;
}

// A program without a patch, running status and system messages from the
// host would make the engine read past the bank or misread the stream: the
// instrument passes them over, and plays as if they had not come.
TEST(PluginInstrument, PassesOverMidiTheEngineMustNotSee) {
    const std::vector<scenario::Event> notes = {{0, {0x90, 60, 100}, 3}, {900, {0x91, 64, 90}, 3}};
    std::vector<scenario::Event> noisy = notes;
    // Inserted after the first note so that the frames stay in order: 0, 100, 200, 300, 400, 900.
    // The last of the four is a note-on cut to its status byte, which has no key or velocity to
    // read.
    noisy.insert(noisy.begin() + 1, {{100, {0xC0, 2, 0}, 2}, {200, {62, 100, 0}, 2},
                                     {300, {0xF0, 1, 2}, 3}, {400, {0x90, 61, 0}, 1}});
    std::vector<SourceError> errors;
    setenv("NUVRAK_SEED", "3", 1);
    useDeterministicSeeds(3);
    PluginInstrument clean;
    ASSERT_TRUE(clean.loadBankSource(kTwoPatches, errors));
    clean.activate(44100.0);
    const std::vector<float> expected = play(clean, notes, 4096);
    // Seeding again before the second instrument is made gives both runs the same random start;
    // otherwise the outputs could differ for reasons other than the extra events.
    useDeterministicSeeds(3);
    PluginInstrument instrument;
    ASSERT_TRUE(instrument.loadBankSource(kTwoPatches, errors));
    instrument.activate(44100.0);
    // The samples must be equal exactly, without a tolerance, over 16 buffers of 256 frames.
    EXPECT_EQ(play(instrument, noisy, 4096), expected);
}

// A VST3 host sets every controller, pressure and bend parameter to 0 when
// it starts (what the plugin reports for them): with the host's repeats
// passed over, such a flood is not heard as volume 0 and bend down, while a
// real change, a program change's cleared controllers and the channel mode
// messages still reach the engine.
TEST(PluginInstrument, PassesOverAHostsRepeatedControllerValues) {
    const std::string sine = "patch 0\n  osc1.mode sine\n  osc1.level 100\n  mod cc7 +63 channel.gain\nend\n";
    std::vector<scenario::Event> flood;
    for (uint8_t c = 0; c < 16; ++c) {
        for (uint8_t n = 0; n < 128; ++n) flood.push_back({0, {uint8_t(0xB0 | c), n, 0}, 3});
        flood.push_back({0, {uint8_t(0xD0 | c), 0, 0}, 2});
        flood.push_back({0, {uint8_t(0xE0 | c), 0, 0}, 3});
    }
    const scenario::Event note = {300, {0x90, 69, 100}, 3};
    struct Case {
        const char* what;
        std::vector<scenario::Event> events;
        bool likeClean;
    };
    std::vector<scenario::Event> flooded = flood, louder = flood, cleared = flood;
    flooded.push_back(note);
    louder.push_back({100, {0xB0, 7, 127}, 3});  // first value differs from 0
    louder.push_back({200, {0xB0, 7, 0}, 3});    // and then comes back
    louder.push_back(note);
    cleared.push_back({100, {0xB0, 7, 0}, 3});
    cleared.push_back({150, {0xC0, 0, 0}, 2});
    cleared.push_back({200, {0xB0, 7, 0}, 3});  // heard again after the program change
    cleared.push_back(note);
    const Case cases[] = {{"a flood of zeros", flooded, true},
                          {"a real change to 0", louder, false},
                          {"0 again after a program change", cleared, false}};
    std::vector<SourceError> errors;
    useDeterministicSeeds(3);
    PluginInstrument clean;
    ASSERT_TRUE(clean.loadBankSource(sine, errors));
    clean.activate(44100.0);
    const std::vector<float> expected = play(clean, {note}, 4096);
    ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0.1f);
    for (const Case& c : cases) {
        useDeterministicSeeds(3);
        PluginInstrument instrument;
        instrument.dropRepeatedHostControllers();
        ASSERT_TRUE(instrument.loadBankSource(sine, errors));
        instrument.activate(44100.0);
        const std::vector<float> out = play(instrument, c.events, 4096);
        EXPECT_EQ(out == expected, c.likeClean) << c.what;
    }
}

// The factory bank: the General MIDI bank first, so that a fresh
// instance's first note is a piano at a level one can hear, then the song's
// patches, each with the name its source gives it.
TEST(PluginFactory, NamesItsSoundsAndStartsOnAnInstrument) {
    const FactoryBank factory = factoryBank();
    ASSERT_TRUE(factory.bank);
    ASSERT_EQ(factory.names.size(), factory.bank->patchCount);
    EXPECT_EQ(factoryProgramCount(), factory.names.size());
    EXPECT_EQ(factory.names[0], "GM piano");
    EXPECT_EQ(factory.names[kDefaultBankPatches], "belsamor warmPad");
    ASSERT_EQ(factory.names.size(), size_t(kDefaultBankPatches) + 17 + starterSounds().size());
    EXPECT_EQ(factory.names[kDefaultBankPatches + 17], "starter " + std::string(starterSounds()[0].name));

    PluginInstrument instrument;
    instrument.activate(44100.0);
    const std::vector<float> out = play(instrument, {{0, {0x90, 60, 100}, 3}, {22050, {0x80, 60, 0}, 3}}, 44100);
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    const double dbfs = 20.0 * std::log10(double(peak));
    EXPECT_GT(dbfs, -30.0) << "the first note peaks at " << dbfs << " dBFS";
    EXPECT_LT(dbfs, -1.0) << "the first note peaks at " << dbfs << " dBFS";
}

// Choosing a factory program is a program change on the selected channel,
// whether the instrument runs or not.
TEST(PluginFactory, ChoosingAProgramIsAProgramChange) {
    const std::vector<scenario::Event> note = {{300, {0x93, 60, 100}, 3}};
    std::vector<scenario::Event> changed = note;
    changed.insert(changed.begin(), {0, {0xC3, 25, 0}, 2});
    useDeterministicSeeds(3);
    PluginInstrument byMidi;
    byMidi.activate(44100.0);
    const std::vector<float> expected = play(byMidi, changed, 4096);
    for (const bool activeFirst : {true, false}) {
        useDeterministicSeeds(3);
        PluginInstrument chosen;
        chosen.setParameter(kChannelParameter, 4.0f);
        if (activeFirst) chosen.activate(44100.0);
        chosen.selectProgram(25);
        if (!activeFirst) chosen.activate(44100.0);
        EXPECT_EQ(play(chosen, note, 4096), expected) << (activeFirst ? "active" : "before activation");
        EXPECT_EQ(chosen.parameter(kFirstPatchParameter + 2),
                  float(factoryBank().bank->patches[25].params[2]));
    }
}

TEST(PluginFactory, ReadsPatchNamesFromTheSource) {
    const std::string source = "# patch 9 comment\npatch 0 warm\n  PATCH 2 Bright from 0 # x\npatch 3 from 0\n"
                               "patch 40 beyond\npatch x nonsense\n";
    const std::vector<std::string> names = patchNames(source, 4);
    const std::vector<std::string> expected = {"warm", "patch 1", "Bright", "patch 3"};
    EXPECT_EQ(names, expected);
}

uint32_t parameterIndex(const char* name) {
    for (uint32_t i = 0; i < kPluginParameterCount; ++i)
        if (std::string(pluginParameter(i).name) == name) return i;
    ADD_FAILURE() << "no parameter " << name;
    return kChannelParameter;
}

// A parameter's byte and the text it must show.
struct TextCase {
    const char* name;
    int byte;
    const char* text;
};

void expectTexts(std::span<const TextCase> cases) {
    for (const TextCase& c : cases)
        EXPECT_EQ(parameterValueText(parameterIndex(c.name), c.byte), c.text) << c.name << " " << c.byte;
}

// Every mode offers exactly its named values; bytes that map to a quantity
// read as that quantity, from the engine's own conversions (the filter's
// corner frequency at 44100 Hz is about 13.7 Hz at 0, 439 Hz at 64 and
// 13.9 kHz at 127; an attack of 64 takes 64 blocks, a release of 64 621).
TEST(PluginParameters, NameEveryModeValueAndShowQuantities) {
    size_t modes = 0, measured = 0;
    for (uint32_t i = kFirstPatchParameter; i < kPluginParameterCount; ++i) {
        const PluginParameter p = pluginParameter(i);
        if (!p.values.empty()) {
            ++modes;
            EXPECT_FALSE(p.measured) << p.name;
            for (int byte = p.minimum; byte <= p.maximum; ++byte) {
                bool named = false;
                for (const ValueName& v : p.values) named = named || v.value == byte;
                EXPECT_TRUE(named) << p.name << " " << byte << " has no name";
            }
            EXPECT_EQ(parameterByte(i, float(p.maximum + 1)), p.maximum) << p.name;
        }
        measured += p.measured;
    }
    EXPECT_EQ(modes, 27u);
    EXPECT_GE(measured, 40u);
    const TextCase cases[] = {
        {"osc1.mode", 3, "sine"},            {"filter2.mode", 5, "peak"},
        {"channel.effectOrder", 1, "delay first"}, {"compMode", 2, "rms"},
        {"filter1.cutoff", 0, "13.7 Hz"},    {"filter1.cutoff", 64, "438.7 Hz"},
        {"filter1.cutoff", 127, "13.85 kHz"}, {"transpose", 76, "+12 semitones"},
        {"osc2.detune", 0, "-50.00 cents"},  {"osc1.level", 64, "-6.0 dB"},
        {"osc1.level", 0, "-inf dB"},        {"distortion.drive", 48, "+6.0 dB"},
        {"lfo1.rate", 64, "2.692 Hz"},       {"lfo2.startPhase", 32, "90.0 degrees"},
        {"pan", 64, "centre"},               {"pan", 32, "50 % left"},
        {"reverbTime", 127, "24.00 s"},      {"delayTimeLeft", 64, "359.9 ms"},
        {"delayAmount", 64, "off"},          {"compOutputGain", 80, "+6.0 dB"},
        {"polyphony", 1, "1 voice"},         {"filter.balance", 10, "filter 2 at 16 %"},
        {"env1.attack", 0, "2.9 ms"},        {"env1.attack", 64, "185.8 ms"},
        {"env2.attack", 127, "11.14 s"},     {"env1.release", 32, "252.5 ms"},
        {"env2.decay", 64, "1.80 s"},        {"env1.release", 127, "77.62 s"},
    };
    expectTexts(cases);
}


// The figure a text gives after `prefix`, and what follows it.
double figureAfter(const std::string& text, const std::string& prefix, std::string& rest) {
    if (text.compare(0, prefix.size(), prefix) != 0) return NAN;
    const char* start = text.c_str() + prefix.size();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end == start) return NAN;
    rest = end;
    return value;
}

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
const RateConstants kRates{};

// The corner of a one-pole y += c (x - y): its pole 1 - c at exp(-2 pi f / rate).
double poleHertz(double c) {
    return -std::log(1.0 - c) * kRate / (2.0 * kPi);
}

double decibelsOf(double gain) {
    return 20.0 * std::log10(gain);
}

// The compressor's units set up with every byte at `byte` but the mode
// (peak) and the side and auto gain switches (linked, off).
std::unique_ptr<Compressor> compressorAt(int byte, float threshold = -1.0f, float attack = -1.0f) {
    auto unit = std::make_unique<Compressor>();
    unit->init();
    const float v = float(byte);
    const float p[9] = {1.0f, 0.0f, 0.0f, v, threshold < 0 ? v : threshold, v, attack < 0 ? v : attack, v, v};
    unit->setParameters(p);
    return unit;
}

ModDelay delayAt(int byte, int lineLength) {
    ModDelay delay{};
    delay.attach(nullptr, nullptr, lineLength - 1);
    const float p[7] = {float(byte), float(byte), float(byte), float(byte), float(byte), float(byte), float(byte)};
    delay.setParameters(p, kRates);
    return delay;
}

// A steady input of 4 times the knee (12 dB above it) through the
// compressor, instant attack and release, no lookahead: the output's level
// over the knee, in dB, once settled.
double compressedDecibels(int ratioByte) {
    auto unit = std::make_unique<Compressor>();
    unit->init();
    const float p[9] = {1.0f, 0.0f, 0.0f, 0.0f, 32.0f, float(ratioByte), 0.0f, 0.0f, 64.0f};
    unit->setParameters(p);
    const double knee = 1.0 / unit->inputScale;
    std::vector<float> buffer(2 * 256), envelope(2 * 256);
    for (int block = 0; block < 64; ++block) {
        std::fill(buffer.begin(), buffer.end(), float(4.0 * knee));
        unit->render(buffer.data(), 256, envelope.data());
    }
    return decibelsOf(buffer.back() / knee);
}

// A boost's output over a constant input after a second: its gain at 0 Hz.
double boostDcGain(int byte) {
    BoostEq eq{};
    eq.init();
    eq.setParameters(float(byte), kRates);
    std::vector<float> buffer(2 * 441);
    for (int block = 0; block < 100; ++block) {
        std::fill(buffer.begin(), buffer.end(), 0.01f);
        eq.render(buffer.data(), 441);
    }
    return buffer.back() / 0.01;
}

// Control blocks from a held peak until the envelope ends, in seconds.
double fadeOutSeconds(int sustainTime) {
    Envelope env{};
    envReset(env);
    const float p[6] = {0, 0, 127, float(sustainTime), 0, 127};
    envSetup(env, p);
    long blocks = 0;
    envTick(env, 1);
    do {
        envTick(env, 1);
        ++blocks;
    } while (env.stage != 0 && blocks < 100000000);
    return blocks * 128.0 / kRate;
}

std::unique_ptr<Reverb> reverbAt(int byte) {
    auto reverb = std::make_unique<Reverb>();
    const float p[4] = {float(byte), float(byte), float(byte), float(byte)};
    reverb->setParameters(p, kRates);
    return reverb;
}

// The bytes that were plain numbers read as the engine's units make them:
// each text's figure against the value taken here from the unit's own
// set-up (or its output), to the figure's printed precision.
TEST(PluginParameters, ShowWhatTheEffectUnitsMakeOfABytes) {
    struct Case {
        const char* name;
        int byte;
        const char* prefix;  // before the figure
        const char* unit;    // after it
        double expected;
        double tolerance;
    };
    const double phase96 = double(delayAt(96, kChannelDelayLength).phaseOffset) / 4294967296.0 * 360.0;
    const double phase16 = double(delayAt(16, kChannelDelayLength).phaseOffset) / 4294967296.0 * 360.0 - 360.0;
    const double ratio64 = decibelsOf(4.0) / compressedDecibels(64);
    const double ratio120 = decibelsOf(4.0) / compressedDecibels(120);
    const double attack64 = -1.0 / std::log(1.0 - compressorAt(64)->attackCoef) / kRate * 1000.0;
    const double release40 = -1.0 / std::log(1.0 - compressorAt(40)->releaseCoef) / kRate * 1000.0;
    const double release127 = -1.0 / std::log(1.0 - compressorAt(127)->releaseCoef) / kRate;
    const float cuts[2] = {63.0f, 31.0f};
    MasterFilters master{};
    master.init();
    master.setParameters(cuts);
    const Case cases[] = {
        {"compRatio", 64, "", ":1", ratio64, 0.05},
        {"compressor.ratio", 120, "", ":1", ratio120, 0.05 * ratio120},
        {"compressor.attack", 64, "", " ms", attack64, 0.005},
        {"compRelease", 40, "", " ms", release40, 0.005},
        {"compRelease", 127, "", " s", release127, 0.005},
        {"compressor.lookahead", 10, "", " ms", compressorAt(10)->lookaheadLength / kRate * 1000.0, 0.005},
        {"compressor.threshold", 64, "", " dB", decibelsOf(1.0 / compressorAt(64)->inputScale), 0.05},
        {"compressor.outputGain", 80, "", " dB", 6.02, 0.05},
        {"modDelay.timeLeft", 64, "", " ms", delayAt(64, kChannelDelayLength).delayLeft / kRate * 1000.0, 0.005},
        {"modDelay.timeRight", 127, "", " ms", 127 * 8 / kRate * 1000.0, 0.005},
        {"delayTimeRight", 127, "", " ms", delayAt(127, kGlobalDelayLength).delayRight / kRate * 1000.0, 0.05},
        {"modDelay.rate", 64, "", " Hz", delayAt(64, kChannelDelayLength).lfoIncrement / 4294967296.0 * kRate, 0.0005},
        {"modDelay.depth", 64, "", " ms", delayAt(64, kChannelDelayLength).depth / kRate * 1000.0, 0.005},
        {"modDelay.phase", 96, "", " degrees", phase96, 0.05},
        {"delayModPhase", 16, "", " degrees", phase16, 0.05},
        {"modDelay.amount", 32, "", " %", delayAt(32, kChannelDelayLength).wet * 100.0, 0.05},
        {"modDelay.feedback", 96, "", " %", delayAt(96, kChannelDelayLength).feedback * 100.0, 0.05},
        {"channel.boost", 64, "", " dB", decibelsOf(boostDcGain(64)), 0.05},
        {"channel.boost", 127, "", " dB", decibelsOf(boostDcGain(127)), 0.05},
        {"env1.sustainTime", 32, "", " ms", fadeOutSeconds(32) * 1000.0, 0.05},
        {"env2.sustainTime", 60, "", " s", fadeOutSeconds(60), 0.005},
        {"reverbDamping", 64, "", " kHz", poleHertz(reverbAt(64)->dampCoef) / 1000.0, 0.005},
        {"reverbLowCut", 64, "", " Hz", poleHertz(reverbAt(64)->highPassCoef), 0.05},
        {"masterLowCut", 63, "", " kHz", poleHertz(master.masterLowCutCoef) / 1000.0, 0.005},
        {"masterHighCut", 31, "", " Hz", poleHertz(master.masterHighCutCoef), 0.05},
    };
    for (const Case& c : cases) {
        const std::string text = parameterValueText(parameterIndex(c.name), c.byte);
        std::string rest;
        const double figure = figureAfter(text, c.prefix, rest);
        EXPECT_NEAR(figure, c.expected, c.tolerance) << c.name << " " << c.byte << ": " << text;
        EXPECT_EQ(rest, c.unit) << c.name << " " << c.byte << ": " << text;
    }

    // The filter balance by the voice's own mix of the parallel filters.
    for (int byte : {0, 32, 64, 100, 127}) {
        Voice voice{};
        voiceInit(voice);
        float p[kPatchParamCount];
        for (int i = 0; i < kPatchParamCount; ++i) p[i] = float(kPatchParameterNames[size_t(i)].neutral);
        p[kVoiceFilterRouting] = 2.0f;
        p[kVoiceFilterBalance] = float(byte);
        voiceSetup(voice, p, kRates);
        const std::string text = parameterValueText(parameterIndex("filter.balance"), byte);
        std::string rest;
        if (voice.filterMix1 == 1.0f && voice.filterMix2 == 1.0f) {
            EXPECT_EQ(text, "both at 100 %") << byte;
        } else {
            const bool first = voice.filterMix1 < 1.0f;
            const double shown = figureAfter(text, first ? "filter 1 at " : "filter 2 at ", rest);
            EXPECT_NEAR(shown, (first ? voice.filterMix1 : voice.filterMix2) * 100.0, 0.5) << text;
            EXPECT_EQ(rest, " %") << text;
        }
    }

    // The ends of the ranges where a unit is off, holds or is instant.
    const TextCase words[] = {
        {"compRatio", 0, "1:1 (none)"},         {"compressor.attack", 0, "instant"},
        {"compRelease", 0, "instant"},          {"channel.boost", 0, "off"},
        {"masterHighCut", 127, "off"},          {"reverbLowCut", 0, "none"},
        {"reverbDamping", 0, "closed"},         {"env1.sustainTime", 64, "holds"},
        {"env2.sustainTime", 100, "grows back"}, {"modDelay.phase", 64, "in step"},
        {"modDelay.amount", 64, "off"},
    };
    expectTexts(words);
}

// A distortion's A and B by the unit's mode, against its set-up.
TEST(PluginParameters, ReadDistortionBytesByTheMode) {
    auto setUp = [](int mode, int a, int b) {
        Distortion unit{};
        const float p[4] = {float(mode), 32.0f, float(a), float(b)};
        distortionSetup(unit, p, kRates);
        return unit;
    };
    const uint32_t a = parameterIndex("distortion.a"), b = parameterIndex("channel.distortion.b");
    const uint32_t channelA = parameterIndex("channel.distortion.a");
    EXPECT_EQ(distortionValueText(a, 64, 3), "step " + std::to_string(setUp(3, 64, 0).crushStep) + " of 32768");
    EXPECT_EQ(distortionValueText(channelA, 0, 3), "step 1 of 32768");
    char mask[32];
    std::snprintf(mask, sizeof mask, "flips mask 0x%04X", unsigned(setUp(3, 0, 64).crushMask));
    EXPECT_EQ(distortionValueText(b, 64, 3), mask);
    EXPECT_EQ(distortionValueText(b, 0, 3), "no bits flipped");
    std::string rest;
    const double reduce = figureAfter(distortionValueText(a, 64, 4), "", rest);
    EXPECT_NEAR(reduce, setUp(4, 64, 0).holdIncrement / 4294967296.0 * kRate / 1000.0, 0.005);
    EXPECT_EQ(rest, " kHz samples");
    // Clip's gain is A/128 itself; a bias of B moves by (B - 64)/64 of full scale.
    EXPECT_NEAR(figureAfter(distortionValueText(a, 32, 2), "level ", rest), decibelsOf(setUp(2, 32, 64).gain), 0.05);
    EXPECT_EQ(rest, " dB");
    EXPECT_NEAR(figureAfter(distortionValueText(b, 96, 1), "bias ", rest),
                setUp(2, 127, 96).bias / setUp(2, 127, 96).drive * 100.0, 0.05);
    EXPECT_EQ(rest, " %");
    EXPECT_EQ(distortionValueText(b, 64, 2), "no bias");
    // The filter modes read A and B as the voice filter's cutoff and resonance.
    EXPECT_EQ(distortionValueText(a, 80, 5), parameterValueText(parameterIndex("filter1.cutoff"), 80));
    EXPECT_EQ(distortionValueText(b, 80, 9), parameterValueText(parameterIndex("filter1.resonance"), 80));
    EXPECT_EQ(distortionValueText(b, 80, 4), "unused");
    EXPECT_EQ(distortionValueText(a, 80, 0), "unused");
    // Without the mode the bytes stay numbers; other parameters read as ever.
    EXPECT_EQ(parameterValueText(a, 80), "80");
    EXPECT_EQ(distortionValueText(parameterIndex("pan"), 64, 3), "centre");
}

// Every byte parameter is a mode, shows a quantity at every byte, or
// says why it stays a number.
TEST(PluginParameters, EveryByteHasAUnitOrAReason) {
    std::vector<std::string> plain;
    for (uint32_t i = 0; i < kPluginParameterCount; ++i) {
        const PluginParameter p = pluginParameter(i);
        const int kinds = int(!p.values.empty()) + int(p.measured) + int(p.plainReason != nullptr);
        EXPECT_EQ(kinds, 1) << p.name;
        if (p.plainReason) plain.push_back(p.name);
        if (!p.measured) continue;
        for (int byte = p.minimum; byte <= p.maximum; ++byte) {
            const std::string text = parameterValueText(i, byte);
            EXPECT_NE(text, std::to_string(byte)) << p.name << " " << byte;
            EXPECT_NE(text.find_first_not_of("0123456789.+- "), std::string::npos) << p.name << " " << byte;
        }
    }
    const std::vector<std::string> expected = {"channel",      "distortion.a",         "distortion.b",
                                               "lfo1.amount",  "lfo2.amount",          "channel.distortion.a",
                                               "channel.distortion.b"};
    std::vector<std::string> sortedPlain = plain, sortedExpected = expected;
    std::sort(sortedPlain.begin(), sortedPlain.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedPlain, sortedExpected);
}

// A host that runs the instrument for a while before its transport starts
// (Ardour runs some hundred buffers before an export, a varying number of
// frames): it plays `frames` frames of the timeline from frame 0 on, `latency`
// frames ahead of it as hosts compensate an instrument's delay, so that the
// output, without its first `latency` frames, is the timeline's sound.
// A host with `stalePosition` says its transport rolls but gives the
// timeline's frame 0 in every buffer.
std::vector<float> playOnTimeline(double rate, uint32_t framesBefore, const std::vector<scenario::Event>& events,
                                  uint32_t frames, bool stalePosition = false) {
    std::vector<SourceError> errors;
    useDeterministicSeeds(scenario::kSeed);
    PluginInstrument instrument;
    EXPECT_TRUE(instrument.loadBankSource(scenario::sineBank(), errors));
    instrument.activate(rate);
    const uint32_t latency = instrument.latency();
    // Host buffers of Ardour's size before the transport starts, and of
    // one that is no whole number of blocks while it rolls.
    constexpr uint32_t kBuffer = 1024, kRollingBuffer = 1000;
    std::vector<float> left(latency + frames + kBuffer), right(left.size());
    for (uint32_t done = 0; done < framesBefore;) {
        const uint32_t n = std::min(kBuffer, framesBefore - done);
        instrument.setTransport(false, 0);
        instrument.beginBuffer(left.data(), right.data(), n);
        instrument.endBuffer();
        done += n;
    }
    std::fill(left.begin(), left.end(), 0.0f);
    size_t next = 0;
    for (uint32_t start = 0; start < latency + frames; start += kRollingBuffer) {
        instrument.setTransport(true, stalePosition ? 0 : int64_t(start) - int64_t(latency));
        instrument.beginBuffer(left.data() + start, right.data() + start, kRollingBuffer);
        for (; next < events.size() && events[next].frame < start + kRollingBuffer; ++next)
            instrument.midiAt(events[next].frame - start, events[next].bytes, events[next].size);
        instrument.endBuffer();
    }
    left.erase(left.begin(), left.begin() + latency);
    left.resize(frames);
    return left;
}

// Where the host's transport starts, the engine's blocks start, as render's
// blocks start with the song: the instrument plays the timeline alike however
// long the host ran it before. At 44100 Hz that is render's sound to the
// sample; at 48000 Hz the note starts and ends where render's does, and
// its level is render's (a note ending elsewhere in the sine's cycle ends
// with a step, which the resampler turns into an overshoot: the 0.353
// instead of 0.326 of Ardour's export after 700 frames rather than 716).
TEST(PluginInstrument, PlaysTheHostsTimelineHoweverLongItRanBefore) {
    // Ardour's export at 120 beats per minute: a second's note from 0.5 s.
    constexpr double kRates[] = {44100.0, 48000.0};
    constexpr uint32_t kBefore[] = {0, 99 * 1024 + 716, 99 * 1024 + 700, 99 * 1024 + 640, 5000};
    const std::vector<scenario::Event> song = {{22050, {0x90, 69, 100}, 3}, {66150, {0x80, 69, 0}, 3}};
    const std::vector<float> reference =
        scenario::renderReference(scenario::sineBank(), song, scenario::workDirectory("timeline"));
    ASSERT_GE(reference.size(), 2 * size_t(88200));
    std::vector<float> referenceLeft(88200);
    for (size_t i = 0; i < referenceLeft.size(); ++i) referenceLeft[i] = reference[2 * i];
    float referencePeak = 0.0f;
    for (const float v : referenceLeft) referencePeak = std::max(referencePeak, std::fabs(v));
    for (const double rate : kRates) {
        const uint32_t start = uint32_t(rate / 2), length = uint32_t(rate);
        const std::vector<scenario::Event> note = {{start, {0x90, 69, 100}, 3}, {start + length, {0x80, 69, 0}, 3}};
        const uint32_t frames = 2 * length;
        // The onset in host frames, from render's at 44100 Hz.
        const double referenceOnset = double(scenario::onset(referenceLeft)) * rate / 44100.0;
        for (const uint32_t before : kBefore) {
            const std::vector<float> out = playOnTimeline(rate, before, note, frames);
            const std::string what = std::to_string(int(rate)) + " Hz after " + std::to_string(before) + " frames";
            if (rate == 44100.0) {
                EXPECT_TRUE(out == std::vector<float>(referenceLeft.begin(), referenceLeft.begin() + frames)) << what;
                // The blocks are put on the timeline once, when the transport
                // starts: a position that stays put drops no frames later.
                EXPECT_TRUE(playOnTimeline(rate, before, note, frames, true) == out) << what << ", position stale";
                continue;
            }
            float peak = 0.0f;
            for (const float v : out) peak = std::max(peak, std::fabs(v));
            EXPECT_NEAR(peak, referencePeak, 0.005f * referencePeak) << what;
            // Within a millisecond: the resampler's rounding, not a block.
            EXPECT_NEAR(double(scenario::onset(out)), referenceOnset, rate / 1000.0) << what;
        }
    }
}

}  // namespace
