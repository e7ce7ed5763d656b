#include "voice/distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/support/garbage_record.h"
#include "dsp/vector_width.h"

namespace {

const RateConstants kRates{};
constexpr float kLsb = 1.0f / 32768.0f;

Distortion makeUnit(float mode, float drive, float a, float b) {
    Distortion unit{};
    distortionReset(unit);
    const float p[4] = {mode, drive, a, b};
    distortionSetup(unit, p, kRates);
    return unit;
}

std::vector<float> renderMono(Distortion& unit, std::vector<float> buf) {
    distortionRenderMono(unit, buf.data(), buf.data(), static_cast<int>(buf.size()));
    return buf;
}

// Values whose bits a careless copy would change.
std::vector<float> awkwardSamples() {
    return {0.5f,
            -0.0f,
            std::numeric_limits<float>::denorm_min(),
            -std::numeric_limits<float>::infinity(),
            bitsToFloat(0x7FC01234u),  // NaN with a payload
            1e30f,
            -3.0f,
            0.1f};
}

TEST(DistortionSetup, DriveDoublesEverySixteenSteps) {
    const struct {
        float d;
        float drive;
    } cases[] = {{0.0f, 0.25f}, {16.0f, 0.5f}, {32.0f, 1.0f}, {64.0f, 4.0f}, {96.0f, 16.0f}};
    for (const auto& c : cases) EXPECT_EQ(makeUnit(0.0f, c.d, 0.0f, 0.0f).drive, c.drive) << c.d;
    EXPECT_NEAR(makeUnit(0.0f, 127.0f, 0.0f, 0.0f).drive, 61.29f, 0.01f);
}

TEST(DistortionSetup, CrushAndReductionCoefficients) {
    const Distortion fine = makeUnit(3.0f, 32.0f, 0.0f, 64.0f);
    EXPECT_EQ(fine.crushStep, 1);
    EXPECT_EQ(fine.crushScale, 32768.0f);
    EXPECT_EQ(fine.crushMask, 0x8000u);

    const Distortion coarse = makeUnit(3.0f, 64.0f, 127.0f, 127.0f);
    EXPECT_EQ(coarse.crushStep, 32513);
    EXPECT_EQ(coarse.crushScale, (32768.0f / 32513.0f) * 4.0f);
    EXPECT_EQ(coarse.crushMask, 127u << 9);

    // Phase words per frame: 2^32 / increment frames between refreshes.
    const struct {
        float a;
        uint32_t increment;
    } reductions[] = {{0.0f, 1u << 22}, {64.0f, 1u << 27}, {128.0f, 0u}};
    for (const auto& r : reductions) EXPECT_EQ(makeUnit(4.0f, 0.0f, r.a, 0.0f).holdIncrement, r.increment) << r.a;
    EXPECT_NEAR(4294967296.0 / makeUnit(4.0f, 0.0f, 127.0f, 0.0f).holdIncrement, 1.056, 0.001);
}

TEST(DistortionSetup, FieldsOfOtherModesKeepTheirValues) {
    Distortion unit = makeUnit(3.0f, 32.0f, 10.0f, 5.0f);
    const int32_t crushStep = unit.crushStep;
    const uint32_t crushMask = unit.crushMask;
    const float p[4] = {1.0f, 64.0f, 64.0f, 80.0f};
    distortionSetup(unit, p, kRates);
    EXPECT_EQ(unit.crushStep, crushStep);
    EXPECT_EQ(unit.crushMask, crushMask);
    EXPECT_EQ(unit.bias, 1.0f);  // drive 4 times (80 - 64)/64
}

TEST(DistortionSetup, FilterModesSetUpBothSides) {
    const Distortion unit = makeUnit(7.0f, 0.0f, 64.0f, 96.0f);
    for (const StateVariableFilter& f : {unit.filterLeft, unit.filterRight}) {
        EXPECT_EQ(f.mode, 3);
        EXPECT_EQ(f.freqCoef, 0.03125f);
        EXPECT_EQ(f.damping, 0.25f);
    }
}

TEST(DistortionReset, ClearsReducerAndFilters) {
    Distortion unit = makeUnit(4.0f, 0.0f, 64.0f, 0.0f);
    unit.holdPhase = 123;
    unit.heldLeft = 1.0f;
    unit.heldRight = 2.0f;
    unit.filterLeft.low = 3.0f;
    unit.filterRight.band = 4.0f;
    unit.filterLeft.step = 2;
    unit.filterRight.step = 2;
    distortionReset(unit);
    EXPECT_EQ(unit.holdPhase, 0u);
    EXPECT_EQ(unit.heldLeft, 0.0f);
    EXPECT_EQ(unit.heldRight, 0.0f);
    EXPECT_EQ(unit.filterLeft.low, 0.0f);
    EXPECT_EQ(unit.filterRight.band, 0.0f);
    EXPECT_EQ(unit.filterLeft.step, 1);
    EXPECT_EQ(unit.filterRight.step, 1);
    EXPECT_EQ(unit.holdIncrement, 1u << 27);  // not the reset's business
}

// Mode 0 and every value outside the ten modes pass the signal untouched,
// in mono and stereo, in place and out of place.
TEST(DistortionRender, OffAndUnknownModesLeaveTheSignalBitIdentical) {
    const std::vector<float> in = awkwardSamples();
    const int frames = static_cast<int>(in.size()) / 2;
    for (float mode : {0.0f, 10.0f, 15.0f, 16.0f, 19.0f, 128.0f, -1.0f}) {
        Distortion unit = makeUnit(mode, 127.0f, 127.0f, 127.0f);
        std::vector<float> inPlace = in;
        distortionRenderMono(unit, inPlace.data(), inPlace.data(), static_cast<int>(in.size()));
        std::vector<float> outMono(in.size(), 7.0f);
        distortionRenderMono(unit, in.data(), outMono.data(), static_cast<int>(in.size()));
        std::vector<float> outStereo(in.size(), 7.0f);
        distortionRenderStereo(unit, in.data(), outStereo.data(), frames);
        distortionRenderStereo(unit, inPlace.data(), inPlace.data(), frames);
        for (size_t i = 0; i < in.size(); ++i) {
            EXPECT_EQ(floatBits(inPlace[i]), floatBits(in[i])) << "mode " << mode << " value " << i;
            EXPECT_EQ(floatBits(outMono[i]), floatBits(in[i])) << "mode " << mode << " value " << i;
            EXPECT_EQ(floatBits(outStereo[i]), floatBits(in[i])) << "mode " << mode << " value " << i;
        }
    }
}

// A mode a song cannot mean (10..15 and anything else outside 0..9) sets up
// nothing but the drive; in particular 16 and 21 are not taken for 0 and 5.
TEST(DistortionSetup, UnknownModesSetUpNothingButTheDrive) {
    for (float mode : {10.0f, 16.0f, 21.0f, 128.0f}) {
        Distortion unit{};
        distortionReset(unit);
        const float p[4] = {mode, 64.0f, 100.0f, 100.0f};
        distortionSetup(unit, p, kRates);
        EXPECT_EQ(unit.drive, 4.0f);
        EXPECT_EQ(unit.gain, 0.0f);
        EXPECT_EQ(unit.bias, 0.0f);
        EXPECT_EQ(unit.crushStep, 0);
        EXPECT_EQ(unit.holdIncrement, 0u);
        EXPECT_EQ(unit.filterLeft.freqCoef, 0.0f);
        EXPECT_EQ(unit.filterRight.freqCoef, 0.0f);
    }
}

TEST(DistortionRender, ClipLimitsToUnitRangeScaledByLevel) {
    Distortion unit = makeUnit(2.0f, 32.0f, 64.0f, 64.0f);
    const std::vector<float> out = renderMono(unit, {-3.0f, -1.0f, -0.5f, 0.0f, 0.25f, 1.0f, 2.0f});
    const std::vector<float> expected = {-0.5f, -0.5f, -0.25f, 0.0f, 0.125f, 0.5f, 0.5f};
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

// Drive 2 with bias B = 96 (+0.5 before the drive, so +1 after it): the
// clipper window moves from [-1, 1] to [-1, 0] on the input.
TEST(DistortionRender, ClipBiasShiftsTheWindow) {
    Distortion unit = makeUnit(2.0f, 48.0f, 128.0f, 96.0f);
    const std::vector<float> out = renderMono(unit, {-2.0f, -1.0f, -0.5f, -0.25f, 0.0f, 0.5f});
    const std::vector<float> expected = {-1.0f, -1.0f, 0.0f, 0.5f, 1.0f, 1.0f};
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

// The tolerances cover the rational arctangent's error of about 2e-5 rad.
TEST(DistortionRender, OverdriveLevels) {
    Distortion driven = makeUnit(1.0f, 64.0f, 64.0f, 64.0f);
    EXPECT_NEAR(renderMono(driven, {0.25f})[0], 0.2962f, 1e-4f);
    EXPECT_NEAR(renderMono(driven, {-0.25f})[0], -0.2962f, 1e-4f);

    // Unit drive: full scale comes out at A/128, huge inputs near (pi/2) gain.
    Distortion plain = makeUnit(1.0f, 32.0f, 96.0f, 64.0f);
    const std::vector<float> out = renderMono(plain, {1.0f, -1.0f, 1e6f, 0.0f});
    EXPECT_NEAR(out[0], 0.75f, 3e-5f);
    EXPECT_NEAR(out[1], -0.75f, 3e-5f);
    EXPECT_NEAR(out[2], 0.75f * 2.0f, 3e-5f);  // (pi/2) / atan(1) = 2
    EXPECT_EQ(out[3], 0.0f);
}

TEST(DistortionRender, OverdriveBiasOffsetsTheCurve) {
    // Drive 1, B = 96: bias 0.5, so silence gives atan(0.5) times the gain.
    Distortion unit = makeUnit(1.0f, 32.0f, 128.0f, 96.0f);
    const float gain = 1.0f / 0.78539816f;
    EXPECT_NEAR(renderMono(unit, {0.0f})[0], 0.4636476f * gain, 1e-4f);
    EXPECT_NEAR(renderMono(unit, {-0.5f})[0], 0.0f, 1e-6f);
}

// Coarseness 0 at unit drive and no mask is 16-bit quantisation, ties to
// even, limited to +-32767 steps.
TEST(DistortionRender, CrushAtFinestIsSixteenBitQuantisation) {
    Distortion unit = makeUnit(3.0f, 32.0f, 0.0f, 0.0f);
    const struct {
        float in;
        float out;
    } cases[] = {
        {0.5f, 0.5f},
        {0.5f * kLsb, 0.0f},           // 0.5 step rounds to even 0
        {1.5f * kLsb, 2.0f * kLsb},    // 1.5 rounds to even 2
        {-2.5f * kLsb, -2.0f * kLsb},  // -2.5 rounds to even -2
        {0.1f, 3277.0f * kLsb},
        {1.0f, 32767.0f * kLsb},
        {-1.0f, -32767.0f * kLsb},
        {-5.0f, -32767.0f * kLsb},
    };
    for (const auto& c : cases) EXPECT_EQ(renderMono(unit, {c.in})[0], c.out) << c.in;
}

// At coarseness 127 the step is 32513 units: only 0, +-32513 and the limits.
TEST(DistortionRender, CrushAtCoarsestHasFiveLevels) {
    Distortion unit = makeUnit(3.0f, 32.0f, 127.0f, 0.0f);
    const struct {
        float in;
        float out;
    } cases[] = {
        {0.4f, 0.0f},
        {0.6f, 32513.0f * kLsb},
        {-1.0f, -32513.0f * kLsb},
        {1.6f, 32767.0f * kLsb},
        {-1.6f, -32767.0f * kLsb},
    };
    for (const auto& c : cases) EXPECT_EQ(renderMono(unit, {c.in})[0], c.out) << c.in;
}

// The mask works on the two's-complement pattern: bit 15 set on 0 gives
// +32768, on -1 (all ones) it clears to -32769, on the limit 0x7FFF it
// gives 0xFFFF.
TEST(DistortionRender, CrushMaskFlipsBitsOfTheQuantisedValue) {
    Distortion unit = makeUnit(3.0f, 32.0f, 0.0f, 64.0f);
    const std::vector<float> out = renderMono(unit, {0.0f, 0.0f, -kLsb, 1.0f});
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], -32769.0f * kLsb);
    EXPECT_EQ(out[3], 65535.0f * kLsb);
}

// A = 128 makes the step 32769: 65535 * 32769 overflows 32 bits and wraps
// negative, so the clamp gives the lower limit.
TEST(DistortionRender, CrushProductWrapsModuloTwoToThe32) {
    Distortion unit = makeUnit(3.0f, 32.0f, 128.0f, 0.0f);
    ASSERT_EQ(unit.crushStep, 32769);
    EXPECT_EQ(renderMono(unit, {65537.0f})[0], -32767.0f * kLsb);
}

// Inputs beyond the 32-bit range convert to INT32_MIN, the processor's
// integer-indefinite value; times step 1 and clamped that is the lower limit
// whatever the sign or size of the input.
TEST(DistortionRender, CrushOfOutOfRangeValuesGivesTheLowerLimit) {
    Distortion unit = makeUnit(3.0f, 32.0f, 0.0f, 0.0f);
    for (float in : {131072.5f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(renderMono(unit, {in})[0], -32767.0f * kLsb) << in;
}

std::vector<float> ramp(int n, float offset) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(i) + offset;
    return v;
}

// A = 64: the phase wraps at the 32nd step, so frame 31 is the first to take
// the input, and the value then holds for 32 frames.
TEST(DistortionRender, ReductionHoldsRunsOfThirtyTwoFrames) {
    Distortion unit = makeUnit(4.0f, 0.0f, 64.0f, 0.0f);
    const std::vector<float> out = renderMono(unit, ramp(200, 1.0f));
    for (int i = 0; i < 200; ++i) {
        const int refreshed = (i + 1) / 32 * 32 - 1;
        const float expected = refreshed < 0 ? 0.0f : static_cast<float>(refreshed) + 1.0f;
        ASSERT_EQ(out[i], expected) << i;
    }
}

TEST(DistortionRender, ReductionCarriesAcrossCallsAndCopiesBits) {
    Distortion whole = makeUnit(4.0f, 0.0f, 64.0f, 0.0f);
    Distortion parts = whole;
    std::vector<float> in = ramp(96, 0.0f);
    in[31] = bitsToFloat(0x7FC01234u);
    in[63] = -0.0f;
    const std::vector<float> a = renderMono(whole, in);
    std::vector<float> b = in;
    distortionRenderMono(parts, b.data(), b.data(), 20);
    distortionRenderMono(parts, b.data() + 20, b.data() + 20, 76);
    for (int i = 0; i < 96; ++i) ASSERT_EQ(floatBits(a[i]), floatBits(b[i])) << i;
    EXPECT_EQ(floatBits(a[40]), 0x7FC01234u);
    EXPECT_EQ(floatBits(a[70]), 0x80000000u);
    EXPECT_EQ(whole.holdPhase, parts.holdPhase);
}

TEST(DistortionRender, ReductionAtFullRateNeverRefreshes) {
    Distortion unit = makeUnit(4.0f, 0.0f, 128.0f, 0.0f);
    unit.heldLeft = 0.75f;
    for (float v : renderMono(unit, ramp(2000, 1.0f))) ASSERT_EQ(v, 0.75f);
}

TEST(DistortionRender, StereoReductionRefreshesBothSidesTogether) {
    Distortion unit = makeUnit(4.0f, 0.0f, 64.0f, 0.0f);
    constexpr int frames = 100;
    std::vector<float> buf(2 * frames);
    for (int i = 0; i < frames; ++i) {
        buf[2 * i] = static_cast<float>(i + 1);
        buf[2 * i + 1] = -static_cast<float>(i + 1);
    }
    distortionRenderStereo(unit, buf.data(), buf.data(), frames);
    for (int i = 0; i < frames; ++i) {
        const int refreshed = (i + 1) / 32 * 32 - 1;
        const float expected = refreshed < 0 ? 0.0f : static_cast<float>(refreshed + 1);
        ASSERT_EQ(buf[2 * i], expected) << i;
        ASSERT_EQ(buf[2 * i + 1], -expected) << i;
    }
    EXPECT_EQ(unit.holdPhase, static_cast<uint32_t>(frames) << 27);
}

// In stereo, modes 1..3 treat the interleaved values alike.
TEST(DistortionRender, StereoValueModesMatchMono) {
    std::vector<float> in(64);
    for (int i = 0; i < 64; ++i) in[i] = static_cast<float>(i - 32) * 0.07f;
    for (float mode : {1.0f, 2.0f, 3.0f}) {
        Distortion mono = makeUnit(mode, 50.0f, 90.0f, 70.0f);
        Distortion stereo = mono;
        const std::vector<float> expected = renderMono(mono, in);
        std::vector<float> out(64, 9.0f);
        distortionRenderStereo(stereo, in.data(), out.data(), 32);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], expected[i]) << "mode " << mode << " value " << i;
    }
}

std::vector<float> pulses(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = (i % 23) < 9 ? 0.8f : -0.3f;
    return v;
}

// Modes 5..9 are the filter's low, band, high, notch and peak outputs.
TEST(DistortionRender, FilterModesMatchTheFilter) {
    for (int m = 5; m <= 9; ++m) {
        Distortion unit = makeUnit(static_cast<float>(m), 0.0f, 70.0f, 100.0f);
        StateVariableFilter reference{};
        svfReset(reference);
        const float p[3] = {static_cast<float>(m - 4), 70.0f, 100.0f};
        svfSetup(reference, p, kRates);
        std::vector<float> expected = pulses(300);
        svfRender(reference, expected.data(), expected.data(), 300);
        const std::vector<float> out = renderMono(unit, pulses(300));
        for (int i = 0; i < 300; ++i) ASSERT_EQ(out[i], expected[i]) << "mode " << m << " sample " << i;
        EXPECT_EQ(unit.filterRight.low, 0.0f);  // mono uses the left filter only
    }
}

TEST(DistortionRender, StereoFilterKeepsTheSidesApart) {
    for (int m = 5; m <= 9; ++m) {
        Distortion unit = makeUnit(static_cast<float>(m), 0.0f, 90.0f, 110.0f);
        Distortion mono = unit;
        constexpr int frames = 300;
        const std::vector<float> left = pulses(frames);
        std::vector<float> buf(2 * frames, 0.0f);
        for (int i = 0; i < frames; ++i) buf[2 * i] = left[i];
        // Two calls: the stride must be 2 on each, and states carry over.
        distortionRenderStereo(unit, buf.data(), buf.data(), 128);
        unit.filterLeft.step = 1;
        unit.filterRight.step = 1;
        distortionRenderStereo(unit, buf.data() + 256, buf.data() + 256, frames - 128);
        const std::vector<float> expected = renderMono(mono, left);
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(buf[2 * i], expected[i]) << "mode " << m << " frame " << i;
            ASSERT_EQ(buf[2 * i + 1], 0.0f) << "mode " << m << " frame " << i;
        }
        EXPECT_EQ(unit.filterRight.low, 0.0f);
        EXPECT_EQ(unit.filterRight.band, 0.0f);
    }
}

// Reset and set-up give the same output in every mode, mono (a voice's unit)
// and stereo (a channel's), whatever the record held before.
TEST(Distortion, ResetAndSetupIgnoreEarlierBytes) {
    for (bool stereo : {false, true}) {
        for (int mode = 1; mode <= 9; ++mode) {
            garbage::expectInitIgnoresEarlierBytes<Distortion>([&](Distortion& unit) {
                distortionReset(unit);
                const float p[4] = {static_cast<float>(mode), 90.0f, 60.0f, 70.0f};
                distortionSetup(unit, p, kRates);
                const std::vector<float> in = garbage::testSignal(512);
                std::vector<float> out(512);
                if (stereo) {
                    distortionRenderStereo(unit, in.data(), out.data(), 256);
                } else {
                    distortionRenderMono(unit, in.data(), out.data(), 512);
                }
                return out;
            });
        }
    }
}

}  // namespace

namespace {

// Overdrive and clip run several values at a time; every lane width gives
// each value the scalar arithmetic, for every range of the arctangent
// (below 1, from 1 on, from 2^32 on, infinite) and at run remainders.
TEST(DistortionLanes, ValueModesGiveTheScalarBitsAtEveryWidth) {
    const float big = 1.0e10f;
    const float inf = std::numeric_limits<float>::infinity();
    const float inputs[] = {0.0f,   -0.0f,  1e-40f, -1e-30f, 0.3f,  -0.7f, 0.99999994f, 1.0f,
                            -1.0f,  1.5f,   -3.0f,  250.0f,  4.29e9f, -4.3e9f, big,  -big,
                            inf,    -inf,   0.125f, -0.5f,   2.0f,  17.0f, -0.0625f};
    std::vector<float> in;
    for (int k = 0; k < 3; ++k) in.insert(in.end(), std::begin(inputs), std::end(inputs));
    for (float mode : {1.0f, 2.0f}) {
        const Distortion unit = makeUnit(mode, 80.0f, 100.0f, 70.0f);
        std::vector<float> expected(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            const float v = in[i] * unit.drive + unit.bias;
            expected[i] = mode == 1.0f ? fastAtan(v) * unit.gain
                                       : (v < -1.0f ? -1.0f : (1.0f < v ? 1.0f : v)) * unit.gain;
        }
        for (int width : {1, 4, 8, 16}) {
            if (setVectorWidth(width) != width) continue;
            for (int n : {static_cast<int>(in.size()), 13}) {
                Distortion u = unit;
                std::vector<float> out(in.size(), 5.0f);
                distortionRenderMono(u, in.data(), out.data(), n);
                for (int i = 0; i < n; ++i) {
                    EXPECT_EQ(floatBits(out[i]), floatBits(expected[i]))
                        << "mode " << mode << " width " << width << " input " << in[i];
                }
                if (n < static_cast<int>(out.size())) {
                    EXPECT_EQ(out[n], 5.0f) << "written past n";
                }
            }
        }
        setVectorWidth(16);
    }
}

}  // namespace
