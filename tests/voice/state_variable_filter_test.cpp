#include "voice/state_variable_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/garbage_record.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

const RateConstants kRates{};

StateVariableFilter makeFilter(float mode, float cutoff, float resonance) {
    StateVariableFilter filter{};
    svfReset(filter);
    const float p[3] = {mode, cutoff, resonance};
    svfSetup(filter, p, kRates);
    return filter;
}

// The corner frequency of the doubled-rate integrators for coefficient f.
double cornerHz(float f) {
    return (2.0 * kRate / kPi) * std::asin(static_cast<double>(f) / 2.0);
}

// Steady-state peak gain for a sine of the given frequency: long enough for
// the slowest corner used here to settle, then the peak of the last 8192
// samples.
double sineGain(float mode, float cutoff, float resonance, double hz) {
    StateVariableFilter filter = makeFilter(mode, cutoff, resonance);
    constexpr int kSettle = 32768;
    constexpr int kMeasure = 8192;
    std::vector<float> buf(kSettle + kMeasure);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<float>(std::sin(2.0 * kPi * hz * static_cast<double>(i) / kRate));
    svfRender(filter, buf.data(), buf.data(), static_cast<int>(buf.size()));
    double peak = 0.0;
    for (int i = kSettle; i < kSettle + kMeasure; ++i) peak = std::fmax(peak, std::fabs(buf[i]));
    return peak;
}

float settleOnConstant(float mode, float cutoff, float resonance, float level, int n) {
    StateVariableFilter filter = makeFilter(mode, cutoff, resonance);
    std::vector<float> buf(n, level);
    svfRender(filter, buf.data(), buf.data(), n);
    return buf.back();
}

TEST(StateVariableFilterSetup, ConvertsTheThreeParameters) {
    const StateVariableFilter a = makeFilter(2.5f, 0.0f, 0.0f);
    EXPECT_EQ(a.mode, 2);  // ties to even
    EXPECT_EQ(a.freqCoef, 0.0009765625f);
    EXPECT_EQ(a.damping, 1.0f);

    const StateVariableFilter b = makeFilter(3.5f, 64.0f, 127.0f);
    EXPECT_EQ(b.mode, 4);
    EXPECT_EQ(b.freqCoef, 0.03125f);
    EXPECT_EQ(b.damping, 1.0f / 128.0f);

    const StateVariableFilter c = makeFilter(1.0f, 128.0f, 128.0f);
    EXPECT_EQ(c.freqCoef, 1.0f);
    EXPECT_EQ(c.damping, 0.0f);

    EXPECT_NEAR(makeFilter(1.0f, 127.0f, 0.0f).freqCoef, 0.94729f, 1e-5f);
}

TEST(StateVariableFilterSetup, ScalesTheCoefficientByTheRate) {
    StateVariableFilter filter{};
    svfReset(filter);
    RateConstants rates{};
    rates.rateScale = 0.5f;  // 88.2 kHz
    const float p[3] = {1.0f, 64.0f, 0.0f};
    svfSetup(filter, p, rates);
    EXPECT_EQ(filter.freqCoef, 0.015625f);
}

TEST(StateVariableFilterSetup, LeavesStatesAndStrideAlone) {
    StateVariableFilter filter{};
    filter.low = 0.25f;
    filter.band = -0.75f;
    filter.step = 2;
    const float p[3] = {1.0f, 100.0f, 50.0f};
    svfSetup(filter, p, kRates);
    EXPECT_EQ(filter.low, 0.25f);
    EXPECT_EQ(filter.band, -0.75f);
    EXPECT_EQ(filter.step, 2);
}

TEST(StateVariableFilterRender, UnitStepThroughWideLowPassSettlesAtOne) {
    EXPECT_NEAR(settleOnConstant(1.0f, 127.0f, 0.0f, 1.0f, 200), 1.0f, 1e-6f);
}

struct DcCase {
    float mode;
    float expectedGain;
};

class StateVariableFilterDc : public ::testing::TestWithParam<DcCase> {};

// Low, notch and peak pass a constant; band and high reject it. Cutoff 64 has
// a time constant of a few dozen samples, so 8192 samples settle far below
// the tolerance.
TEST_P(StateVariableFilterDc, ConstantInputConverges) {
    const DcCase c = GetParam();
    for (float resonance : {0.0f, 64.0f, 120.0f}) {
        const float out = settleOnConstant(c.mode, 64.0f, resonance, 0.5f, 8192);
        EXPECT_NEAR(out, 0.5f * c.expectedGain, 1e-5f) << "resonance " << resonance;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, StateVariableFilterDc,
                         ::testing::Values(DcCase{1.0f, 1.0f}, DcCase{2.0f, 0.0f}, DcCase{3.0f, 0.0f},
                                           DcCase{4.0f, 1.0f}, DcCase{5.0f, 1.0f}));

TEST(StateVariableFilterRender, BandPassOfSilenceStaysZero) {
    StateVariableFilter filter = makeFilter(2.0f, 127.0f, 127.0f);
    std::vector<float> buf(1024, 0.0f);
    svfRender(filter, buf.data(), buf.data(), 1024);
    for (float v : buf) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(filter.low, 0.0f);
    EXPECT_EQ(filter.band, 0.0f);
}

// Values whose bits a careless copy would change.
std::vector<float> awkwardSamples() {
    return {0.5f,
            -0.0f,
            std::numeric_limits<float>::denorm_min(),
            -std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::quiet_NaN(),
            1e30f,
            -3.0f};
}

TEST(StateVariableFilterRender, BypassModesCopyBitsAndFreezeStates) {
    for (float mode : {0.0f, 6.0f, 7.0f, 8.0f, 14.0f}) {
        StateVariableFilter filter = makeFilter(mode, 90.0f, 100.0f);
        filter.low = 0.125f;
        filter.band = -0.375f;
        const std::vector<float> in = awkwardSamples();
        std::vector<float> out(in.size(), 7.0f);
        svfRender(filter, in.data(), out.data(), static_cast<int>(in.size()));
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(floatBits(out[i]), floatBits(in[i])) << "mode " << mode << " sample " << i;
        EXPECT_EQ(filter.low, 0.125f);
        EXPECT_EQ(filter.band, -0.375f);

        std::vector<float> inPlace = in;
        svfRender(filter, inPlace.data(), inPlace.data(), static_cast<int>(in.size()));
        for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(floatBits(inPlace[i]), floatBits(in[i]));
    }
}

// Only the low 3 bits of the mode select the output: 9 is low-pass, 13 peak.
TEST(StateVariableFilterRender, ModeIsMaskedToThreeBits) {
    for (float mode : {9.0f, 13.0f}) {
        StateVariableFilter masked = makeFilter(mode, 80.0f, 90.0f);
        StateVariableFilter plain = makeFilter(mode - 8.0f, 80.0f, 90.0f);
        std::vector<float> a(256), b(256);
        for (int i = 0; i < 256; ++i) a[i] = b[i] = (i % 37) < 18 ? 0.5f : -0.5f;
        svfRender(masked, a.data(), a.data(), 256);
        svfRender(plain, b.data(), b.data(), 256);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(a[i], b[i]) << "mode " << mode << " sample " << i;
    }
}

// The states carry across calls: two half blocks equal one whole block.
TEST(StateVariableFilterRender, StatesCarryAcrossCalls) {
    StateVariableFilter whole = makeFilter(5.0f, 70.0f, 110.0f);
    StateVariableFilter halves = whole;
    std::vector<float> a(256), b(256);
    for (int i = 0; i < 256; ++i) a[i] = b[i] = static_cast<float>((i * 7919) % 200) / 100.0f - 1.0f;
    svfRender(whole, a.data(), a.data(), 256);
    svfRender(halves, b.data(), b.data(), 128);
    svfRender(halves, b.data() + 128, b.data() + 128, 128);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(a[i], b[i]) << i;
    EXPECT_EQ(whole.low, halves.low);
    EXPECT_EQ(whole.band, halves.band);
}

// With a stride of 2 the filter walks one side of an interleaved buffer and
// never touches the other.
TEST(StateVariableFilterRender, StrideTwoWalksOneSide) {
    StateVariableFilter mono = makeFilter(3.0f, 60.0f, 40.0f);
    StateVariableFilter side = mono;
    side.step = 2;
    constexpr int n = 100;
    std::vector<float> monoBuf(n), in(2 * n), out(2 * n, 9.0f);
    for (int i = 0; i < n; ++i) {
        monoBuf[i] = in[2 * i] = static_cast<float>(i % 10) * 0.1f;
        in[2 * i + 1] = 5.0f;
    }
    svfRender(mono, monoBuf.data(), monoBuf.data(), n);
    svfRender(side, in.data(), out.data(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(out[2 * i], monoBuf[i]) << i;
        ASSERT_EQ(out[2 * i + 1], 9.0f) << i;
    }
}

TEST(StateVariableFilterRender, ResetClearsStatesAndSetsMonoStride) {
    StateVariableFilter filter{};
    filter.mode = 3;
    filter.freqCoef = 0.5f;
    filter.damping = 0.25f;
    filter.low = 1.0f;
    filter.band = 2.0f;
    filter.step = 2;
    svfReset(filter);
    EXPECT_EQ(filter.low, 0.0f);
    EXPECT_EQ(filter.band, 0.0f);
    EXPECT_EQ(filter.step, 1);
    EXPECT_EQ(filter.mode, 3);
    EXPECT_EQ(filter.freqCoef, 0.5f);
    EXPECT_EQ(filter.damping, 0.25f);
}

// Cutoff 64: f = 1/32, corner about 439 Hz. A second-order low-pass passes a
// tone a decade below with unit gain and leaves about 1/100 of one a decade
// above; the high-pass is the mirror image.
TEST(StateVariableFilterResponse, LowAndHighPassAroundTheCorner) {
    const double corner = cornerHz(0.03125f);
    EXPECT_NEAR(corner, 439.0, 0.5);
    EXPECT_NEAR(sineGain(1.0f, 64.0f, 0.0f, corner / 10.0), 1.0, 0.01);
    EXPECT_NEAR(sineGain(1.0f, 64.0f, 0.0f, corner * 10.0), 0.01, 0.003);
    EXPECT_NEAR(sineGain(3.0f, 64.0f, 0.0f, corner * 10.0), 1.0, 0.01);
    EXPECT_NEAR(sineGain(3.0f, 64.0f, 0.0f, corner / 10.0), 0.01, 0.003);
}

// The band-pass peaks at the corner with gain 1/q. The notch cuts it by
// more than 26 dB (the held input moves its zero slightly off the corner)
// and passes tones two octaves away.
TEST(StateVariableFilterResponse, BandPeaksAndNotchVanishesAtTheCorner) {
    for (float resonance : {64.0f, 96.0f}) {
        const double q = 1.0 - resonance / 128.0;
        const double corner = cornerHz(makeFilter(2.0f, 80.0f, resonance).freqCoef);
        const double atCorner = sineGain(2.0f, 80.0f, resonance, corner);
        EXPECT_NEAR(atCorner, 1.0 / q, 0.02 / q) << "resonance " << resonance;
        EXPECT_LT(sineGain(2.0f, 80.0f, resonance, corner * 0.8), atCorner);
        EXPECT_LT(sineGain(2.0f, 80.0f, resonance, corner * 1.25), atCorner);
        EXPECT_LT(sineGain(4.0f, 80.0f, resonance, corner), 0.05);
        EXPECT_NEAR(sineGain(4.0f, 80.0f, resonance, corner / 4.0), 1.0, 0.1);
        EXPECT_NEAR(sineGain(4.0f, 80.0f, resonance, corner * 4.0), 1.0, 0.1);
    }
}

TEST(StateVariableFilterResponse, PeakRisesWithResonanceAtTheCorner) {
    const double corner = cornerHz(makeFilter(5.0f, 80.0f, 0.0f).freqCoef);
    const double mild = sineGain(5.0f, 80.0f, 64.0f, corner);
    const double strong = sineGain(5.0f, 80.0f, 110.0f, corner);
    EXPECT_GT(mild, 1.5);
    EXPECT_GT(strong, 2.0 * mild);
}

// Reset and set-up give the same output whatever the record held before.
TEST(StateVariableFilter, ResetAndSetupIgnoreEarlierBytes) {
    for (float mode : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
        garbage::expectInitIgnoresEarlierBytes<StateVariableFilter>([&](StateVariableFilter& f) {
            svfReset(f);
            const float p[3] = {mode, 70.0f, 90.0f};
            svfSetup(f, p, kRates);
            const std::vector<float> in = garbage::testSignal(256);
            std::vector<float> out(256);
            svfRender(f, in.data(), out.data(), 256);
            return out;
        });
    }
}

// The stereo pair gives each side the values of its own filter walking that
// side at stride 2, for every mode pair (equal, as the distortion sets them,
// and different), in place and into another block.
TEST(StateVariableFilterRender, StereoPairGivesEachSideItsOwnRun) {
    constexpr int kFrames = 300;
    std::vector<float> input(2 * kFrames);
    for (int i = 0; i < 2 * kFrames; ++i) input[i] = std::sin(0.05f * i) + (i % 2 ? 0.3f : -0.2f);
    for (float leftMode = 0.0f; leftMode < 8.0f; leftMode += 1.0f) {
        for (float rightMode : {leftMode, 7.0f - leftMode}) {
            for (bool inPlace : {false, true}) {
                StateVariableFilter l1 = makeFilter(leftMode, 90.0f, 100.0f);
                StateVariableFilter r1 = makeFilter(rightMode, 70.0f, 20.0f);
                StateVariableFilter l2 = l1, r2 = r1;
                l1.step = r1.step = 2;
                std::vector<float> alone = input;
                svfRender(l1, alone.data(), alone.data(), kFrames);
                svfRender(r1, alone.data() + 1, alone.data() + 1, kFrames);
                std::vector<float> pair = input;
                std::vector<float> into(2 * kFrames, 5.0f);
                float* out = inPlace ? pair.data() : into.data();
                svfRenderStereo(l2, r2, pair.data(), out, kFrames);
                EXPECT_EQ(std::vector<float>(out, out + 2 * kFrames), alone)
                    << "modes " << leftMode << ", " << rightMode << (inPlace ? " in place" : "");
                EXPECT_EQ(0, std::memcmp(&l1, &l2, sizeof l1));
                EXPECT_EQ(0, std::memcmp(&r1, &r2, sizeof r1));
            }
        }
    }
}

}  // namespace
