/*
 * Checks a stereo filter pair that renders interleaved left/right samples in place. Each sample
 * first loses its side's low-cut memory; the remainder then goes through the high cut, a one-pole
 * smoother, unless that is bypassed. Both memories carry over from frame to frame, so the tests
 * seed them, render a short block and inspect output and memories.
 */
#include "effects/master_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/garbage_record.h"

namespace {

TEST(MasterFilters, LowCutDecaysAConstantByOneMinusCoefPerFrame) {
    MasterFilters f{};
    f.masterLowCutCoef = 1.0f / 16.0f;
    f.masterHighCutCoef = 1.0f;
    std::vector<float> mix(2 * 64, 1.0f);
    // Output is taken before the memory moves: frame 0 gives 1, the memory becomes 1/16, and frame
    // 1 gives 15/16.
    f.render(mix.data(), 64);
    for (int i = 0; i < 64; ++i) {
        const double expected = std::pow(1.0 - 1.0 / 16.0, i);
        ASSERT_NEAR(mix[2 * i], expected, 1e-6) << i;
        ASSERT_EQ(mix[2 * i + 1], mix[2 * i]);
    }
    EXPECT_EQ(f.highCutLeft, 0.0f);
    EXPECT_EQ(f.highCutRight, 0.0f);
}

// Coefficient 1.0 bypasses the high cut and leaves its memories; anything
// else, even 0.999999, runs it.
TEST(MasterFilters, HighCutBypassOnlyAtExactlyOne) {
    const float lowCoef = 1.0f / 16384.0f;
    for (float highCoef : {1.0f, 0.999999f, 0.98443603515625f}) {
        MasterFilters f{};
        f.masterLowCutCoef = lowCoef;
        f.masterHighCutCoef = highCoef;
        f.highCutLeft = 0.5f;
        f.highCutRight = -0.5f;
        std::vector<float> mix = {0.25f, -0.75f, 0.5f, 0.125f};
        const std::vector<float> in = mix;
        f.render(mix.data(), 2);

        float s[2] = {0.0f, 0.0f};
        float t[2] = {0.5f, -0.5f};
        for (int i = 0; i < 4; ++i) {
            const int side = i & 1;
            // The expected values are compared exactly, so this model must keep its order of float
            // operations.
            const float h = in[i] - s[side];
            s[side] = s[side] + h * lowCoef;
            float y = h;
            if (highCoef != 1.0f) {
                t[side] = t[side] + (h - t[side]) * highCoef;
                y = t[side];
            }
            EXPECT_EQ(mix[i], y) << highCoef << " " << i;
        }
        EXPECT_EQ(f.highCutLeft, t[0]);
        EXPECT_EQ(f.highCutRight, t[1]);
        if (highCoef == 1.0f) {
            EXPECT_EQ(f.highCutLeft, 0.5f);
            EXPECT_EQ(f.highCutRight, -0.5f);
        }
    }
}

TEST(MasterFilters, HighCutZeroSilences) {
    MasterFilters f{};
    // The high-cut coefficient stays 0, so its memory never leaves 0 and that memory is the
    // output.
    f.masterLowCutCoef = 1.0f / 16384.0f;
    std::vector<float> mix = {1.0f, -1.0f, 0.5f, 0.5f};
    f.render(mix.data(), 2);
    for (float s : mix) EXPECT_EQ(s, 0.0f);
}

// A memory that has decayed below 2^-100 settles on 0 at the block's end;
// one just above stays.
TEST(MasterFilters, TinyMemoriesSettleOnZero) {
    MasterFilters f{};
    f.init();
    // Coefficient 0 holds the low-cut memories still, so only the settling can change them.
    f.masterLowCutCoef = 0.0f;
    f.masterHighCutCoef = 0.5f;
    f.lowCutLeft = 0x1.fp-101f;
    f.lowCutRight = -0x1p-100f;
    f.highCutLeft = 0x1p-140f;
    f.highCutRight = 0x1p-99f;
    std::vector<float> mix = {0.0f, 0.0f};
    f.render(mix.data(), 1);
    EXPECT_EQ(f.lowCutLeft, 0.0f);
    // Exactly 2^-100 in magnitude is not below the limit and survives.
    EXPECT_EQ(f.lowCutRight, -0x1p-100f);
    EXPECT_EQ(f.highCutLeft, 0.0f);
    // The input here is 2^-100, so the memory moves halfway from 2^-99 to 1.5 * 2^-100.
    EXPECT_NE(f.highCutRight, 0.0f);
}

TEST(MasterFilters, SetParametersSquaresTheScaledValues) {
    MasterFilters f{};
    f.init();
    const float values[2] = {0.0f, 110.0f};
    f.setParameters(values);
    // ((0 + 1) / 128)^2 = 1/16384; below, ((110 + 1) / 128)^2 = 12321/16384.
    EXPECT_EQ(f.masterLowCutCoef, 0.00006103515625f);
    EXPECT_EQ(f.masterHighCutCoef, 0.75201416015625f);
}

// init sets the whole record: the engine no longer zeroes it first.
TEST(MasterFilters, InitIgnoresEarlierBytes) {
    garbage::expectInitIgnoresEarlierBytes<MasterFilters>([](MasterFilters& f) {
        f.init();
        // 90 gives a high-cut coefficient of about 0.505, not 1, so leftovers in either filter's
        // memories would reach the output.
        const float p[2] = {10.0f, 90.0f};
        f.setParameters(p);
        std::vector<float> mix = garbage::testSignal(512);
        f.render(mix.data(), 256);
        return mix;
    });
}

}  // namespace
