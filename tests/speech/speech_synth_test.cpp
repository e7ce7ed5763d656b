#include "speech/speech_synth.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "dsp/rate_constants.h"
#include "dsp/vector_width.h"
#include "speech/frame_table.h"
#include "speech/phoneme_table.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 128;
constexpr double kPi = 3.14159265358979323846;

// Frequency, bandwidth and gain at 0 Hz of a resonator, recovered from its
// coefficients: the pole radius is sqrt(-C), its angle acos(B / 2r).
struct ResonatorShape {
    double frequency;
    double bandwidth;
    double dcGain;
};

ResonatorShape shapeOf(const float* triple) {
    const double a = triple[0];
    const double b = triple[1];
    const double c = triple[2];
    const double r = std::sqrt(-c);
    return {std::acos(b / (2.0 * r)) * kRate / (2.0 * kPi), -std::log(r) * kRate / kPi,
            a / (1.0 - b - c)};
}

// One element start as seen from outside the reader.
struct ElementStart {
    int block;
    int phoneme;
    int frame;
    int multiplier;
    int units;  // duration units of the element
    int element = 0;
};

class SpeechSynthTest : public ::testing::Test {
protected:
    static SpeechSynth s;
    const char* slots[kSpeechSlots] = {};

    // The engine's order: rate, init, then the player hands over the texts.
    void start(const char* text) {
        slots[0] = text;
        s.setSampleRate(kRate);
        s.init();
        s.setTexts(slots);
    }

    // Runs the reader for a number of blocks and records where elements start.
    // A block starts an element when nothing of the previous one was left
    // (no units, no blocks) and the reader did not stop at a wait.
    std::vector<ElementStart> run(int blocks, int firstBlock = 0) {
        std::vector<ElementStart> starts;
        for (int b = 0; b < blocks; ++b) {
            const bool waitingBefore = s.waitNoteOn || s.waitNoteOff;
            const bool unitsDone = s.stepsLeft <= 0 && s.blocksLeft <= 0;
            s.step();
            const bool waitingAfter = s.waitNoteOn || s.waitNoteOff;
            if (!waitingBefore && unitsDone && !waitingAfter) {
                starts.push_back({firstBlock + b, s.phoneme, s.curFrame, s.multiplier,
                                  s.stepsLeft + 1, s.element});
            }
        }
        return starts;
    }

    static bool finite(const float* values, int n) {
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(values[i])) return false;
        }
        return true;
    }
};

SpeechSynth SpeechSynthTest::s;

// ---------------------------------------------------------------------------
// Rate factors, coefficients and noise

TEST_F(SpeechSynthTest, RateFactorsAt44100) {
    s.setSampleRate(kRate);
    // 2 pi / 44100 and -pi / 44100, each the float nearest the exact value.
    EXPECT_EQ(s.frequencyFactor, 0.00014247585f);
    EXPECT_EQ(s.bandwidthFactor, -0.000071237926f);
}

// The figures are 8-digit roundings that single out one float each; the
// cancellation in A = (1 - B - C) gain makes A sensitive to how B and C were
// rounded.
TEST_F(SpeechSynthTest, OutputResonatorCoefficients) {
    start(nullptr);
    EXPECT_EQ(s.outputCoefs[kCoefA], 3.5476985f);
    EXPECT_EQ(s.outputCoefs[kCoefB], -0.20826921f);
    EXPECT_EQ(s.outputCoefs[kCoefC], -0.56558007f);
    EXPECT_EQ(s.outputResonator.coefs, s.outputCoefs);
}

TEST_F(SpeechSynthTest, FirstResonatorOfFrameZero) {
    start(nullptr);
    float out[kFilterValues];
    s.computeTargets(0, 0, 0.0f, out);
    EXPECT_EQ(out[3], 0.0024346709f);
    EXPECT_EQ(out[4], 1.9866185f);
    EXPECT_EQ(out[5], -0.99148786f);
}

TEST_F(SpeechSynthTest, ResonatorSetupGivesItsShape) {
    start(nullptr);
    struct Case {
        float frequency, bandwidth, gain;
    };
    const Case cases[] = {{490, 60, 0.5f}, {2500, 150, 1.0f}, {270, 100, 0.0000484f},
                          {6000, 800, 2.0f}, {3200, 200, 0.25f}};
    for (const Case& c : cases) {
        float triple[3] = {};
        s.resonatorSetup(triple, c.frequency, c.bandwidth, c.gain);
        const ResonatorShape shape = shapeOf(triple);
        EXPECT_NEAR(shape.frequency, c.frequency, 0.05) << c.frequency;
        EXPECT_NEAR(shape.bandwidth, c.bandwidth, 0.02) << c.frequency;
        EXPECT_NEAR(shape.dcGain, c.gain, c.gain * 1e-4) << c.frequency;
    }
}

TEST_F(SpeechSynthTest, ResonatorTickRecursion) {
    // y = (C y2 + B y1) + A x: the impulse response of B = 1, C = -1 with
    // A = 1 is the period-6 sequence 1, 1, 0, -1, -1, 0.
    const float coefs[3] = {1.0f, 1.0f, -1.0f};
    Resonator r{coefs, 0.0f, 0.0f};
    const float expected[] = {1, 1, 0, -1, -1, 0, 1, 1};
    for (int n = 0; n < 8; ++n) EXPECT_EQ(resonatorTick(r, n == 0 ? 1.0f : 0.0f), expected[n]) << n;
}

TEST_F(SpeechSynthTest, NoiseFromSeedZero) {
    start(nullptr);
    ASSERT_EQ(s.noiseSeed, 0u);
    ASSERT_EQ(s.noiseState, 0.0f);
    const uint32_t seeds[] = {0x3619636Bu, 0x9D6F2492u, 0xF50D3DA5u};
    const float draws[] = {-0.14433759f, -0.050764635f, 0.19054312f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.noise(), draws[i]) << i;
        EXPECT_EQ(s.noiseSeed, seeds[i]) << i;
    }
}

// ---------------------------------------------------------------------------
// Reset and init

TEST_F(SpeechSynthTest, ResetStartsFromTheSilentFrame) {
    start("aa");
    s.control(4, 70);
    s.control(5, 100);
    for (int b = 0; b < 20; ++b) s.step();
    s.reset();

    float silent[kFilterValues];
    s.computeTargets(kSilentFrame, kSilentFrame, 0.0f, silent);
    EXPECT_EQ(std::memcmp(s.current, silent, sizeof silent), 0);
    EXPECT_EQ(std::memcmp(s.targets, silent, sizeof silent), 0);
    EXPECT_EQ(s.curFrame, kSilentFrame);
    EXPECT_EQ(s.prevFrame, kSilentFrame);
    EXPECT_EQ(s.element, 4);
    EXPECT_EQ(s.stepsLeft, 0);
    EXPECT_EQ(s.blocksLeft, 0);
    EXPECT_EQ(s.waitNoteOn, 0);
    EXPECT_EQ(s.waitNoteOff, 0);
    // Speed and formant scale survive a reset.
    EXPECT_EQ(s.speed, 7);
    EXPECT_NE(s.formantScale, 1.0f);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(s.resonators[k].coefs, &s.current[3 * k]) << k;
    }
}

TEST_F(SpeechSynthTest, InitDefaults) {
    start("aa");
    EXPECT_EQ(s.speed, 3);
    EXPECT_EQ(s.formantScale, 1.0f);
    EXPECT_EQ(s.textStart, slots[0]);
    EXPECT_EQ(s.cursor, slots[0]);
}

// ---------------------------------------------------------------------------
// Text reader

struct ParseCase {
    const char* text;
    std::vector<ElementStart> elements;  // block numbers are not compared
};

TEST_F(SpeechSynthTest, ElementsOfTexts) {
    const ParseCase cases[] = {
        {"sh", {{0, 3, 55, 1, 12}}},
        {"SH", {{0, 3, 55, 1, 12}}},
        {"s", {{0, 42, 54, 1, 12}}},
        {"3aa", {{0, 16, 4, 3, 45}}},
        {"0aa", {{0, 16, 4, 1, 15}}},
        {"aa", {{0, 16, 4, 1, 15}, {0, 16, 4, 1, 15}}},
        {"12ax", {{0, 13, 0, 12, 48}}},
        {"x", {{0, 51, 18, 1, 5}}},
        {"2x", {{0, 51, 18, 2, 10}}},
        {"3!", {{0, 51, 18, 3, 15}}},
        // Frame 51 has duration 0, which lasts one unit.
        {"j", {{0, 50, 29, 1, 4}, {0, 50, 30, 1, 3}, {0, 50, 51, 1, 1}, {0, 50, 30, 1, 3}}},
        {"", {{0, 51, 18, 1, 5}, {0, 51, 18, 1, 5}, {0, 51, 18, 1, 5}}},
        {"br4AH", {{0, 36, 6, 1, 12}, {0, 36, 7, 1, 1}, {0, 36, 8, 1, 1}, {0, 46, 52, 1, 11},
                   {0, 10, 60, 4, 24}}},
        {"DHAX", {{0, 4, 12, 1, 4}, {0, 4, 51, 1, 1}, {0, 4, 13, 1, 4}, {0, 13, 0, 1, 4}}},
        // Digits at the end of the text give a silent element; the zero after
        // them is read as the end, never skipped into the bytes that follow.
        {"aa3\0sh", {{0, 16, 4, 1, 15}, {0, 51, 18, 3, 15}, {0, 16, 4, 1, 15}}},
    };
    for (const ParseCase& c : cases) {
        start(c.text);
        const std::vector<ElementStart> got = run(400);
        ASSERT_GE(got.size(), c.elements.size()) << '"' << c.text << '"';
        for (size_t i = 0; i < c.elements.size(); ++i) {
            const ElementStart& want = c.elements[i];
            EXPECT_EQ(got[i].phoneme, want.phoneme) << '"' << c.text << "\" element " << i;
            EXPECT_EQ(got[i].frame, want.frame) << '"' << c.text << "\" element " << i;
            EXPECT_EQ(got[i].multiplier, want.multiplier) << '"' << c.text << "\" element " << i;
            EXPECT_EQ(got[i].units, want.units) << '"' << c.text << "\" element " << i;
        }
        EXPECT_EQ(s.waitNoteOn, 0) << '"' << c.text << '"';
    }
}

// An element of D units lasts D x speed blocks; after a wrap-around its first
// unit lasts one block.
TEST_F(SpeechSynthTest, ElementTiming) {
    start("3aa");
    std::vector<ElementStart> e = run(300);
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(e[0].block, 0);
    EXPECT_EQ(e[1].block, 135);  // 45 units x 3 blocks = 17280 samples
    EXPECT_EQ(e[1].block * kBlock, 17280);
    EXPECT_EQ(e[2].block - e[1].block, 1 + 44 * 3);

    start("aax");
    e = run(200);
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ(e[1].block - e[0].block, 15 * 3);  // "aa"
    EXPECT_EQ(e[1].frame, kSilentFrame);
    EXPECT_EQ(e[2].block - e[1].block, 5 * 3);   // "x", read without a wrap
    EXPECT_EQ(e[2].phoneme, 16);                 // the wrap goes on with "aa" at once
    EXPECT_EQ(e[3].block - e[2].block, 1 + 14 * 3);
}

TEST_F(SpeechSynthTest, EmptyTextSpeaksSilenceForever) {
    start("");
    const std::vector<ElementStart> e = run(13 * 50);
    ASSERT_EQ(e.size(), 50u);
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].block, static_cast<int>(13 * i));  // 1 + 4 x 3 blocks each
        EXPECT_EQ(e[i].frame, kSilentFrame);
        EXPECT_EQ(e[i].units, 5);
    }
    EXPECT_EQ(s.cursor, s.textStart);
}

TEST_F(SpeechSynthTest, BlendPositionRunsDownToZero) {
    start("aa");
    // t = (remaining blocks) / n with n = 45: (n - 1) / n at the first block.
    for (int b = 0; b < 45; ++b) {
        s.step();
        const float t = static_cast<float>(s.stepsLeft * s.speed + s.blocksLeft) * s.stepSize;
        EXPECT_FLOAT_EQ(t, static_cast<float>(44 - b) / 45.0f) << b;
    }
}

TEST_F(SpeechSynthTest, WaitForNoteOn) {
    start("!aa");
    EXPECT_TRUE(run(1).empty());
    EXPECT_EQ(s.waitNoteOn, 1);

    // While waiting nothing moves: the last targets are held.
    float held[kFilterValues];
    std::memcpy(held, s.targets, sizeof held);
    const char* cursor = s.cursor;
    EXPECT_TRUE(run(50).empty());
    EXPECT_EQ(std::memcmp(held, s.targets, sizeof held), 0);
    EXPECT_EQ(s.cursor, cursor);

    s.noteOff();  // the wrong kind of note releases nothing
    EXPECT_TRUE(run(5).empty());

    s.noteOn();
    std::vector<ElementStart> e = run(200, 100);
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[0].block, 100);  // the block after the note-on
    EXPECT_EQ(e[0].phoneme, 16);
    // At the end a silent element of 5 units comes before the wait, its
    // first unit one block long.
    EXPECT_EQ(e[1].block, 100 + 45);
    EXPECT_EQ(e[1].frame, kSilentFrame);
    EXPECT_EQ(e[1].units, 5);
    EXPECT_EQ(e.size(), 2u);
    EXPECT_EQ(s.waitNoteOn, 1);
    EXPECT_EQ(s.cursor, s.textStart + 1);
}

TEST_F(SpeechSynthTest, TextOpeningWithNoteOffWait) {
    start("_x");
    EXPECT_TRUE(run(3).empty());
    ASSERT_EQ(s.waitNoteOff, 1);
    s.noteOff();
    const std::vector<ElementStart> e = run(100);
    ASSERT_EQ(e.size(), 2u);  // "x", then the silent element before the wait
    EXPECT_EQ(e[1].block - e[0].block, 15);
    EXPECT_EQ(e[1].frame, kSilentFrame);
    EXPECT_EQ(s.waitNoteOff, 1);
}

TEST_F(SpeechSynthTest, WaitForNoteOffAndEarlyNotesDoNotCount) {
    start("aa_x");
    s.noteOff();  // no wait pending: changes nothing
    s.noteOn();
    std::vector<ElementStart> e = run(100);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(s.waitNoteOff, 1);
    EXPECT_EQ(s.waitNoteOn, 0);

    s.noteOn();
    EXPECT_TRUE(run(10).empty());
    s.noteOff();
    e = run(1);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].frame, kSilentFrame);  // "x"
}

TEST_F(SpeechSynthTest, SongTextPlacesWordsOnNotes) {
    start("!DHAX_ !kwIH_k ");
    EXPECT_TRUE(run(10).empty());
    s.noteOn();
    std::vector<ElementStart> e = run(100);
    ASSERT_EQ(e.size(), 4u);  // dh (three frames), ax
    EXPECT_EQ(e[3].phoneme, 13);
    EXPECT_EQ(s.waitNoteOff, 1);
    s.noteOff();
    e = run(100);
    ASSERT_EQ(e.size(), 1u);  // the space, then the wait for "kwIH"
    EXPECT_EQ(e[0].phoneme, kSilentRow);
    EXPECT_EQ(s.waitNoteOn, 1);
}

// The song's text, every wait released as soon as it is reached: the words
// come out phoneme by phoneme, and after the last space one silent element
// leads back to the first wait.
TEST_F(SpeechSynthTest, SongTextRoundTrip) {
    start("!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g ");
    const int expected[] = {
        4,  13, 51,                  // DHAX_, space
        35, 47, 7,  35, 51,          // kwIH_k
        36, 46, 10, 12, 40, 51,      // br4AH_UHn
        41, 16, 35, 42, 51,          // fAA_ks
        50, 10, 39, 33, 42, 51,      // jAH_mps
        23, 43, 15, 51,              // OW!vER_
        4,  13, 51,                  // DHAX_
        45, 19, 44, 14, 51,          // lEY!zIY_
        37, 16, 38, 51,              // dAA_g
        51,                          // end of text before the opening wait
        4,  13,                      // and round again
    };
    std::vector<int> rows;
    int noteOns = 0;
    int noteOffs = 0;
    for (int b = 0; b < 20000 && rows.size() < std::size(expected); ++b) {
        for (const ElementStart& e : run(1)) {
            if (e.element == 0) rows.push_back(e.phoneme);
        }
        if (s.waitNoteOn) {
            ++noteOns;
            s.noteOn();
        }
        if (s.waitNoteOff) {
            ++noteOffs;
            s.noteOff();
        }
    }
    EXPECT_EQ(rows, std::vector<int>(std::begin(expected), std::end(expected)));
    EXPECT_EQ(noteOns, 12);  // eleven "!" in the text, then the first again
    EXPECT_EQ(noteOffs, 9);
}

// ---------------------------------------------------------------------------
// Controllers

TEST_F(SpeechSynthTest, SpeedKeepsThePosition) {
    start("aax");
    run(5);
    const char* cursor = s.cursor;
    const int32_t steps = s.stepsLeft;
    s.control(4, 70);
    EXPECT_EQ(s.speed, 7);
    EXPECT_EQ(s.cursor, cursor);
    EXPECT_EQ(s.stepsLeft, steps);
    EXPECT_EQ(s.phoneme, 16);
    const std::vector<ElementStart> e = run(400);
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[0].frame, kSilentFrame);
    EXPECT_EQ(e[1].block - e[0].block, 5 * 7);

    s.control(4, 127);
    EXPECT_EQ(s.speed, 64);
    s.control(4, 64);
    EXPECT_EQ(s.speed, 1);
}

TEST_F(SpeechSynthTest, SlotSelectionRestartsFromSilence) {
    const char* sh = "sh";
    const char* s62 = "4s";
    slots[5] = sh;
    slots[62] = s62;
    start("aa");
    run(10);
    s.control(4, 5);
    EXPECT_EQ(s.textStart, sh);
    EXPECT_EQ(s.cursor, sh);
    EXPECT_EQ(s.curFrame, kSilentFrame);
    float silent[kFilterValues];
    s.computeTargets(kSilentFrame, kSilentFrame, 0.0f, silent);
    EXPECT_EQ(std::memcmp(s.current, silent, sizeof silent), 0);
    std::vector<ElementStart> e = run(1);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].phoneme, 3);

    s.control(4, 62);
    e = run(1);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].phoneme, 42);
    EXPECT_EQ(e[0].multiplier, 4);
}

TEST_F(SpeechSynthTest, SelectionClearsWaits) {
    slots[1] = "aa";
    start("!x");
    run(1);
    ASSERT_EQ(s.waitNoteOn, 1);
    s.control(4, 1);
    EXPECT_EQ(s.waitNoteOn, 0);
    const std::vector<ElementStart> e = run(1);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].phoneme, 16);
}

TEST_F(SpeechSynthTest, SlotWithoutTextSpeaksTheEmptyText) {
    start(nullptr);
    EXPECT_STREQ(s.cursor, "");
    std::vector<ElementStart> e = run(26);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].block, 13);
    EXPECT_EQ(e[1].frame, kSilentFrame);

    s.control(4, 9);  // null slot
    EXPECT_STREQ(s.cursor, "");
    e = run(26);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].frame, kSilentFrame);
    EXPECT_EQ(e[1].block, 13);
}

// Speed 0 has the timing of speed 1, one duration unit per block; the blend
// position stays finite.
TEST_F(SpeechSynthTest, SpeedZeroBehavesAsSpeedOne) {
    start("aaiyx");
    s.control(4, 64);
    std::vector<std::vector<float>> speedOne;
    for (int b = 0; b < 60; ++b) {
        s.step();
        speedOne.emplace_back(s.targets, s.targets + kFilterValues);
    }

    start("aaiyx");
    s.control(4, 63);
    EXPECT_EQ(s.speed, 0);
    for (int b = 0; b < 60; ++b) {
        s.step();
        ASSERT_TRUE(finite(s.targets, kFilterValues)) << b;
        EXPECT_EQ(std::memcmp(s.targets, speedOne[b].data(), sizeof s.targets), 0) << b;
    }
}

TEST_F(SpeechSynthTest, FormantScale) {
    start("aa");
    struct Case {
        uint32_t value;
        float scale;
    };
    const Case cases[] = {{64, 1.0f}, {0, 0.70710678f}, {127, 1.40657599f}, {96, 1.18920712f}};
    for (const Case& c : cases) {
        s.control(5, c.value);
        EXPECT_FLOAT_EQ(s.formantScale, c.scale) << c.value;
    }
    // Controllers 1, 2, 3, 6 and 7 change nothing.
    const float scale = s.formantScale;
    const char* cursor = s.cursor;
    for (uint32_t controller : {1u, 2u, 3u, 6u, 7u}) s.control(controller, 10);
    EXPECT_EQ(s.formantScale, scale);
    EXPECT_EQ(s.speed, 3);
    EXPECT_EQ(s.cursor, cursor);

    // Takes effect with the next targets: every frequency scales, the fixed
    // 6000 Hz resonator lands near 8439 Hz; bandwidths stay.
    s.control(5, 127);
    s.step();
    const ResonatorShape r6 = shapeOf(&s.targets[18]);
    EXPECT_NEAR(r6.frequency, 6000.0 * 1.40657599, 0.5);
    EXPECT_NEAR(r6.bandwidth, 800.0, 0.1);
    const ResonatorShape r1 = shapeOf(&s.targets[3]);
    EXPECT_NEAR(r1.frequency, 790.0 * 1.40657599, 0.1);
    EXPECT_NEAR(r1.bandwidth, 60.0, 0.05);
    const ResonatorShape r0 = shapeOf(&s.targets[0]);
    EXPECT_NEAR(r0.frequency, 270.0 * 1.40657599, 0.1);
    EXPECT_NEAR(r0.bandwidth, 100.0, 0.05);
}

// ---------------------------------------------------------------------------
// Targets

TEST_F(SpeechSynthTest, TargetsOfAFrame) {
    start(nullptr);
    float out[kFilterValues];
    s.computeTargets(4, 4, 0.0f, out);  // "aa"
    // Frequency and bandwidth of resonators 0..6, and their levels.
    const double expected[7][2] = {{270, 100}, {790, 60},   {880, 90},  {2500, 150},
                                   {3200, 200}, {4000, 500}, {6000, 800}};
    const int levels[7] = {-16, 64, 63, 43, 36, -1, -1};
    for (int k = 0; k < 7; ++k) {
        const ResonatorShape r = shapeOf(&out[3 * k]);
        const double gain = std::exp2((levels[k] - 70) / 6.0);
        EXPECT_NEAR(r.frequency, expected[k][0], 0.1) << k;
        EXPECT_NEAR(r.bandwidth, expected[k][1], 0.05) << k;
        EXPECT_NEAR(r.dcGain, gain, gain * 1e-3) << k;
    }
    EXPECT_NEAR(out[21], std::exp2((62 - 70) / 6.0), 1e-6);   // voicing
    EXPECT_NEAR(out[22], std::exp2((0 - 70) / 6.0), 1e-9);    // aspiration
    EXPECT_NEAR(out[23], std::exp2((0 - 70) / 6.0), 1e-9);    // frication
    EXPECT_NEAR(out[24], std::exp2((-19 - 70) / 6.0), 1e-9);  // bypass
}

// "aa" and "iy" share blend class 2: during "iy" the targets move from the
// "aa" frame to the "iy" frame, levels in level units. "s" has another class
// and is reached at once.
TEST_F(SpeechSynthTest, BlendingBetweenFramesOfEqualClass) {
    start("aaiys");
    run(45);
    for (int b = 0; b < 21; ++b) {  // 7 units x 3 blocks
        s.step();
        ASSERT_EQ(s.curFrame, 17);
        const double t = (20 - b) / 21.0;
        const ResonatorShape f1 = shapeOf(&s.targets[3]);
        const ResonatorShape f2 = shapeOf(&s.targets[6]);
        EXPECT_NEAR(f1.frequency, 250 + (790 - 250) * t, 0.1) << b;
        EXPECT_NEAR(f2.frequency, 2320 + (880 - 2320) * t, 0.1) << b;
        const double level2 = 47 + (63 - 47) * t;
        EXPECT_NEAR(f2.dcGain, std::exp2((level2 - 70) / 6.0), 1e-5) << b;
    }
    s.step();
    ASSERT_EQ(s.curFrame, 54);
    EXPECT_NEAR(shapeOf(&s.targets[3]).frequency, 400, 0.1);
    EXPECT_NEAR(shapeOf(&s.targets[3]).bandwidth, 200, 0.05);
    EXPECT_NEAR(s.targets[23], std::exp2((60 - 70) / 6.0), 1e-6);
}

// ---------------------------------------------------------------------------
// Render

class SpeechRenderTest : public SpeechSynthTest {
protected:
    static float buffer[2 * kBlock];

    // An impulse train of 100 Hz on the left input: every harmonic of 100 Hz
    // with the same amplitude, so the output's harmonics trace the filter.
    static void fillPulses(int block, float right) {
        for (int j = 0; j < kBlock; ++j) {
            const int n = block * kBlock + j;
            buffer[2 * j] = n % 441 == 0 ? 1.0f : 0.0f;
            buffer[2 * j + 1] = right;
        }
    }

    // Speaks a steady text over the pulse train and returns the amplitude of
    // each harmonic 1..40 of 100 Hz, after a settling second of 50 blocks,
    // over 200 blocks (58 whole periods would do; Goertzel over all samples).
    std::vector<double> harmonics(const char* text) {
        start(text);
        std::vector<float> out;
        for (int b = 0; b < 250; ++b) {
            s.step();
            fillPulses(b, 0.0f);
            s.render(buffer, kBlock);
            if (b >= 50) {
                for (int j = 0; j < kBlock; ++j) out.push_back(buffer[2 * j]);
            }
        }
        std::vector<double> amp(41, 0.0);
        for (int h = 1; h <= 40; ++h) {
            double re = 0, im = 0;
            for (size_t n = 0; n < out.size(); ++n) {
                const double phase = 2 * kPi * 100.0 * h * static_cast<double>(n) / kRate;
                re += out[n] * std::cos(phase);
                im += out[n] * std::sin(phase);
            }
            amp[h] = std::hypot(re, im);
        }
        return amp;
    }

    static int peak(const std::vector<double>& amp, int from, int to) {
        int best = from;
        for (int h = from; h <= to; ++h) {
            if (amp[h] > amp[best]) best = h;
        }
        return best;
    }
};

float SpeechRenderTest::buffer[2 * kBlock];

TEST_F(SpeechRenderTest, SteadyValuesStayConstant) {
    start(nullptr);
    float before[kFilterValues];
    std::memcpy(before, s.current, sizeof before);
    fillPulses(0, 0.0f);
    s.render(buffer, kBlock);
    EXPECT_EQ(std::memcmp(before, s.current, sizeof before), 0);
}

// The network's taps, one sample at a time. With B = C = 0 every resonator is
// a plain gain A, and with fresh high-passes and output resonator the first
// output sample is (A_out - 1) w, where
//   v = x voicing + n1 aspiration, u = n2 frication + v (no previous source),
//   w = u bypass - (A6 u - A5 u + A4 u - A3 u + A2 u - A1 v - A0 v),
// and n1, n2 are the first two noise draws from seed 0.
TEST_F(SpeechRenderTest, NetworkTaps) {
    struct Case {
        const char* name;
        float voicing, aspiration, frication, bypass;
        float a[7];
    };
    const Case cases[] = {
        {"bypass", 1, 0, 0, 1, {0, 0, 0, 0, 0, 0, 0}},
        {"nasal", 1, 0, 0, 0, {1, 0, 0, 0, 0, 0, 0}},
        {"first formant", 1, 0, 0, 0, {0, 1, 0, 0, 0, 0, 0}},
        {"third formant", 1, 0, 0, 0, {0, 0, 0, 1, 0, 0, 0}},
        {"top resonator", 1, 0, 0, 0, {0, 0, 0, 0, 0, 0, 1}},
        {"all signs", 1, 0, 0, 0, {1, 2, 4, 8, 16, 32, 64}},
        {"aspiration", 0, 1, 0, 0, {0, 1, 0, 0, 0, 0, 0}},
        {"frication", 0, 0, 1, 1, {0, 0, 0, 0, 0, 0, 0}},
        {"mixed", 0.5f, 1, 0.25f, 0.5f, {0, 0, 3, 0, 0, 0, 0}},
    };
    const double n1 = -0.14433759, n2 = -0.050764635;
    for (const Case& c : cases) {
        start(nullptr);
        for (int k = 0; k < 7; ++k) {
            s.current[3 * k] = c.a[k];
            s.current[3 * k + 1] = 0.0f;
            s.current[3 * k + 2] = 0.0f;
        }
        s.current[21] = c.voicing;
        s.current[22] = c.aspiration;
        s.current[23] = c.frication;
        s.current[24] = c.bypass;
        std::memcpy(s.targets, s.current, sizeof s.targets);
        std::memset(buffer, 0, sizeof buffer);
        buffer[0] = 1.0f;
        s.render(buffer, kBlock);

        const double v = c.voicing + n1 * c.aspiration;
        const double u = n2 * c.frication + v;
        const float* a = c.a;
        const double acc = a[6] * u - a[5] * u + a[4] * u - a[3] * u + a[2] * u - a[1] * v - a[0] * v;
        const double w = u * c.bypass - acc;
        const double expected = (static_cast<double>(s.outputCoefs[kCoefA]) - 1.0) * w;
        EXPECT_NEAR(buffer[0], expected, 1e-6 * (std::fabs(expected) + 1.0)) << c.name;
        EXPECT_EQ(buffer[1], buffer[0]) << c.name;
    }
}

// The upper branch is the first difference of the voiced source: a constant
// input reaches the bypass as one impulse, which the two high-passes (pole
// 0.012) and the output resonator then shape.
TEST_F(SpeechRenderTest, UpperBranchIsTheFirstDifference) {
    start(nullptr);
    std::memset(s.current, 0, sizeof s.current);
    s.current[21] = 1.0f;  // voicing
    s.current[24] = 1.0f;  // bypass
    std::memcpy(s.targets, s.current, sizeof s.targets);
    for (int j = 0; j < kBlock; ++j) buffer[2 * j] = buffer[2 * j + 1] = 1.0f;
    s.render(buffer, kBlock);

    // w = 1, 0, 0, ... through h = in - state, state += 0.012 h (twice), then
    // y = resonator(h2) - h2.
    const double k = 0.012, a = s.outputCoefs[kCoefA], b = s.outputCoefs[kCoefB], c = s.outputCoefs[kCoefC];
    double state1 = 0, state2 = 0, y1 = 0, y2 = 0;
    for (int n = 0; n < 4; ++n) {
        const double w = n == 0 ? 1.0 : 0.0;
        const double h1 = w - state1;
        state1 += k * h1;
        const double h2 = h1 - state2;
        state2 += k * h2;
        const double r = (c * y2 + b * y1) + a * h2;
        y2 = y1;
        y1 = r;
        EXPECT_NEAR(buffer[2 * n], r - h2, 1e-6) << n;
    }
    EXPECT_EQ(s.prevSource, 1.0f);
}

// Values step before use: the first sample of a block already has moved by
// one increment, 1/128 of the way to the targets.
TEST_F(SpeechRenderTest, FirstSampleUsesTheFirstIncrement) {
    start(nullptr);
    std::memset(s.current, 0, sizeof s.current);
    s.current[21] = 1.0f;
    std::memcpy(s.targets, s.current, sizeof s.targets);
    s.targets[24] = 1.0f;  // bypass ramps from 0 to 1 over the block
    std::memset(buffer, 0, sizeof buffer);
    buffer[0] = 1.0f;
    s.render(buffer, kBlock);
    const double expected = (static_cast<double>(s.outputCoefs[kCoefA]) - 1.0) / kBlock;
    EXPECT_NEAR(buffer[0], expected, 1e-7);
    EXPECT_EQ(s.current[24], 1.0f);  // 128 steps of 1/128 are exact
}

TEST_F(SpeechRenderTest, BlockEndsOnTheTargets) {
    start("aa");
    s.step();
    fillPulses(0, 0.0f);
    s.render(buffer, kBlock);
    for (int i = 0; i < kFilterValues; ++i) {
        EXPECT_NEAR(s.current[i], s.targets[i], std::fabs(s.targets[i]) * 1e-4 + 1e-7) << i;
    }
}

// The first formant of "aa" (790 Hz) lies far above that of "iy" (250 Hz);
// the second of "iy" (2320 Hz) far above that of "aa" (880 Hz).
TEST_F(SpeechRenderTest, SpectrumFollowsTheFrame) {
    const std::vector<double> aa = harmonics("aa");
    const std::vector<double> iy = harmonics("iy");

    const int aaLow = peak(aa, 2, 12);
    const int iyLow = peak(iy, 2, 12);
    EXPECT_GE(aaLow, 7);
    EXPECT_LE(aaLow, 9);
    EXPECT_GE(iyLow, 2);
    EXPECT_LE(iyLow, 3);
    const int iyHigh = peak(iy, 15, 30);
    EXPECT_GE(iyHigh, 22);
    EXPECT_LE(iyHigh, 24);

    // Between the vowels, at each one's own formants.
    EXPECT_GT(aa[8] / iy[8], 4.0);
    EXPECT_GT(iy[23] / aa[23], 4.0);
}

TEST_F(SpeechRenderTest, OutputIsMonoFromTheLeftInput) {
    // The very first init of a zeroed synthesiser sets up the silent frame
    // before the formant scale is 1; from the second init on every start is
    // the same, so compare two starts after a first one.
    start("aa");
    start("aa");
    std::vector<float> plain;
    for (int b = 0; b < 10; ++b) {
        s.step();
        fillPulses(b, 0.0f);
        s.render(buffer, kBlock);
        plain.insert(plain.end(), buffer, buffer + 2 * kBlock);
    }
    start("aa");
    for (int b = 0; b < 10; ++b) {
        s.step();
        fillPulses(b, 0.75f);  // the right input is not listened to
        s.render(buffer, kBlock);
        for (int j = 0; j < kBlock; ++j) {
            ASSERT_EQ(buffer[2 * j], plain[2 * (b * kBlock + j)]);
            ASSERT_EQ(buffer[2 * j + 1], buffer[2 * j]);
        }
    }
}

// Silence in: only the frame's noise comes out, tiny in the silent frame and
// bounded in a fricative.
TEST_F(SpeechRenderTest, SilenceInBoundedOut) {
    struct Case {
        const char* text;
        float bound;
        float atLeast;
    };
    const Case cases[] = {{"", 1e-5f, 0.0f}, {"s", 1.0f, 0.05f}, {"sh", 1.0f, 0.05f}};
    for (const Case& c : cases) {
        start(c.text);
        float largest = 0.0f;
        for (int b = 0; b < 100; ++b) {
            s.step();
            std::memset(buffer, 0, sizeof buffer);
            s.render(buffer, kBlock);
            for (float y : buffer) {
                ASSERT_TRUE(std::isfinite(y)) << c.text;
                largest = std::fmax(largest, std::fabs(y));
            }
        }
        EXPECT_LT(largest, c.bound) << c.text;
        EXPECT_GE(largest, c.atLeast) << c.text;
    }
}

// A full-scale 100 Hz sawtooth through every frame stays finite and bounded:
// the frames' levels keep the network well below +6 dB overall.
TEST_F(SpeechRenderTest, LoudInputThroughEveryFrameIsBounded) {
    start(nullptr);
    for (int f = 0; f < kFrameCount; ++f) {
        s.reset();
        s.computeTargets(f, f, 0.0f, s.targets);
        std::memcpy(s.current, s.targets, sizeof s.current);
        float largest = 0.0f;
        for (int b = 0; b < 40; ++b) {
            for (int j = 0; j < kBlock; ++j) {
                const int n = (b * kBlock + j) % 441;
                buffer[2 * j] = buffer[2 * j + 1] = 2.0f * static_cast<float>(n) / 441.0f - 1.0f;
            }
            s.render(buffer, kBlock);
            for (float y : buffer) {
                ASSERT_TRUE(std::isfinite(y)) << f;
                largest = std::fmax(largest, std::fabs(y));
            }
        }
        EXPECT_LT(largest, 2.0f) << "frame " << f;
    }
}

// ---------------------------------------------------------------------------
// Vector widths

// What a render leaves behind: the output frames, then every value of the
// state the next block starts from, as bits.
std::vector<uint32_t> renderBits(SpeechSynth& s, const char* text, const int* lengths, int count) {
    const char* slots[kSpeechSlots] = {text};
    s.setSampleRate(kRate);
    s.init();
    s.setTexts(slots);
    std::vector<uint32_t> bits;
    auto keep = [&](float x) { bits.push_back(std::bit_cast<uint32_t>(x)); };
    static float buffer[2 * kMaxBlockFrames];
    int n = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < count; ++i) {
            s.step();
            // A sawtooth whose period changes from block to block, and a
            // right input the network must not listen to.
            for (int j = 0; j < lengths[i]; ++j, ++n) {
                const int period = 150 + 37 * (n / 997 % 5);
                buffer[2 * j] = 2.0f * static_cast<float>(n % period) / static_cast<float>(period) - 1.0f;
                buffer[2 * j + 1] = 0.5f;
            }
            s.render(buffer, lengths[i]);
            for (int j = 0; j < 2 * lengths[i]; ++j) keep(buffer[j]);
        }
    }
    for (float x : s.current) keep(x);
    for (const Resonator& r : s.resonators) {
        keep(r.y1);
        keep(r.y2);
    }
    for (float x : {s.outputResonator.y1, s.outputResonator.y2, s.prevSource, s.noiseState, s.highPass1,
                    s.highPass2}) {
        keep(x);
    }
    bits.push_back(s.noiseSeed);
    return bits;
}

// Each width above four that the processor has renders the bits of the
// four-lane form (which the one-lane width runs too), over blocks of every
// length around the eight frames the wide form sums together and the 256 it
// draws noise for at a time, up to the longest block, and through voiced,
// fricative and silent frames with their ramps.
TEST(SpeechWidths, EveryWidthRendersTheFourLaneBits) {
    const int lengths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 24, 31, 64, 127, 128,
                           129, 200, 255, 256, 257, 263, 300, 511, 512, 513, kMaxBlockFrames};
    const int count = static_cast<int>(std::size(lengths));
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"words", "br4AHUHn fAAks jAHmps OWvER DHAX lEYzIY dAAg"},
        {"fricatives", "s sh 3f THIH s"},
        {"silence", ""},
    };
    static SpeechSynth s;
    int compared = 0;
    for (const Case& c : cases) {
        setVectorWidth(4);
        const std::vector<uint32_t> four = renderBits(s, c.text, lengths, count);
        for (int width : {8, 16}) {
            if (setVectorWidth(width) != width) continue;
            ++compared;
            const std::vector<uint32_t> wide = renderBits(s, c.text, lengths, count);
            ASSERT_EQ(wide.size(), four.size()) << c.name << " width " << width;
            size_t first = 0;
            while (first < four.size() && wide[first] == four[first]) ++first;
            EXPECT_EQ(first, four.size()) << c.name << " width " << width << ": first difference at value "
                                          << first;
        }
    }
    setVectorWidth(16);
    if (compared == 0) GTEST_SKIP() << "the processor has no lanes above four";
}

}  // namespace
