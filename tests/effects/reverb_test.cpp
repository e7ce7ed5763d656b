#include "effects/reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/garbage_record.h"
#include "dsp/vector_width.h"

namespace {

const RateConstants kRates{};  // 44100 Hz

// The song's global block; bytes 0..3 set the reverb.
constexpr float kGlobalBlock[22] = {114, 112, 22, 63, 100, 107, 76, 79, 40, 64, 78,
                                    0,   110, 2,  1,  1,   0,   35, 0,  108, 0, 22};

// time, damping, low cut, volume
// Light damping by default: the comb states then decay slowly enough between
// the echoes to stay clear of the underflow guard.
struct Settings {
    float time = 63.0f;
    float damping = 4.0f;
    float lowCut = 20.0f;
    float volume = 100.0f;
};

std::unique_ptr<Reverb> makeReverb(const Settings& s) {
    auto r = std::make_unique<Reverb>();
    r->init();
    const float p[4] = {s.time, s.damping, s.lowCut, s.volume};
    r->setParameters(p, kRates);
    return r;
}

// Renders a send signal through the reverb in blocks of 128 into a mix that
// starts at `base` on every sample.
template <typename Send>
std::vector<float> run(Reverb& r, int frames, Send send, float base = 0.0f, int first = 0) {
    std::vector<float> in(frames), mix(2 * frames, base);
    for (int i = 0; i < frames; ++i) in[i] = send(first + i);
    for (int at = 0; at < frames; at += 128) r.render(in.data() + at, mix.data() + 2 * at, std::min(128, frames - at));
    return mix;
}

auto impulse = [](int i) { return i == 0 ? 1.0f : 0.0f; };
auto silence = [](int) { return 0.0f; };

bool isSubnormal(float v) {
    return v != 0.0f && std::fabs(v) < 0x1p-126f;
}

// Every word of the network except the parameters.
bool networkIsClear(const Reverb& r) {
    for (int32_t i : r.index)
        if (i != 0) return false;
    for (float s : r.combState)
        if (s != 0.0f) return false;
    for (float s : r.highPassState)
        if (s != 0.0f) return false;
    for (float v : r.buffers)
        if (v != 0.0f) return false;
    return true;
}

TEST(Reverb, GlobalBlockGivesItsFigures) {
    auto r = std::make_unique<Reverb>();
    r->init();
    r->setParameters(kGlobalBlock, kRates);
    // Exponent (64/115)^2 = 0.30971643 on the base gains.
    const float expected[6] = {0.9894656f, 0.9868582f, 0.9854516f, 0.9845385f, 0.9982187f, 0.9993940f};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(r->combGain[k], expected[k], 2e-7) << k;
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(r->allpassGain[j], expected[4 + j], 2e-7) << j;
    EXPECT_EQ(r->dampCoef, 0.875f);
    EXPECT_EQ(r->highPassCoef, 14641.0f / 16777216.0f);  // (22/128)^4, exact
    EXPECT_NEAR(r->highPassCoef, 0.00087267f, 1e-8);
    EXPECT_EQ(r->inputGain, 0.4921875f);
}

TEST(Reverb, TimeSixtyThreeGivesTheBaseGains) {
    auto r = makeReverb({.time = 63.0f});
    const uint32_t bits[6] = {0x3F7764FB, 0x3F754BB4, 0x3F742B2F, 0x3F73705B, 0x3F7E87D4, 0x3F7F7FDC};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(r->combGain[k], bitsToFloat(bits[k]), 6e-8) << k;
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(r->allpassGain[j], bitsToFloat(bits[4 + j]), 6e-8) << j;
}

TEST(Reverb, RateScaleEntersTheCoefficients) {
    RateConstants half = kRates;
    half.rateScale = 2.0f;  // 22050 Hz
    auto r = std::make_unique<Reverb>();
    r->init();
    const float p[4] = {63, 64, 64, 32};
    r->setParameters(p, half);
    EXPECT_NEAR(r->combGain[0], 0.96638459 * 0.96638459, 1e-6);  // exponent 2
    EXPECT_EQ(r->dampCoef, 1.0f);
    EXPECT_EQ(r->highPassCoef, 0.125f);
    EXPECT_EQ(r->inputGain, 0.25f);
}

// The four combs' direct paths cancel exactly, so the first sound of each
// side is the first echo of its shortest comb: frame 1309 left, 1327 right.
TEST(Reverb, ImpulseIsSilentUntilTheShortestCombReturns) {
    for (const Settings& s : {Settings{}, Settings{.damping = 6.0f, .lowCut = 0.0f},
                              Settings{.time = 114.0f, .damping = 1.0f, .lowCut = 22.0f, .volume = 127.0f}}) {
        auto r = makeReverb(s);
        const std::vector<float> mix = run(*r, 1500, impulse, 0.25f);
        for (int i = 0; i < 1309; ++i) ASSERT_EQ(mix[2 * i], 0.25f) << i;
        for (int i = 0; i < 1327; ++i) ASSERT_EQ(mix[2 * i + 1], 0.25f) << i;
        EXPECT_NE(mix[2 * 1309], 0.25f);
        EXPECT_NE(mix[2 * 1327 + 1], 0.25f);
    }
}

// Start of each line in the buffer array, in index order.
constexpr int kLeftAllpass1 = 1309 + 1635 + 1811 + 1926;
constexpr int kLeftAllpass2 = kLeftAllpass1 + 220;
constexpr int kRightComb1 = kLeftAllpass2 + 74;

// One frame of an impulse into a clear network: each comb takes the scaled
// input with its polarity (+ - + -) through the damping, stores the new state
// in its cell, and every index moves on by one.
TEST(Reverb, FirstFrameEntersCombsWithAlternatingPolarity) {
    auto r = makeReverb({.damping = 64.0f, .volume = 64.0f});
    run(*r, 1, impulse);
    const float xd = 0.25f;  // 1 * 64/128 * 64/128
    const float expected[4] = {xd, -xd, xd, -xd};
    const int combStart[2][4] = {{0, 1309, 1309 + 1635, 1309 + 1635 + 1811},
                                 {kRightComb1, kRightComb1 + 1327, kRightComb1 + 1327 + 1631,
                                  kRightComb1 + 1327 + 1631 + 1833}};
    for (int side = 0; side < 2; ++side) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(r->combState[4 * side + k], expected[k]) << side << " " << k;
            EXPECT_EQ(r->buffers[combStart[side][k]], expected[k]) << side << " " << k;
        }
    }
    for (int32_t i : r->index) EXPECT_EQ(i, 1);
}

// Allpass step, with silent combs and no high-pass: a cell value 1 in the
// first allpass comes out as 1 - g1^2 and is scaled by -g2 in the second.
TEST(Reverb, AllpassLinesStepAsDocumented) {
    auto r = makeReverb({.lowCut = 0.0f});
    r->buffers[kLeftAllpass1] = 1.0f;
    std::vector<float> mix = run(*r, 1, silence);
    const double g1 = r->allpassGain[0], g2 = r->allpassGain[1];
    EXPECT_NEAR(mix[0], -g2 * (1.0 - g1 * g1), 1e-7);
    EXPECT_EQ(mix[1], 0.0f);
    EXPECT_EQ(r->buffers[kLeftAllpass1], r->allpassGain[0]);
    EXPECT_NEAR(r->buffers[kLeftAllpass2], 1.0 - g1 * g1, 1e-7);
}

// Low cut 0: the high-pass state stays 0 and the allpass output passes.
TEST(Reverb, LowCutZeroLeavesHighPassIdle) {
    auto r = makeReverb({.lowCut = 0.0f});
    const std::vector<float> mix = run(*r, 4096, [](int i) { return i < 300 ? 1.0f : 0.0f; });
    EXPECT_EQ(r->highPassState[0], 0.0f);
    EXPECT_EQ(r->highPassState[1], 0.0f);
    double energy = 0.0;
    for (float v : mix) energy += double{v} * v;
    EXPECT_GT(energy, 0.0);
}

// Damping 0 freezes the comb states: a cleared network stays silent.
TEST(Reverb, DampingZeroKeepsClearedNetworkSilent) {
    auto r = makeReverb({.damping = 0.0f});
    const std::vector<float> mix = run(*r, 4096, [](int i) { return std::sin(0.1f * static_cast<float>(i)); });
    for (float v : mix) ASSERT_EQ(v, 0.0f);
}

// Volume 0 lets no new input in; an existing tail keeps decaying as before.
TEST(Reverb, VolumeZeroKeepsTheTail) {
    auto fed = makeReverb({});
    auto quiet = makeReverb({});
    run(*fed, 2000, impulse);
    run(*quiet, 2000, impulse);
    const float p[4] = {63, 4, 20, 0};
    fed->setParameters(p, kRates);
    const std::vector<float> withInput = run(*fed, 4000, [](int) { return 1.0f; });
    const std::vector<float> tail = run(*quiet, 4000, silence);
    double energy = 0.0;
    for (size_t i = 0; i < tail.size(); ++i) {
        ASSERT_EQ(withInput[i], tail[i]) << i;
        energy += double{tail[i]} * tail[i];
    }
    EXPECT_GT(energy, 1e-6);
}

// A value about to fall below 2^-126 anywhere in the network clears all of it
// at the end of that block; the parameters stay.
TEST(Reverb, UnderflowClearsTheNetwork) {
    auto r = makeReverb({});
    for (float& v : r->buffers) v = 0x1p-120f;
    r->combState[5] = 0x1p-125f;
    r->index[3] = 17;
    const Reverb params = *r;
    run(*r, 128, silence);
    EXPECT_TRUE(networkIsClear(*r));
    EXPECT_EQ(0, std::memcmp(r->combGain, params.combGain, 9 * sizeof(float)));
}

// Only the allpass cells near underflow: they alone trigger the clear.
TEST(Reverb, UnderflowInAnAllpassClearsTheNetwork) {
    auto r = makeReverb({.lowCut = 0.0f});
    r->buffers[kLeftAllpass1] = 0x1p-126f;
    run(*r, 1, silence);
    EXPECT_TRUE(networkIsClear(*r));
}

// The mix counts as written too: a subnormal sum there clears the network,
// here one holding a single echo not yet read; a normal mix leaves it.
TEST(Reverb, SubnormalMixSumClearsTheNetwork) {
    for (const float base : {0x1p-130f, 0x1p-120f}) {
        auto r = makeReverb({});
        r->buffers[100] = 0.5f;
        const std::vector<float> mix = run(*r, 1, silence, base);
        EXPECT_EQ(mix[0], base);
        EXPECT_EQ(networkIsClear(*r), isSubnormal(base)) << base;
    }
}

void blocksEqualSamplesOneAtATime();

// A subnormal sum in any frame and side of a block clears the network, at
// every position within the groups of frames the network runs together.
TEST(Reverb, SubnormalMixSumAnywhereInTheBlockClears) {
    for (int frame = -1; frame < 9; ++frame) {
        for (int side = 0; side < 2; ++side) {
            auto r = makeReverb({});
            r->buffers[100] = 0.5f;
            std::vector<float> in(9, 0.0f), mix(18, 0.25f);
            if (frame >= 0) mix[2 * frame + side] = 0x1p-130f;
            r->render(in.data(), mix.data(), 9);
            EXPECT_EQ(networkIsClear(*r), frame >= 0) << frame << " " << side;
        }
    }
}

// Blocks of any length give what one sample at a time gives, through line
// ends falling anywhere within the blocks, at every lane width the
// processor has (width 1 renders one sample at a time throughout).
TEST(Reverb, BlocksEqualSamplesOneAtATime) {
    for (int width : {1, 4, 8, 16}) {
        if (setVectorWidth(width) != width) continue;
        blocksEqualSamplesOneAtATime();
    }
    setVectorWidth(16);
}

void blocksEqualSamplesOneAtATime() {
    const int frames = 6000;
    uint32_t state = 11;
    std::vector<float> in(frames);
    for (float& v : in) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(state)) * 0x1p-31f;
    }
    std::vector<float> reference;
    for (int by : {1, 3, 4, 9, 12, 77, 128, 560}) {
        auto r = makeReverb({.time = 90.0f, .damping = 70.0f, .lowCut = 40.0f});
        std::vector<float> mix(2 * frames, 0.125f);
        for (int at = 0; at < frames; at += by) r->render(in.data() + at, mix.data() + 2 * at, std::min(by, frames - at));
        if (by == 1) {
            reference = mix;
        } else {
            EXPECT_EQ(0, std::memcmp(reference.data(), mix.data(), sizeof(float) * mix.size())) << by;
        }
    }
}

// A ringing tail at normal levels is not touched by the guard.
TEST(Reverb, NormalTailIsNotCleared) {
    auto r = makeReverb({});
    run(*r, 8192, impulse);
    EXPECT_FALSE(networkIsClear(*r));
    EXPECT_NE(r->combState[0], 0.0f);
}

// A short reverb after an impulse decays until its first subnormal value and
// is then zeroed in one step: no block ever leaves a subnormal behind, and
// the block before the clear still held sound.
TEST(Reverb, DecayingTailIsZeroedInOneStep) {
    auto r = makeReverb({.time = 8.0f, .lowCut = 30.0f});
    run(*r, 128, impulse);
    bool cleared = false;
    float lastPeak = 0.0f;
    for (int block = 1; block < 20000 && !cleared; ++block) {
        lastPeak = 0.0f;
        for (float v : r->buffers) lastPeak = std::max(lastPeak, std::fabs(v));
        run(*r, 128, silence);
        for (float v : r->buffers) ASSERT_FALSE(isSubnormal(v)) << block;
        for (float v : r->combState) ASSERT_FALSE(isSubnormal(v)) << block;
        for (float v : r->highPassState) ASSERT_FALSE(isSubnormal(v)) << block;
        cleared = networkIsClear(*r);
    }
    ASSERT_TRUE(cleared);
    EXPECT_GT(lastPeak, 0.0f);
    EXPECT_EQ(r->inputGain, 100.0f / 128.0f);
    // The cleared network starts again from silence.
    const std::vector<float> mix = run(*r, 1400, impulse);
    for (int i = 0; i < 1309; ++i) ASSERT_EQ(mix[2 * i], 0.0f) << i;
    EXPECT_NE(mix[2 * 1309], 0.0f);
}

// Heavy damping: while the lines still read silence, each comb state shrinks
// by 1 - dampCoef per sample, so an isolated impulse reaches the subnormal
// range within its own block and the network is cleared before any echo.
TEST(Reverb, HeavyDampingClearsAnIsolatedImpulse) {
    auto r = makeReverb({.time = 114.0f, .damping = 112.0f, .lowCut = 22.0f, .volume = 63.0f});
    run(*r, 128, impulse);
    EXPECT_TRUE(networkIsClear(*r));
    const std::vector<float> mix = run(*r, 2000, silence);
    for (float v : mix) ASSERT_EQ(v, 0.0f);
}

TEST(Reverb, InitClearsEverything) {
    auto r = makeReverb({});
    run(*r, 3000, impulse);
    r->init();
    EXPECT_TRUE(networkIsClear(*r));
    for (float g : r->combGain) EXPECT_EQ(g, 0.0f);
    for (float g : r->allpassGain) EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(r->inputGain, 0.0f);
    EXPECT_EQ(r->dampCoef, 0.0f);
    EXPECT_EQ(r->highPassCoef, 0.0f);
}

// init sets the whole record: the engine no longer zeroes it first.
TEST(Reverb, InitIgnoresEarlierBytes) {
    garbage::expectInitIgnoresEarlierBytes<Reverb>([](Reverb& r) {
        r.init();
        const float p[4] = {100.0f, 60.0f, 20.0f, 90.0f};
        r.setParameters(p, kRates);
        const std::vector<float> send = garbage::testSignal(256);
        std::vector<float> mix(512);
        r.render(send.data(), mix.data(), 256);
        return mix;
    });
}

// The output is a function of the samples alone: one sample per call (every
// stage one sample at a time), blocks of 128 and blocks of lengths that
// leave remainders and wrap the lines at every phase give the same bits.
TEST(Reverb, BlockLengthsGiveTheSameBits) {
    const Settings settings{100.0f, 60.0f, 40.0f, 90.0f};
    constexpr int kFrames = 9000;
    std::vector<float> send(kFrames);
    uint32_t noise = 12345u;
    for (float& v : send) {
        noise = noise * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(noise)) * 0x1p-31f;
    }
    const auto renderIn = [&](const std::vector<int>& lengths) {
        auto r = makeReverb(settings);
        std::vector<float> mix(2 * kFrames, 0.25f);
        int at = 0;
        for (size_t k = 0; at < kFrames; ++k) {
            const int n = std::min(lengths[k % lengths.size()], kFrames - at);
            r->render(send.data() + at, mix.data() + 2 * at, n);
            at += n;
        }
        return mix;
    };
    const std::vector<float> single = renderIn({1});
    EXPECT_EQ(renderIn({128}), single);
    EXPECT_EQ(renderIn({3, 77, 560, 5, 74, 1, 333, 128, 2}), single);
}

}  // namespace
