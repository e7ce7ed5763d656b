// The default bank through the import and the player: every program family
// and every drum group sounds, none clips, the pitched families play the key
// they are given, and the drums die away, an open hat after a closed one.

#include "tools/midi/default_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/midi/midi_test_support.h"
#include "tools/midi/midi_import.h"

namespace {

using namespace miditest;

constexpr double kRate = 44100.0;

// One note, `seconds` long at 120 quarters per minute (96 ticks a quarter:
// 192 ticks a second), on a MIDI channel after a program change.
SongDescription oneNote(uint8_t channel, uint8_t program, uint8_t key, double seconds) {
    uint32_t ticks = uint32_t(std::lround(seconds * 192));
    Bytes bytes = file(0, 96, {Track()
                                   .event(0, {uint8_t(0xC0 | channel), program})
                                   .event(0, {uint8_t(0x90 | channel), key, 100})
                                   .event(ticks, {uint8_t(0x80 | channel), key, 0})
                                   .end()});
    ImportReport report;
    return importedSong(bytes, defaultPatchSource(), {}, report);
}

struct Heard {
    std::vector<float> mono;  // (left + right) / 2
    float peak = 0;           // of either side
};

Heard render(const SongDescription& song, double seconds) {
    std::vector<float> stereo = renderStereo(song, int64_t(seconds * kRate));
    Heard heard;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        heard.mono.push_back(0.5f * (stereo[i] + stereo[i + 1]));
        heard.peak = std::max({heard.peak, std::fabs(stereo[i]), std::fabs(stereo[i + 1])});
    }
    return heard;
}

double rms(const std::vector<float>& x, double fromSeconds, double toSeconds) {
    size_t from = size_t(fromSeconds * kRate), to = std::min(x.size(), size_t(toSeconds * kRate));
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// Energy of one frequency over a Hann-windowed stretch.
double energyAt(const std::vector<float>& x, double fromSeconds, double toSeconds, double hertz) {
    size_t from = size_t(fromSeconds * kRate), to = std::min(x.size(), size_t(toSeconds * kRate));
    double re = 0, im = 0, n = double(to - from);
    for (size_t i = from; i < to; ++i) {
        double t = double(i - from);
        double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / n);
        double phase = 2 * std::numbers::pi * hertz * t / kRate;
        re += window * x[i] * std::cos(phase);
        im += window * x[i] * std::sin(phase);
    }
    return re * re + im * im;
}

double keyHertz(int key) {
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

const char* const kFamilies[16] = {"piano", "chromatic percussion", "organ", "guitar", "bass", "strings",
                                   "ensemble", "brass", "reed", "pipe", "synth lead", "synth pad",
                                   "synth effects", "ethnic", "percussive", "sound effects"};

// A single note has headroom: the mix of a whole file adds many of them.
constexpr float kAudible = 0.02f, kHeadroom = 0.5f;

TEST(DefaultBank, EveryFamilySoundsAtTheKeyItIsGiven) {
    for (int family = 0; family < 16; ++family) {
        SCOPED_TRACE(kFamilies[family]);
        const int key = family == 4 ? 45 : 60;  // the bass an octave and a third lower
        // The family's loudest program: the others are set below it, as the
        // reference renderer plays them (a woodblock far under a steel drum).
        uint8_t program = uint8_t(family * 8);
        while (programGain(program) != kUnityGain) ++program;
        ASSERT_LT(program, family * 8 + 8);
        Heard heard = render(oneNote(0, program, uint8_t(key), 1.5), 1.0);
        EXPECT_GT(heard.peak, kAudible);
        EXPECT_LT(heard.peak, kHeadroom);
        if (family == 12 || family == 15) continue;  // swept band and noise: no clear pitch
        // Over a second of the held note the key's fundamental outweighs the
        // octave below and above (a patch an octave off) and the semitones
        // beside it (a patch out of tune).
        const double f = keyHertz(key);
        const double atKey = energyAt(heard.mono, 0.25, 1.25, f);
        EXPECT_GT(atKey, energyAt(heard.mono, 0.25, 1.25, f / 2));
        EXPECT_GT(atKey, energyAt(heard.mono, 0.25, 1.25, f * 2));
        for (double semitone : {-1.0, 1.0})
            EXPECT_GT(atKey, 10 * energyAt(heard.mono, 0.25, 1.25, f * std::pow(2.0, semitone / 12)));
    }
}

// A drum hit of a tenth of a second: it sounds, and three seconds on it has
// died away (below a fifth of its first quarter second, the reverb included).
TEST(DefaultBank, EveryDrumGroupSoundsAndDiesAway) {
    struct Hit {
        uint8_t key;
        DrumGroup group;
    };
    for (Hit hit : {Hit{36, kick}, Hit{38, snare}, Hit{42, hat}, Hit{45, tom}, Hit{49, cymbal}}) {
        SCOPED_TRACE(drumGroupName(hit.group));
        ASSERT_EQ(drumKey(hit.key).group, hit.group);
        Heard heard = render(oneNote(kDrumChannel, 0, hit.key, 0.1), 3.0);
        EXPECT_GT(heard.peak, kAudible);
        EXPECT_LT(heard.peak, kHeadroom);
        EXPECT_LT(rms(heard.mono, 2.5, 3.0), 0.2 * rms(heard.mono, 0, 0.25));
    }
    Heard closed = render(oneNote(kDrumChannel, 0, 42, 0.1), 1.0);
    Heard open = render(oneNote(kDrumChannel, 0, 46, 0.1), 1.0);
    EXPECT_GT(rms(open.mono, 0.5, 1.0), 1.5 * rms(closed.mono, 0.5, 1.0)) << "an open hat rings longer";
}

}  // namespace
