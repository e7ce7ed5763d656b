#include "voice/oscillator.h"

#include <cstring>

#include "dsp/vector_width.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "tests/support/garbage_record.h"

namespace {

const RateConstants kRates{};  // 44100 Hz

constexpr int kModeTriangle = 1;
constexpr int kModePulse = 2;
constexpr int kModeSine = 3;
constexpr int kModeNoise = 4;
constexpr int kModeFm = 5;

// An oscillator set up from its six parameters with both transposes at
// their centre, on the given key.
Oscillator makeOscillator(float mode, float ring, float colour, float level, float note = 69.0f,
                          float transpose = 64.0f, float detune = 64.0f) {
    Oscillator osc{};
    oscReset(osc);
    osc.note = note;
    const float p[6] = {mode, ring, transpose, detune, colour, level};
    oscSetup(osc, p, kRates);
    return osc;
}

std::vector<float> render(Oscillator& osc, int n, float fill = 0.0f, int blockSize = 128) {
    std::vector<float> out(static_cast<size_t>(n), fill);
    for (int start = 0; start < n; start += blockSize) {
        oscRender(osc, out.data() + start, std::min(blockSize, n - start));
    }
    return out;
}

double fraction(uint32_t u) {
    return static_cast<double>(u >> 9) / 8388608.0;
}

// Reference for the box-filtered modes, in double: the ideal wave of level
// g with its peak or edge at c, its integral over one cycle from 0, and the
// mean over [p - d, p] through the integral extended periodically.
struct IdealWave {
    bool pulse;
    double g;
    double c;

    double value(double t) const {
        t -= std::floor(t);
        if (pulse) return t < c ? g : -g;
        return t < c ? -g + 2.0 * g * t / c : g - 2.0 * g * (t - c) / (1.0 - c);
    }
    double cycleIntegral(double t) const {
        if (pulse) return t < c ? g * t : g * c - g * (t - c);
        return t < c ? -g * t + g * t * t / c : g * (t - c) - g * (t - c) * (t - c) / (1.0 - c);
    }
    double integral(double t) const {
        const double cycles = std::floor(t);
        return cycles * cycleIntegral(1.0) + cycleIntegral(t - cycles);
    }
    double boxMean(double p, double d) const {
        return (integral(p) - integral(p - d)) / d;
    }
    // True when [p - d, p] contains the peak/edge or the wrap.
    bool crossesTransition(double p, double d) const {
        const double a = p - d;
        return a < 0.0 || (a < c && c <= p);
    }
};

struct BoxCase {
    int mode;
    float colour;
    uint32_t increment;
    uint32_t startPhase;
};

class BoxFiltered : public ::testing::TestWithParam<BoxCase> {};

// Every sample, transition or not, is the mean of the ideal wave over the
// phase crossed since the previous sample. The rounding of the O(1) terms
// in the transition rows is amplified by 1/d, hence the tolerance.
TEST_P(BoxFiltered, EverySampleIsTheMeanOfTheIdealWave) {
    const BoxCase& bc = GetParam();
    Oscillator osc = makeOscillator(static_cast<float>(bc.mode), 0.0f, bc.colour, 128.0f);
    osc.increment = bc.increment;
    osc.phase = bc.startPhase;
    const IdealWave wave{bc.mode == kModePulse, 1.0, fraction(osc.colourThreshold)};
    const double d = fraction(bc.increment);
    const double tolerance = 1e-6 + 4e-7 / d;

    const int n = 1500;
    const std::vector<float> out = render(osc, n, 0.0f, 100);
    uint32_t phase = bc.startPhase;
    int transitions = 0;
    for (int i = 0; i < n; ++i, phase += bc.increment) {
        const double p = fraction(phase);
        ASSERT_NEAR(out[i], wave.boxMean(p, d), tolerance) << "sample " << i;
        if (wave.crossesTransition(p, d)) ++transitions;
    }
    EXPECT_GT(transitions, 0);
    EXPECT_EQ(osc.phase, phase);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BoxFiltered,
    ::testing::Values(BoxCase{kModeTriangle, 64.0f, 1u << 24, 0u},
                      BoxCase{kModeTriangle, 0.0f, 21426142u, 12345u},
                      BoxCase{kModeTriangle, 127.0f, 21426142u, 0xFFFFF000u},
                      BoxCase{kModeTriangle, 100.0f, 300000000u, 7u},
                      BoxCase{kModeTriangle, 20.0f, 0x7FFFFFFFu, 0u},
                      BoxCase{kModeTriangle, 120.0f, 300000000u, 0xF0000000u},  // step > fall
                      BoxCase{kModeTriangle, 64.0f, 0x80000000u, 0x40000000u},
                      BoxCase{kModePulse, 64.0f, 1u << 24, 1u << 23},
                      BoxCase{kModePulse, 1.0f, 60000000u, 0u},  // step > high part
                      BoxCase{kModePulse, 127.0f, 40000000u, 0xFE000000u},
                      BoxCase{kModePulse, 90.0f, 0x7FFFFFFFu, 99u}));

TEST(BoxFilteredProperties, TransitionsLieBetweenLevelsAndTheRestIsHalfAStepBack) {
    for (int mode : {kModeTriangle, kModePulse}) {
        for (float colour : {10.0f, 64.0f, 120.0f}) {
            Oscillator osc = makeOscillator(static_cast<float>(mode), 0.0f, colour, 96.0f);
            osc.increment = 93000000u;  // about 1/46 of a cycle per sample
            const double g = 0.75;
            const IdealWave wave{mode == kModePulse, g, fraction(osc.colourThreshold)};
            const double d = fraction(osc.increment);
            uint32_t phase = osc.phase;
            const std::vector<float> out = render(osc, 1000);
            for (int i = 0; i < 1000; ++i, phase += 93000000u) {
                const double p = fraction(phase);
                const double y = out[i];
                if (!wave.crossesTransition(p, d)) {
                    // Linear within the step, so the mean is the midpoint;
                    // the pulse is exactly +-g.
                    if (mode == kModePulse) {
                        EXPECT_EQ(std::fabs(y), g) << i;
                    } else {
                        EXPECT_NEAR(y, wave.value(p - 0.5 * d), 2e-6) << i;
                    }
                } else if (mode == kModePulse) {
                    EXPECT_GE(y, -g) << i;
                    EXPECT_LE(y, g) << i;
                } else {
                    const double a = wave.value(p - d);
                    const double b = wave.value(p);
                    double lo = std::min(a, b);
                    double hi = std::max(a, b);
                    if (p - d < wave.c && wave.c <= p) hi = g;  // crossed the peak
                    if (p - d < 0.0) lo = -g;                   // crossed the trough at the wrap
                    EXPECT_GE(y, lo - 1e-5) << i;
                    EXPECT_LE(y, hi + 1e-5) << i;
                }
            }
        }
    }
}

// 256 samples per cycle, starting at phase 0.
class TriangleShape : public ::testing::Test {
protected:
    std::vector<float> cycle(float colour) {
        Oscillator osc = makeOscillator(kModeTriangle, 0.0f, colour, 128.0f);
        osc.increment = 1u << 24;
        return render(osc, 256);
    }
    static constexpr double kD = 1.0 / 256.0;
};

TEST_F(TriangleShape, Colour64IsSymmetric) {
    const std::vector<float> out = cycle(64.0f);
    // The step ending at i/256 mirrors the one ending at (257 - i)/256.
    for (int i = 1; i < 256; ++i) EXPECT_NEAR(out[i], out[(257 - i) % 256], 1e-6) << i;
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    // The steps ending at and just after the peak (slope 4 per cycle).
    EXPECT_NEAR(*hi, 1.0 - 2.0 * kD, 1e-6);
    EXPECT_NEAR(out[128], 1.0 - 2.0 * kD, 1e-6);
    EXPECT_NEAR(out[129], 1.0 - 2.0 * kD, 1e-6);
    EXPECT_NEAR(*lo, -1.0 + 2.0 * kD, 1e-6);
}

TEST_F(TriangleShape, Colour0IsAFallingSawtooth) {
    const std::vector<float> out = cycle(0.0f);
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(out[i], 1.0 - 2.0 * ((i - 0.5) / 256.0 - std::floor((i - 0.5) / 256.0)), 1e-5)
            << i;
    }
    for (int i = 2; i < 256; ++i) EXPECT_LT(out[i], out[i - 1]) << i;
}

TEST_F(TriangleShape, Colour127RisesAndFallsInTheLastStretch) {
    const std::vector<float> out = cycle(127.0f);
    // The peak sits at c = 254/256: the rise takes samples 1..254 with
    // slope 2/c, the fall the last two steps with slope 256.
    const double c = 127.0 / 128.0;
    for (int i = 2; i <= 254; ++i) EXPECT_GT(out[i], out[i - 1]) << i;
    EXPECT_NEAR(out[1], -1.0 + kD / c, 1e-5);
    EXPECT_NEAR(out[254], 1.0 - kD / c, 1e-5);
    EXPECT_NEAR(out[255], 0.5, 1e-5);
    EXPECT_NEAR(out[0], -0.5, 1e-5);
}

TEST(PulseShape, Colour64IsASquareHighInTheFirstHalf) {
    Oscillator osc = makeOscillator(kModePulse, 0.0f, 64.0f, 128.0f);
    osc.increment = 1u << 24;
    osc.phase = 1u << 23;  // half a step in: the two edges fall mid-step
    const std::vector<float> out = render(osc, 512);
    for (int i = 0; i < 512; ++i) {
        const int k = i % 256;
        const float want = (k == 0 || k == 128) ? 0.0f : (k < 128 ? 1.0f : -1.0f);
        EXPECT_EQ(out[i], want) << i;
    }
}

// Rendering in blocks rebuilds the case bits from the stored phase; the
// result must not depend on where the blocks end.
TEST(BoxFilteredProperties, BlockBoundariesDoNotChangeTheSignal) {
    for (int mode : {kModeTriangle, kModePulse}) {
        Oscillator a = makeOscillator(static_cast<float>(mode), 0.0f, 37.0f, 100.0f, 93.0f);
        Oscillator b = a;
        const std::vector<float> whole = render(a, 2000, 0.0f, 2000);
        const std::vector<float> blocks = render(b, 2000, 0.0f, 7);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(whole[i], blocks[i]) << i;
    }
}

// A step below 512 phase words reads as a zero-width box; the output must
// stay finite and in range across the transitions.
TEST(BoxFilteredProperties, TinyIncrementsNeverDivideByZero) {
    for (int mode : {kModeTriangle, kModePulse}) {
        for (uint32_t increment : {0u, 1u, 511u}) {
            for (uint32_t start : {0u, 0x80000000u - 700u, 0xFFFFFFFFu - 700u}) {
                Oscillator osc = makeOscillator(static_cast<float>(mode), 0.0f, 64.0f, 128.0f);
                osc.increment = increment;
                osc.phase = start;
                const std::vector<float> out = render(osc, 4);
                for (float y : out) {
                    EXPECT_TRUE(std::isfinite(y));
                    EXPECT_LE(std::fabs(y), 1.0f);
                }
                EXPECT_EQ(osc.phase, start + 4u * 512u);  // the step is raised to 512
            }
        }
    }
}

// A fractional colour close to 0 gives a threshold below the 512-word
// resolution of the phase fraction; the wave is then exactly the colour-0
// wave, with no spike where the phase passes the tiny threshold.
TEST(BoxFilteredProperties, ThresholdBelowPhaseResolutionActsAsColour0) {
    for (int mode : {kModeTriangle, kModePulse}) {
        Oscillator tiny = makeOscillator(static_cast<float>(mode), 0.0f, 1.0e-5f, 128.0f);
        ASSERT_GT(tiny.colourThreshold, 0u);
        ASSERT_LT(tiny.colourThreshold, 512u);
        Oscillator zero = makeOscillator(static_cast<float>(mode), 0.0f, 0.0f, 128.0f);
        tiny.increment = zero.increment = 1u << 24;
        const std::vector<float> out = render(tiny, 600);
        for (float y : out) ASSERT_TRUE(std::isfinite(y));
        EXPECT_EQ(out, render(zero, 600));
    }
}

struct IncrementCase {
    float note;
    float transpose;
    float detune;
    float middleCStep;
    uint32_t want;
};

TEST(OscillatorFrequency, Increments) {
    const IncrementCase cases[] = {
        {69.0f, 64.0f, 64.0f, 12740060.0f, 21426142u},  // 220.00 Hz
        {60.0f, 64.0f, 64.0f, 12740060.0f, 12740060u},  // 130.81 Hz
        {72.0f, 64.0f, 64.0f, 12740060.0f, 25480120u},
        {60.0f, 76.0f, 64.0f, 12740060.0f, 25480120u},  // oscillator transpose +12
        {60.0f, 64.0f, 64.0f, 25480120.0f, 25480120u},  // 22050 Hz
        {154.5f, 64.0f, 64.0f, 12740060.0f, 0x80000000u},  // about 3e9: beyond int32
        {255.0f, 128.0f, 128.0f, 12740060.0f, 0x80000000u},
    };
    for (const IncrementCase& c : cases) {
        RateConstants rates{};
        rates.middleCStep = c.middleCStep;
        Oscillator osc{};
        osc.note = c.note;
        const float p[6] = {3.0f, 0.0f, c.transpose, c.detune, 0.0f, 0.0f};
        oscSetup(osc, p, rates);
        EXPECT_EQ(osc.increment, c.want) << c.note;
    }
    // A detune of 128 is half a semitone.
    Oscillator osc = makeOscillator(kModeSine, 0.0f, 0.0f, 0.0f, 60.0f, 64.0f, 128.0f);
    EXPECT_NEAR(osc.increment, 12740060.0 * std::exp2(0.5 / 12.0), 2.0);
    EXPECT_NEAR(osc.increment * 44100.0 / 4294967296.0, 134.65, 0.01);
}

TEST(OscillatorFrequency, NoiseCoefficientFollowsTheOscillatorTransposeOnly) {
    EXPECT_EQ(makeOscillator(kModeNoise, 0.0f, 0.0f, 0.0f, 30.0f).noiseCoef, 0.03125f);
    EXPECT_EQ(makeOscillator(kModeNoise, 0.0f, 0.0f, 0.0f, 90.0f).noiseCoef, 0.03125f);
    EXPECT_NEAR(makeOscillator(kModeNoise, 0.0f, 0.0f, 0.0f, 60.0f, 96.0f).noiseCoef,
                std::exp2(-2.5), 1e-8);
    RateConstants half{};
    half.rateScale = 2.0f;
    Oscillator osc{};
    osc.note = 60.0f;
    const float p[6] = {4.0f, 0.0f, 64.0f, 64.0f, 0.0f, 0.0f};
    oscSetup(osc, p, half);
    EXPECT_EQ(osc.noiseCoef, 0.0625f);
}

// The pitch factor kept from the last set-up: a zeroed record at key 60
// (pitch 0 octaves) still forms it, and a pitch that moves away and back
// gives the increments of fresh oscillators.
TEST(OscillatorFrequency, KeptPitchFactorGivesFreshIncrements) {
    Oscillator zeroed{};
    zeroed.note = 60.0f;
    const float centre[6] = {3.0f, 0.0f, 64.0f, 64.0f, 0.0f, 0.0f};
    oscSetup(zeroed, centre, kRates);
    EXPECT_EQ(zeroed.increment, makeOscillator(kModeSine, 0.0f, 0.0f, 0.0f, 60.0f).increment);
    EXPECT_NE(zeroed.increment, 0u);
    Oscillator moving = makeOscillator(kModeSine, 0.0f, 0.0f, 0.0f, 60.0f);
    for (float detune : {70.0f, 64.0f, 70.0f, 12.5f, 12.5f, 64.0f}) {
        const float p[6] = {3.0f, 0.0f, 64.0f, detune, 0.0f, 0.0f};
        oscSetup(moving, p, kRates);
        EXPECT_EQ(moving.increment, makeOscillator(kModeSine, 0.0f, 0.0f, 0.0f, 60.0f, 64.0f, detune).increment)
            << detune;
    }
}

struct ColourCase {
    float colour;
    uint32_t threshold;
    float damp;
};

TEST(OscillatorSetup, ColourLevelAndModes) {
    const ColourCase cases[] = {
        {0.0f, 0u, 1.0f},
        {1.0f, 1u << 25, 1.0f - std::sqrt(0.0078125f)},
        {32.0f, 0x40000000u, 0.5f},
        {64.0f, 0x80000000u, 1.0f - std::sqrt(0.5f)},
        {127.0f, 0xFE000000u, 1.0f - std::sqrt(127.0f / 128.0f)},
        {128.0f, 0u, 0.0f},  // wraps: only reachable through modulation
    };
    for (const ColourCase& c : cases) {
        const Oscillator osc = makeOscillator(kModePulse, 0.0f, c.colour, 64.0f);
        EXPECT_EQ(osc.colourThreshold, c.threshold) << c.colour;
        EXPECT_EQ(osc.noiseDamp, c.damp) << c.colour;
    }
    const Oscillator osc = makeOscillator(9.0f, 3.0f, 0.0f, 96.0f);
    EXPECT_EQ(osc.gain, 0.75f);
    EXPECT_EQ(osc.mode, 9);
    EXPECT_EQ(osc.ringMod, 3);
    EXPECT_EQ(osc.pitchOffset, 0.0f);
}

TEST(OscillatorReset, ClearsPhaseAndNoiseStateAndDrawsASeed) {
    useDeterministicSeeds(5);
    const uint32_t first = cycleCounterSeed();
    useDeterministicSeeds(5);
    Oscillator osc{};
    osc.phase = 123u;
    osc.noiseLow = 0.5f;
    osc.noiseBand = -0.5f;
    osc.gain = 0.25f;
    oscReset(osc);
    setSeedSource(nullptr);
    EXPECT_EQ(osc.phase, 0u);
    EXPECT_EQ(osc.noiseLow, 0.0f);
    EXPECT_EQ(osc.noiseBand, 0.0f);
    EXPECT_EQ(osc.noiseSeed, first);
    EXPECT_EQ(osc.gain, 0.25f);
}

TEST(SineMode, FollowsTheSineOfThePhase) {
    Oscillator osc = makeOscillator(kModeSine, 0.0f, 0.0f, 64.0f);
    osc.increment = 0x01000000u + 0x5555u;
    uint32_t phase = osc.phase;
    const std::vector<float> out = render(osc, 1000);
    EXPECT_EQ(out[0], 0.0f);
    for (int i = 0; i < 1000; ++i, phase += 0x01005555u) {
        const double want = 0.5 * std::sin(6.283185307179586 * phase / 4294967296.0);
        // polynomial error 6.5e-6 at the peaks, times the level
        ASSERT_NEAR(out[i], want, 4e-6) << i;
    }
    Oscillator quarter = makeOscillator(kModeSine, 0.0f, 0.0f, 128.0f);
    quarter.phase = 0x40000000u;
    float y = 0.0f;
    oscRender(quarter, &y, 1);
    EXPECT_NEAR(y, 1.0f, 7e-6f);
}

TEST(FmMode, FirstOscillatorPlaysAPlainSine) {
    Oscillator osc = makeOscillator(kModeFm, 0.0f, 0.0f, 128.0f);
    uint32_t phase = osc.phase;
    const uint32_t increment = osc.increment;
    const std::vector<float> out = render(osc, 2000);
    for (int i = 0; i < 2000; ++i, phase += increment) {
        ASSERT_NEAR(out[i], std::sin(6.283185307179586 * fraction(phase)), 1.5e-5) << i;
    }
    EXPECT_EQ(osc.phase, phase);
}

TEST(FmMode, BufferShiftsThePhaseAndIsOverwritten) {
    // 0.25 is half a cycle, 0.5 a whole one.
    Oscillator plain = makeOscillator(kModeFm, 0.0f, 0.0f, 128.0f);
    Oscillator half = plain;
    Oscillator whole = plain;
    const std::vector<float> a = render(plain, 500, 0.0f);
    const std::vector<float> b = render(half, 500, 0.25f);
    const std::vector<float> c = render(whole, 500, 0.5f);
    for (int i = 0; i < 500; ++i) {
        ASSERT_NEAR(b[i], -a[i], 3e-5) << i;
        ASSERT_NEAR(c[i], a[i], 3e-5) << i;
    }
}

TEST(FmMode, WithTheRingFlagTheFirstOscillatorIsSilent) {
    Oscillator osc = makeOscillator(kModeFm, 1.0f, 0.0f, 128.0f);
    const std::vector<float> out = render(osc, 300);
    for (float y : out) ASSERT_EQ(y, 0.0f);
    EXPECT_NE(osc.phase, 0u);
}

TEST(RingModulation, SecondOscillatorMultipliesTheFirst) {
    Oscillator first = makeOscillator(kModeSine, 0.0f, 0.0f, 100.0f, 60.0f);
    Oscillator ring = makeOscillator(kModePulse, 1.0f, 40.0f, 128.0f, 83.0f);
    Oscillator alone = ring;
    alone.ringMod = 0;
    std::vector<float> buffer = render(first, 700);
    const std::vector<float> before = buffer;
    const std::vector<float> pulse = render(alone, 700);
    for (int start = 0; start < 700; start += 128) {
        oscRender(ring, buffer.data() + start, std::min(128, 700 - start));
    }
    for (int i = 0; i < 700; ++i) ASSERT_EQ(buffer[i], before[i] * pulse[i]) << i;
}

struct ModeCase {
    float mode;
    float ring;
    bool phaseMoves;
    bool changesBuffer;
};

// Modes act by their low 3 bits, the ring flag by bit 0.
TEST(OscillatorModes, MaskedModeChoosesTheRoutineAndThePhaseRule) {
    const ModeCase cases[] = {
        {0.0f, 0.0f, false, false}, {0.0f, 1.0f, false, false}, {6.0f, 0.0f, false, false},
        {7.0f, 1.0f, false, false}, {8.0f, 0.0f, false, false}, {1.0f, 0.0f, true, true},
        {2.0f, 2.0f, true, true},   {3.0f, 1.0f, true, true},   {4.0f, 0.0f, false, true},
        {5.0f, 0.0f, true, true},   {13.0f, 0.0f, true, true},  {12.0f, 3.0f, false, true},
    };
    for (const ModeCase& c : cases) {
        Oscillator osc = makeOscillator(c.mode, c.ring, 30.0f, 128.0f);
        osc.phase = 0x12345678u;
        std::vector<float> buffer(128);
        for (int i = 0; i < 128; ++i) buffer[i] = 0.001f * static_cast<float>(i) - 0.05f;
        const std::vector<float> before = buffer;
        oscRender(osc, buffer.data(), 128);
        EXPECT_EQ(osc.phase, c.phaseMoves ? 0x12345678u + 128u * osc.increment : 0x12345678u)
            << c.mode;
        EXPECT_EQ(buffer != before, c.changesBuffer) << c.mode;
    }
    // 9 is the triangle, 13 the FM mode.
    Oscillator nine = makeOscillator(9.0f, 0.0f, 30.0f, 128.0f);
    Oscillator one = makeOscillator(1.0f, 0.0f, 30.0f, 128.0f);
    EXPECT_EQ(render(nine, 256), render(one, 256));
    Oscillator thirteen = makeOscillator(13.0f, 0.0f, 30.0f, 128.0f);
    Oscillator five = makeOscillator(5.0f, 0.0f, 30.0f, 128.0f);
    EXPECT_EQ(render(thirteen, 256, 0.1f), render(five, 256, 0.1f));
}

// Only bit 0 of the ring parameter counts: 2 adds, 3 multiplies.
TEST(OscillatorModes, RingBitChoosesBetweenAddingAndMultiplying) {
    for (int mode : {kModeTriangle, kModePulse, kModeSine, kModeNoise}) {
        for (float ring : {0.0f, 2.0f, 3.0f}) {
            Oscillator a = makeOscillator(static_cast<float>(mode), 0.0f, 50.0f, 80.0f);
            Oscillator b = makeOscillator(static_cast<float>(mode), ring, 50.0f, 80.0f);
            b.noiseSeed = a.noiseSeed;
            const std::vector<float> alone = render(a, 300);
            const std::vector<float> combined = render(b, 300, 0.125f);
            for (int i = 0; i < 300; ++i) {
                const float want = ring == 3.0f ? 0.125f * alone[i] : 0.125f + alone[i];
                ASSERT_EQ(combined[i], want) << mode << " " << ring << " " << i;
            }
        }
    }
}

class NoiseMode : public ::testing::Test {
protected:
    static std::vector<float> noise(float colour, int n, uint32_t seed) {
        Oscillator osc = makeOscillator(kModeNoise, 0.0f, colour, 128.0f);
        osc.noiseSeed = seed;
        osc.phase = 777u;
        std::vector<float> out = render(osc, n);
        EXPECT_EQ(osc.phase, 777u);
        return out;
    }
};

// With colour 0 the three filter outputs sum to the raw noise plus a small
// high-pass remainder.
TEST_F(NoiseMode, Colour0StaysCloseToTheRawNoise) {
    const int n = 100000;
    const std::vector<float> out = noise(0.0f, n, 1234u);
    uint32_t seed = 1234u;
    double cross = 0.0;
    double power = 0.0;
    double whitePower = 0.0;
    for (int i = 0; i < n; ++i) {
        seed = nextRandom(seed);
        const double white = signedNoise(seed);
        ASSERT_LE(std::fabs(out[i]), 1.1f) << i;
        cross += out[i] * white;
        power += static_cast<double>(out[i]) * out[i];
        whitePower += white * white;
    }
    EXPECT_GT(cross / std::sqrt(power * whitePower), 0.99);
    EXPECT_NEAR(whitePower / n, 1.0 / 3.0, 0.01);
}

// Near colour 127 the filter rings at its own frequency: f = 2 sin(pi fc/fs)
// with f = 2^-5 gives fc = 219.3 Hz, about 2 fc / fs zero crossings per sample.
TEST_F(NoiseMode, Colour127IsANarrowBandAroundTheFilterFrequency) {
    const int n = 441000;
    const std::vector<float> out = noise(127.0f, n, 99u);
    // Crossings counted with a little hysteresis, so that the faint
    // broadband part (white noise times q) does not add spurious ones.
    int crossings = 0;
    bool positive = out[0] > 0.0f;
    float peak = 0.0f;
    for (int i = 1; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(out[i]));
        if (positive ? out[i] < -0.05f : out[i] > 0.05f) {
            positive = !positive;
            ++crossings;
        }
        peak = std::max(peak, std::fabs(out[i]));
    }
    const double fc = 44100.0 * std::asin(0.03125 / 2.0) / 3.141592653589793;
    EXPECT_NEAR(crossings / 10.0, 2.0 * fc, 0.05 * 2.0 * fc);
    EXPECT_LT(peak, 50.0f);
}

TEST_F(NoiseMode, StateCarriesAcrossBlocksAndFollowsTheSeed) {
    Oscillator a = makeOscillator(kModeNoise, 0.0f, 90.0f, 128.0f);
    a.noiseSeed = 42u;
    Oscillator b = a;
    const std::vector<float> whole = render(a, 1000, 0.0f, 1000);
    const std::vector<float> blocks = render(b, 1000, 0.0f, 128);
    EXPECT_EQ(whole, blocks);
    EXPECT_EQ(a.noiseSeed, b.noiseSeed);
    EXPECT_NE(noise(90.0f, 64, 42u), noise(90.0f, 64, 43u));
    EXPECT_EQ(noise(90.0f, 64, 42u), std::vector<float>(whole.begin(), whole.begin() + 64));
}

// Reset and set-up give the same sound whatever the record held before.
TEST(Oscillator, ResetAndSetupIgnoreEarlierBytes) {
    for (float mode : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
        garbage::expectInitIgnoresEarlierBytes<Oscillator>([&](Oscillator& osc) {
            useDeterministicSeeds(1);
            oscReset(osc);
            osc.note = 60.0f;
            const float p[6] = {mode, 0.0f, 64.0f, 70.0f, 40.0f, 127.0f};
            oscSetup(osc, p, kRates);
            return render(osc, 512);
        });
    }
    setSeedSource(nullptr);
}

// Every lane width renders the box-filtered modes and the sine bit for bit
// alike, also where runs of samples wrap, cross the peak or edge, or start
// right at a wrap, and for block lengths that leave a remainder.
TEST(OscillatorLanes, EveryWidthGivesTheScalarBits) {
    struct Case {
        float mode, ring, colour, note, transpose;
        uint32_t startPhase;
    };
    const Case cases[] = {
        {1, 0, 64, 69, 64, 0},           {1, 0, 0, 30, 64, 0xFFFFFF00u},
        {1, 1, 127, 120, 127, 12345},    {1, 0, 1, 100, 100, 0x80000000u},
        {2, 0, 64, 69, 64, 0},           {2, 1, 20, 127, 127, 0xFFFFFFFFu},
        {2, 0, 127, 10, 0, 7},           {2, 0, 0, 90, 90, 0x7FFFFFFFu},
        {3, 0, 64, 69, 64, 0},           {3, 1, 64, 127, 127, 0xFFFFFFF0u},
        {3, 0, 64, 5, 0, 0x3FFFFFFFu},
        // Steps so wide that no run of eight stays on one piece, and a
        // rising part narrower than one run.
        {1, 0, 30, 127, 127, 0x40000000u}, {2, 0, 100, 100, 64, 0xFFFFF000u},
        {1, 0, 1, 90, 64, 0},
        // About 42 samples a cycle: runs of eight mostly stay on one piece,
        // runs of sixteen often not.
        {1, 0, 64, 96, 64, 0}, {2, 1, 90, 96, 64, 0x10000000u},
    };
    for (const Case& c : cases) {
        std::vector<float> renders[4];
        const int widths[4] = {1, 4, 8, 16};
        for (int w = 0; w < 4; ++w) {
            if (setVectorWidth(widths[w]) != widths[w]) continue;
            Oscillator osc = makeOscillator(c.mode, c.ring, c.colour, 100, c.note, c.transpose);
            osc.phase = c.startPhase;
            renders[w] = render(osc, 4000, 0.25f, 77);
        }
        setVectorWidth(16);
        for (int w = 1; w < 4; ++w) {
            if (renders[w].empty()) continue;
            EXPECT_EQ(0, std::memcmp(renders[0].data(), renders[w].data(),
                                     sizeof(float) * renders[0].size()))
                << "mode " << c.mode << " colour " << c.colour << " width " << widths[w];
        }
    }
}

// The FM mode's lanes give the scalar bits for any input, also where the
// angle needs the library's reduction (beyond 128 turns, infinite or NaN)
// in some lanes of a run and not in others.
TEST(OscillatorLanes, FmGivesTheScalarBitsForAnyInput) {
    const float inputs[] = {0.25f,   -3.0f, 250.0f,   -1.0e6f, std::numeric_limits<float>::quiet_NaN(),
                            1.0e-3f, 80.0f, -0.0f,    std::numeric_limits<float>::infinity(), -80.5f,
                            0.7f,    -0.7f, 101.25f};
    std::vector<float> renders[4];
    const int widths[4] = {1, 4, 8, 16};
    for (int w = 0; w < 4; ++w) {
        if (setVectorWidth(widths[w]) != widths[w]) continue;
        for (float ring : {0.0f, 1.0f}) {
            Oscillator osc = makeOscillator(5, ring, 64, 100, 57, 64, 70);
            std::vector<float> out(3001);
            for (size_t k = 0; k < out.size(); ++k)
                out[k] = inputs[k % std::size(inputs)] * (1.0f + static_cast<float>(k) * 1e-4f);
            for (size_t start = 0; start < out.size(); start += 77)
                oscRender(osc, out.data() + start, static_cast<int>(std::min<size_t>(77, out.size() - start)));
            renders[w].insert(renders[w].end(), out.begin(), out.end());
        }
    }
    setVectorWidth(16);
    for (int w = 1; w < 4; ++w) {
        if (renders[w].empty()) continue;
        EXPECT_EQ(0, std::memcmp(renders[0].data(), renders[w].data(), sizeof(float) * renders[0].size()))
            << "width " << widths[w];
    }
}

// A first oscillator (the row not cleared) writes the bits that adding or
// ring-modulating into a cleared row gives, in every mode, ring or not, at
// every lane width and in the samples a run leaves over: +0 where the
// product is -0 or the value -0.
TEST(OscillatorLanes, FirstOscillatorWritesWhatACleanedRowGets) {
    const float modes[] = {0, kModeTriangle, kModePulse, kModeSine, kModeNoise, kModeFm, 6};
    for (int width : {1, 4, 8, 16}) {
        if (setVectorWidth(width) != width) continue;
        for (float mode : modes) {
            for (float ring : {0.0f, 1.0f}) {
                for (float level : {0.0f, 90.0f}) {
                    Oscillator cleared = makeOscillator(mode, ring, 40, level, 57, 64, 70);
                    cleared.noiseSeed = 12345u;
                    Oscillator first = cleared;
                    std::vector<float> want(301, 0.0f);
                    std::vector<float> got(301, -7.5f);
                    for (int start = 0; start < 300; start += 77) {
                        const int n = std::min(77, 300 - start);
                        std::fill(want.begin() + start, want.begin() + start + n, 0.0f);
                        oscRender(cleared, want.data() + start, n);
                        oscRender(first, got.data() + start, n, true);
                    }
                    want[300] = -7.5f;
                    EXPECT_EQ(0, std::memcmp(want.data(), got.data(), sizeof(float) * want.size()))
                        << "width " << width << " mode " << mode << " ring " << ring << " level " << level;
                    EXPECT_EQ(cleared.phase, first.phase);
                }
            }
        }
    }
    setVectorWidth(16);
}

}  // namespace
