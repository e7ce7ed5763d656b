#include "effects/compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/dsp_math.h"
#include "effects/master_filters.h"
#include "tests/support/garbage_record.h"
#include "dsp/vector_width.h"

namespace {

// mode, stereo, auto gain, lookahead, threshold, ratio, attack, release, output gain
struct Settings {
    float mode = 1.0f;    // peak
    float stereo = 1.0f;  // independent sides: mode 2, so the first set-up sets the gains to 1
    float autoGain = 0.0f;
    float lookahead = 0.0f;
    float threshold = 128.0f;  // T = 1: compression above level 8
    float ratio = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float outputGain = 64.0f;
};

// The song's global block; bytes 13..21 set the master compressor.
constexpr float kGlobalBlock[22] = {114, 112, 22, 63, 100, 107, 76, 79, 40, 64, 78,
                                    0,   110, 2,  1,  1,   0,   35, 0,  108, 0, 22};

float envelopeScratch[2 * 280];

// Zeroed like the engine's record, then initialised.
std::unique_ptr<Compressor> makeUnit() {
    auto c = std::make_unique<Compressor>();
    c->init();
    return c;
}

void apply(Compressor& c, const Settings& s) {
    const float p[9] = {s.mode, s.stereo, s.autoGain, s.lookahead, s.threshold,
                        s.ratio, s.attack, s.release, s.outputGain};
    c.setParameters(p);
}

// Renders `frames` frames of a signal in blocks of 128.
template <typename Signal>
std::vector<float> run(Compressor& c, int frames, Signal signal) {
    std::vector<float> out(2 * frames);
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = signal(i, 0);
        out[2 * i + 1] = signal(i, 1);
    }
    for (int at = 0; at < frames; at += 128) c.render(out.data() + 2 * at, std::min(128, frames - at), envelopeScratch);
    return out;
}

float testSignal(int i, int side) {
    return std::sin(0.013f * static_cast<float>(i) + 1.3f * static_cast<float>(side)) * 0.7f;
}

TEST(Compressor, GlobalBlockGivesItsFigures) {
    auto c = makeUnit();
    c->setParameters(kGlobalBlock + 13);
    EXPECT_EQ(c->mode, 3);
    EXPECT_EQ(c->lookaheadLength, 0);
    EXPECT_NEAR(c->inputScale, 19.23451f, 2e-5);
    EXPECT_EQ(c->ratio, 0.0f);
    EXPECT_NEAR(c->attackCoef, 0.00089551f, 1e-8);
    EXPECT_EQ(c->releaseCoef, 1.0f);
    EXPECT_NEAR(c->outputGain, 0.16210494f, 1e-7);
    // First set-up after init with a mode other than 0 clears and sets the gains.
    EXPECT_EQ(c->gain[0], 1.0f);
    EXPECT_EQ(c->gain[1], 1.0f);
}

TEST(Compressor, ModeFormula) {
    struct Case {
        float mode, stereo;
        int32_t expected;
    };
    const Case cases[] = {
        {0, 0, 5}, {0, 1, 7}, {1, 0, 0}, {1, 1, 2}, {2, 0, 1}, {2, 1, 3},
        {0.4f, 0, 5}, {1.5f, 0, 1}, {2.5f, 1, 3}, {3, 0, 0}, {4, 0, 1}, {7, 0, 4},
        {0, -1, 3},  // -1 AND 5 is 5, plus 2 * -1
    };
    for (const Case& k : cases) {
        auto c = makeUnit();
        apply(*c, {.mode = k.mode, .stereo = k.stereo});
        EXPECT_EQ(c->mode, k.expected) << k.mode << " " << k.stereo;
    }
}

TEST(Compressor, CoefficientConversions) {
    auto c = makeUnit();
    apply(*c, {.lookahead = 127.0f, .threshold = 0.0f, .ratio = 64.0f, .attack = 64.0f, .release = 64.0f,
               .outputGain = 80.0f});
    EXPECT_EQ(c->lookaheadLength, 5601);
    EXPECT_EQ(c->inputScale, 128.0f);         // 1 / (8 * 2^-10)
    EXPECT_EQ(c->outputGain, 2.0f / 128.0f);  // 2^(16/16) * 8 T
    EXPECT_EQ(c->ratio, 0.5f);
    EXPECT_EQ(c->attackCoef, 1.0f / 64.0f);
    EXPECT_EQ(c->releaseCoef, 1.0f / 256.0f);

    apply(*c, {.autoGain = 1.0f, .lookahead = 128.0f, .threshold = 0.0f});
    EXPECT_EQ(c->lookaheadLength, 5645);
    EXPECT_EQ(c->outputGain, 1.0f);
}

// The signal leaves delayed by lookaheadLength + 1 samples. Threshold 64
// makes both scales powers of two, so with ratio 0 the delayed block is exact.
TEST(Compressor, LookaheadDelaysByLengthPlusOne) {
    for (float lookahead : {0.0f, 1.0f, 10.0f, 127.0f}) {
        auto c = makeUnit();
        apply(*c, {.lookahead = lookahead, .threshold = 64.0f});
        const int delay = c->lookaheadLength + 1;
        const int frames = delay + 700;
        const std::vector<float> out = run(*c, frames, testSignal);
        for (int i = 0; i < frames; ++i) {
            for (int side = 0; side < 2; ++side) {
                const float expected = i < delay ? 0.0f : testSignal(i - delay, side);
                ASSERT_EQ(out[2 * i + side], expected) << lookahead << " frame " << i << " side " << side;
            }
        }
    }
}

// Shortening the lookahead below the line position: the next frame still
// reads the cell at that position, then the shorter line runs from cell 0,
// whose cells hold what the longer line left in them. Lookahead 10 is 441
// samples (a line of 442 cells), lookahead 1 is 44 (45 cells); after 1000
// frames the position is 1000 - 2 * 442 = 116.
TEST(Compressor, ShortenedLookaheadReadsItsOldPositionOnce) {
    for (int by : {128, 1}) {
        auto c = makeUnit();
        apply(*c, {.lookahead = 10.0f, .threshold = 64.0f});
        std::vector<float> in(2 * 1200);
        for (int i = 0; i < 1200; ++i) {
            in[2 * i] = testSignal(i, 0);
            in[2 * i + 1] = testSignal(i, 1);
        }
        std::vector<float> out = in;
        auto render = [&](int first, int end) {
            for (int at = first; at < end; at += by) c->render(out.data() + 2 * at, std::min(by, end - at), envelopeScratch);
        };
        render(0, 1000);
        ASSERT_EQ(c->lookaheadIndex, 116);
        apply(*c, {.lookahead = 1.0f, .threshold = 64.0f});
        render(1000, 1200);
        auto expected = [](int i) {
            if (i == 1000) return 558;
            const int j = i - 1001;
            return j < 45 ? 884 + j : 1001 + j - 45;
        };
        for (int i = 1000; i < 1200; ++i) {
            for (int side = 0; side < 2; ++side) {
                ASSERT_EQ(out[2 * i + side], in[2 * expected(i) + side]) << by << " frame " << i << " side " << side;
            }
        }
    }
}

// A block gives what the same frames rendered one at a time give, for every
// detector and lookaheads shorter than, equal to and longer than a block,
// with the lookahead shortened and lengthened between blocks.
TEST(Compressor, BlocksEqualFramesOneAtATime) {
    auto signal = [](int i, int side) {
        const float swell = 0.2f + 1.6f * std::fabs(std::sin(0.002f * static_cast<float>(i)));
        return swell * testSignal(3 * i, side) + (side == 0 ? 1e-20f : -3e-25f);
    };
    const float lookaheads[][3] = {{0.0f, 0.0f, 0.0f}, {0.05f, 2.0f, 0.0f}, {2.9f, 2.9f, 2.9f},
                                   {30.0f, 1.0f, 30.0f}, {128.0f, 3.0f, 0.02f}};
    for (float mode : {1.0f, 2.0f}) {
        for (float stereo : {0.0f, 1.0f}) {
            for (const auto& lookahead : lookaheads) {
                const int frames = 3000;
                std::vector<float> outs[2];
                for (int by : {200, 1}) {
                    auto c = makeUnit();
                    std::vector<float>& out = outs[by == 1];
                    out.resize(2 * frames);
                    for (int i = 0; i < frames; ++i) {
                        out[2 * i] = signal(i, 0);
                        out[2 * i + 1] = signal(i, 1);
                    }
                    for (int part = 0; part < 3; ++part) {
                        apply(*c, {.mode = mode, .stereo = stereo, .lookahead = lookahead[part], .threshold = 50.0f,
                                   .ratio = 90.0f, .attack = 30.0f, .release = 60.0f});
                        for (int at = part * 1000; at < (part + 1) * 1000; at += by) {
                            c->render(out.data() + 2 * at, by, envelopeScratch);
                        }
                    }
                }
                ASSERT_EQ(0, std::memcmp(outs[0].data(), outs[1].data(), sizeof(float) * outs[0].size()))
                    << mode << " " << stereo << " " << lookahead[0] << " " << lookahead[1];
            }
        }
    }
}

// Blocks whose targets all stay at 1 once the gains have settled (the
// silence after a burst, and one silent side while the other is loud)
// give what the frames one at a time give, in both detectors and with
// linked and independent sides.
TEST(Compressor, SettledGainsHoldAsTheFramesWould) {
    auto signal = [](int i, int side) {
        const bool loud = i < 3000 || (i >= 12000 && side == 1);
        return loud ? 2.0f * testSignal(i, side) : 0.0f;
    };
    for (float mode : {1.0f, 2.0f}) {
        for (float stereo : {0.0f, 1.0f}) {
            const int frames = 15000;
            std::vector<float> outs[2];
            for (int by : {128, 1}) {
                auto c = makeUnit();
                apply(*c, {.mode = mode, .stereo = stereo, .threshold = 50.0f, .ratio = 90.0f, .attack = 30.0f,
                           .release = 20.0f});
                std::vector<float>& out = outs[by == 1];
                out.resize(2 * frames);
                for (int i = 0; i < frames; ++i) {
                    out[2 * i] = signal(i, 0);
                    out[2 * i + 1] = signal(i, 1);
                }
                for (int at = 0; at < frames; at += by)
                    c->render(out.data() + 2 * at, std::min(by, frames - at), envelopeScratch);
            }
            ASSERT_EQ(0, std::memcmp(outs[0].data(), outs[1].data(), sizeof(float) * outs[0].size()))
                << mode << " " << stereo;
        }
    }
}

// Ratio 0: every target is 1, so a loud signal only picks up the fixed gain
// inputScale * outputGain: 2^((out - 64)/16) / (8 T) with auto gain.
TEST(Compressor, RatioZeroGivesFixedGain) {
    auto c = makeUnit();
    c->setParameters(kGlobalBlock + 13);
    const double fixedGain = std::exp2((22.0 - 64.0) / 16.0) / (8.0 * std::exp2(10.0 * (35.0 / 128.0 - 1.0)));
    ASSERT_NEAR(fixedGain, 3.118, 1e-3);
    const std::vector<float> out = run(*c, 1024, testSignal);
    for (int i = 1; i < 1024; ++i)
        for (int side = 0; side < 2; ++side)
            ASSERT_NEAR(out[2 * i + side], testSignal(i - 1, side) * fixedGain, 1e-5) << i;
    EXPECT_EQ(c->gain[0], 1.0f);
    EXPECT_EQ(c->gain[1], 1.0f);
}

// Attack and release 0 make the gain follow the target at once. With T = 1,
// auto gain off and ratio 1 the output of a steady level holds at 8 T.
TEST(Compressor, InstantGainLimitsAtEightT) {
    struct Case {
        float level, output;
    };
    // Level 8 is a scaled envelope of exactly 1.0: target 1.
    for (const Case& k : {Case{4, 4}, Case{8, 8}, Case{16, 8}, Case{32, 8}, Case{-32, -8}}) {
        auto c = makeUnit();
        apply(*c, {.ratio = 128.0f});
        const std::vector<float> out = run(*c, 256, [&](int, int) { return k.level; });
        EXPECT_EQ(out[0], 0.0f);
        for (int i = 1; i < 256; ++i) ASSERT_EQ(out[2 * i], k.output) << k.level << " " << i;
    }
}

// The RMS detectors average the squares over 8192 samples: a steady level
// 32 builds its envelope as 4 sqrt((n + 1)/8192) (T = 1), and with ratio 1
// and instant smoothing the gain is its inverse once above 1.
TEST(Compressor, RmsEnvelopeBuildsOverItsWindow) {
    for (float stereo : {0.0f, 1.0f}) {
        auto c = makeUnit();
        apply(*c, {.mode = 2.0f, .stereo = stereo, .ratio = 128.0f});
        // Linked detection sees the mid signal, so both sides carry the same level.
        const float rightSign = stereo == 0.0f ? 1.0f : -1.0f;
        const std::vector<float> out = run(*c, 12288, [&](int, int side) { return side ? 32.0f * rightSign : 32.0f; });
        for (int n : {1024, 2047, 4096, 8191, 8192, 12000}) {
            const double envelope = 4.0 * std::sqrt(std::min(n + 1, 8192) / 8192.0);
            const double expected = envelope < 1.0 ? 32.0 : 32.0 / envelope;
            EXPECT_NEAR(out[2 * n], expected, 1e-3) << stereo << " " << n;
            EXPECT_NEAR(out[2 * n + 1], expected * rightSign, 1e-3) << stereo << " " << n;
        }
    }
}

// The attack coefficient smooths a falling gain geometrically toward its
// target: g(n) = t + (1 - t)(1 - a)^(n + 1).
TEST(Compressor, AttackSmoothsTowardTarget) {
    auto c = makeUnit();
    apply(*c, {.ratio = 128.0f, .attack = 64.0f, .release = 64.0f});
    const std::vector<float> out = run(*c, 512, [](int, int) { return 32.0f; });
    const double a = 1.0 / 64.0, target = 0.25;
    for (int n : {1, 10, 100, 400}) {
        const double g = target + (1.0 - target) * std::pow(1.0 - a, n + 1);
        EXPECT_NEAR(out[2 * n], 32.0 * g, 1e-4) << n;
    }
}

// A unit whose first mode is 0 (peak, linked) is not cleared: its gains start
// at 0 and rise toward 1 at the release rate.
TEST(Compressor, FirstModeZeroRisesFromZeroAtReleaseRate) {
    auto c = makeUnit();
    apply(*c, {.mode = 1.0f, .stereo = 0.0f, .release = 64.0f});
    ASSERT_EQ(c->mode, 0);
    EXPECT_EQ(c->gain[0], 0.0f);
    const std::vector<float> out = run(*c, 1024, [](int, int) { return 0.5f; });
    for (int n : {1, 50, 500, 1000}) {
        const double g = 1.0 - std::pow(1.0 - 1.0 / 256.0, n + 1);
        EXPECT_NEAR(out[2 * n], 0.5 * g, 1e-5) << n;
        EXPECT_NEAR(out[2 * n + 1], 0.5 * g, 1e-5) << n;
    }
}

// Mode input 0 (off): the block comes back unchanged, undelayed, and no state
// moves.
TEST(Compressor, OffPassesBlockUnchanged) {
    for (float stereo : {0.0f, 1.0f}) {
        auto c = makeUnit();
        apply(*c, {.mode = 2.0f, .stereo = stereo, .lookahead = 3.0f, .ratio = 100.0f});
        run(*c, 300, testSignal);
        apply(*c, {.mode = 0.0f, .stereo = stereo, .lookahead = 3.0f, .ratio = 100.0f});
        auto before = std::make_unique<Compressor>(*c);
        const std::vector<float> out = run(*c, 300, testSignal);
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(out[2 * i], testSignal(i, 0)) << i;
            ASSERT_EQ(out[2 * i + 1], testSignal(i, 1)) << i;
        }
        EXPECT_EQ(0, std::memcmp(c.get(), before.get(), sizeof(Compressor)));
    }
}

// Linked detectors give both sides the same envelope, so the gains stay
// equal; independent detectors separate them.
TEST(Compressor, LinkedDetectorsGiveEqualGains) {
    auto uneven = [](int i, int side) { return side == 0 ? 3.0f * testSignal(i, 0) : 0.2f * testSignal(i, 1); };
    struct Case {
        float mode, stereo;
        bool equal;
    };
    for (const Case& k : {Case{1, 0, true}, Case{2, 0, true}, Case{1, 1, false}, Case{2, 1, false}}) {
        auto c = makeUnit();
        apply(*c, {.mode = k.mode, .stereo = k.stereo, .threshold = 40.0f, .ratio = 100.0f, .attack = 20.0f,
                   .release = 40.0f});
        float minGain = 1.0f;
        for (int b = 0; b < 80; ++b) {
            run(*c, 128, [&](int i, int side) { return uneven(i + 128 * b, side); });
            if (k.equal) {
                ASSERT_EQ(c->gain[0], c->gain[1]) << k.mode << " block " << b;
            }
            minGain = std::min(minGain, c->gain[0]);
        }
        EXPECT_LT(minGain, 0.5f) << k.mode;
        if (!k.equal) {
            EXPECT_NE(c->gain[0], c->gain[1]) << k.mode;
        }
    }
}

// Detectors and gains are reset by a change of mode and only then.
TEST(Compressor, DetectorsClearOnlyOnModeChange) {
    auto c = makeUnit();
    const Settings rms{.mode = 2.0f, .stereo = 0.0f, .threshold = 40.0f, .ratio = 100.0f, .attack = 10.0f, .release = 100.0f};
    apply(*c, rms);
    run(*c, 1024, [](int, int) { return 0.9f; });
    ASSERT_LT(c->gain[0], 1.0f);
    ASSERT_GT(c->rmsSum[0], 0.0f);

    const float gain = c->gain[0], sum = c->rmsSum[0];
    const int32_t rmsIndex = c->rmsIndex;
    Settings same = rms;
    same.lookahead = 5.0f;
    same.ratio = 30.0f;
    apply(*c, same);
    EXPECT_EQ(c->gain[0], gain);
    EXPECT_EQ(c->rmsSum[0], sum);

    Settings independent = rms;
    independent.stereo = 1.0f;
    apply(*c, independent);
    EXPECT_EQ(c->gain[0], 1.0f);
    EXPECT_EQ(c->gain[1], 1.0f);
    EXPECT_EQ(c->rmsSum[0], 0.0f);
    EXPECT_EQ(c->rmsIndex, rmsIndex);
    for (int i = 0; i < 2 * kRmsEntries; ++i) ASSERT_EQ(c->rmsRing[i], 0.0f) << i;
}

// The incremental sum of squares drifts below zero once a noise burst has
// left the window; the envelope must then read as silence, not NaN.
TEST(Compressor, RmsSumDriftingBelowZeroKeepsGainDefined) {
    for (float stereo : {0.0f, 1.0f}) {
        auto c = makeUnit();
        apply(*c, {.mode = 2.0f, .stereo = stereo, .threshold = 64.0f, .ratio = 128.0f, .release = 20.0f});
        uint32_t state = 5;
        auto noise = [&](int, int) {
            state = nextRandom(state);
            return signedNoise(state) * (0.05f + 0.9f * phaseFraction(state << 7));
        };
        run(*c, 100 * 128, noise);
        run(*c, 80 * 128, [](int, int) { return 0.0f; });
        ASSERT_LT(c->rmsSum[0], 0.0f) << "the burst must leave a negative residue";
        if (stereo != 0.0f) {
            ASSERT_LT(c->rmsSum[1], 0.0f) << "the burst must leave a negative residue";
        }

        const std::vector<float> out = run(*c, 1024, [](int, int) { return 0.001f; });
        ASSERT_TRUE(std::isfinite(c->gain[0]) && std::isfinite(c->gain[1]));
        // The envelope of 0.001 is far below 1: target 1, the gains recover.
        EXPECT_NEAR(c->gain[0], 1.0f, 1e-6);
        EXPECT_NEAR(c->gain[1], 1.0f, 1e-6);
        EXPECT_NEAR(out[2 * 1023], 0.001f, 1e-9);
        EXPECT_NEAR(out[2 * 1023 + 1], 0.001f, 1e-9);
    }
}

// A lookahead input beyond the line stops at the line's last cell.
TEST(Compressor, OversizedLookaheadStaysInsideTheLine) {
    auto c = makeUnit();
    apply(*c, {.lookahead = 255.0f, .threshold = 64.0f});
    EXPECT_EQ(c->lookaheadLength, kLookaheadFrames - 1);
    const std::vector<float> out = run(*c, kLookaheadFrames + 200, testSignal);
    for (int i = 0; i < kLookaheadFrames + 200; ++i) {
        const float expected = i < kLookaheadFrames ? 0.0f : testSignal(i - kLookaheadFrames, 1);
        ASSERT_EQ(out[2 * i + 1], expected) << i;
    }
}

// init and the first set-up give the same output in both detector modes
// whatever the record held before.
TEST(Compressor, InitIgnoresEarlierBytes) {
    for (float mode : {1.0f, 2.0f}) {
        garbage::expectInitIgnoresEarlierBytes<Compressor>([&](Compressor& c) {
            c.init();
            Settings s;
            s.mode = mode;
            s.autoGain = 1.0f;
            s.lookahead = 20.0f;
            s.threshold = 60.0f;
            s.ratio = 80.0f;
            s.attack = 10.0f;
            s.release = 20.0f;
            apply(c, s);
            std::vector<float> buffer = garbage::testSignal(1024);
            c.render(buffer.data(), 256, envelopeScratch);
            c.render(buffer.data() + 512, 256, envelopeScratch);
            return buffer;
        });
    }
}


// A group's units, each with the settings it starts with and those it
// changes to part-way (a shorter lookahead, another detector).
struct GroupUnit {
    Settings first;
    Settings later;
};

// Peak and RMS, linked and independent, auto gain on and off, lookaheads
// from none to longer than a block, thresholds the signal crosses.
const GroupUnit kPeakLinked{{.mode = 1, .stereo = 0, .lookahead = 3, .threshold = 40, .ratio = 90,
                             .attack = 20, .release = 60},
                            {.mode = 1, .stereo = 0, .lookahead = 1, .threshold = 40, .ratio = 90,
                             .attack = 20, .release = 60}};
const GroupUnit kPeakSides{{.mode = 1, .stereo = 1, .autoGain = 1, .lookahead = 0, .threshold = 30,
                            .ratio = 127, .attack = 5, .release = 80, .outputGain = 70},
                           {.mode = 2, .stereo = 1, .autoGain = 1, .lookahead = 0, .threshold = 30,
                            .ratio = 127, .attack = 5, .release = 80, .outputGain = 70}};
const GroupUnit kRmsLinked{{.mode = 2, .stereo = 0, .lookahead = 20, .threshold = 50, .ratio = 64,
                            .attack = 40, .release = 40},
                           {.mode = 2, .stereo = 0, .lookahead = 20, .threshold = 60, .ratio = 64,
                            .attack = 40, .release = 100}};
const GroupUnit kRmsSides{{.mode = 2, .stereo = 1, .autoGain = 1, .lookahead = 127, .threshold = 25,
                           .ratio = 100, .attack = 0, .release = 127, .outputGain = 50},
                          {.mode = 2, .stereo = 1, .autoGain = 1, .lookahead = 4, .threshold = 25,
                           .ratio = 100, .attack = 0, .release = 127, .outputGain = 50}};
const GroupUnit kLinkedToSides{{.mode = 1, .stereo = 0, .lookahead = 0, .threshold = 10, .ratio = 30,
                                .attack = 100, .release = 10},
                               {.mode = 2, .stereo = 1, .lookahead = 0, .threshold = 10, .ratio = 30,
                                .attack = 100, .release = 10}};

const GroupUnit kOffThenOn{{.mode = 0, .stereo = 0}, kRmsSides.first};
const GroupUnit kOnThenOff{kPeakSides.first, {.mode = 0, .stereo = 1}};

// Groups of every count up to the largest, the detectors mixed within one
// vector's two units and across vectors.
const std::vector<std::vector<GroupUnit>> kGroups = {
    {kPeakLinked},
    {kRmsSides},
    {kPeakLinked, kRmsSides},
    {kRmsLinked, kPeakSides, kLinkedToSides},
    {kPeakSides, kPeakSides, kRmsLinked, kRmsLinked},
    {kRmsSides, kPeakLinked, kLinkedToSides, kRmsLinked, kPeakSides},
    {kPeakLinked, kPeakSides, kRmsLinked, kRmsSides, kLinkedToSides, kRmsSides, kPeakLinked},
    {kRmsLinked, kRmsSides, kPeakLinked, kPeakSides, kLinkedToSides, kPeakLinked, kRmsSides, kRmsLinked},
    // Groups of one kind of detector alone, which step that kind's
    // recurrence only, with and without a spare pair of lanes.
    {kPeakLinked, kPeakLinked},
    {kPeakSides, kPeakLinked, kPeakSides},
    {kRmsLinked, kRmsSides, kRmsLinked, kRmsSides},
    // Units that are off, or switch off or on part-way, among those that are on.
    {kOffThenOn},
    {kOnThenOff, kRmsLinked, kOffThenOn},
    {kPeakLinked, kOffThenOn, kRmsSides, kOnThenOff, kRmsLinked, kOffThenOn, kPeakSides, kOnThenOff},
};

CompressorGroupScratch groupScratch;

// Signal k of a group: its own frequencies and level per side, with a loud
// stretch that the detectors must follow up and down.
float groupSignal(int k, int i, int side) {
    const float level = (i / 300) % 2 == 0 ? 0.9f : 0.05f;
    return std::sin(0.011f * static_cast<float>(k + 1) * static_cast<float>(i) + 0.7f * static_cast<float>(side)) *
           level * (side == 0 ? 1.0f : 0.6f);
}

void groupEqualsUnitsOneByOne() {
    // One frame, odd lengths, a full block and more than one.
    const int blocks[] = {128, 1, 77, kMaxBlockFrames, 3, 600, 128, 1, 255};
    for (const std::vector<GroupUnit>& group : kGroups) {
        const int count = static_cast<int>(group.size());
        std::vector<std::unique_ptr<Compressor>> alone, together;
        for (const GroupUnit& u : group) {
            alone.push_back(makeUnit());
            together.push_back(makeUnit());
            apply(*alone.back(), u.first);
            apply(*together.back(), u.first);
        }
        int frame = 0;
        for (int b = 0; b < static_cast<int>(std::size(blocks)); ++b) {
            const int n = blocks[b];
            if (b == 4) {
                for (int k = 0; k < count; ++k) {
                    apply(*alone[k], group[k].later);
                    apply(*together[k], group[k].later);
                }
            }
            // From block 6 the odd units fall silent with held peaks just
            // above the normal range, which sink below it within the block
            // and settle to 0 at its end.
            const bool lateSilence = b >= 6;
            if (b == 6) {
                for (int k = 1; k < count; k += 2) {
                    for (Compressor* c : {alone[k].get(), together[k].get()}) c->peak[0] = c->peak[1] = 0x1.01p-126f;
                }
            }
            std::vector<std::vector<float>> bufAlone(count), bufTogether(count);
            std::vector<Compressor*> units;
            std::vector<float*> buffers;
            std::vector<float> envelope(2 * static_cast<size_t>(n));
            for (int k = 0; k < count; ++k) {
                bufAlone[k].resize(2 * n);
                const bool silent = lateSilence && k % 2 == 1;
                for (int i = 0; i < n; ++i) {
                    bufAlone[k][2 * i] = silent ? 0.0f : groupSignal(k, frame + i, 0);
                    bufAlone[k][2 * i + 1] = silent ? 0.0f : groupSignal(k, frame + i, 1);
                }
                bufTogether[k] = bufAlone[k];
                alone[k]->render(bufAlone[k].data(), n, envelope.data());
                units.push_back(together[k].get());
                buffers.push_back(bufTogether[k].data());
            }
            compressorGroupRender(units.data(), buffers.data(), count, n, groupScratch);
            for (int k = 0; k < count; ++k) {
                ASSERT_EQ(garbage::bitsOf(bufAlone[k]), garbage::bitsOf(bufTogether[k]))
                    << count << " units, unit " << k << ", block " << b << " of " << n << " frames";
                ASSERT_EQ(0, std::memcmp(alone[k].get(), together[k].get(), sizeof(Compressor)))
                    << count << " units, unit " << k << ", block " << b;
            }
            frame += n;
        }
        // The sound was compressed, not passed through: the gains moved.
        bool compressed = false;
        for (int k = 0; k < count; ++k) compressed |= together[k]->gain[0] < 0.99f;
        EXPECT_TRUE(compressed) << count << " units";
        for (int k = 1; k < count; k += 2) {
            if (group[k].later.mode == 1) {
                EXPECT_EQ(together[k]->peak[0], 0.0f) << count << " units, unit " << k;
            }
        }
    }
}

// Any group of units that are on gives each unit the output and the state
// its own render gives, over blocks of any length and a change of settings,
// at every lane width the processor has.
TEST(Compressor, GroupRenderEqualsUnitsOneByOne) {
    for (int width : {1, 4, 8, 16}) {
        if (setVectorWidth(width) != width) continue;
        groupEqualsUnitsOneByOne();
    }
    setVectorWidth(16);
}

// A signal with loud and quiet stretches that from frame 1400 fades by
// half every four frames, through the subnormal range to 0, so that the
// filters' memories and the held peaks sink and settle.
float fadingSignal(int i, int side) {
    const float fade = i < 1400 ? 1.0f : std::exp2(static_cast<float>(1400 - i) * 0.25f);
    return groupSignal(3, i, side) * fade;
}

void filterAndCompressEqualsPasses() {
    // Lengths 1, 7, a block, the longest block and longer, in an order
    // that starts and ends filter groups anywhere.
    const int blocks[] = {1, 7, 128, kMaxBlockFrames, 7, 128, 1, 600, 128, kMaxBlockFrames, 7, 1, 128};
    // Low cut, high cut: a DC blocker with the high cut off, both on.
    const float filterSettings[][2] = {{0.0f, 127.0f}, {40.0f, 90.0f}};
    for (const GroupUnit& unit : {kPeakLinked, kPeakSides, kRmsLinked, kRmsSides, kLinkedToSides, kOffThenOn,
                                  kOnThenOff}) {
        for (const auto& filterParams : filterSettings) {
            auto passes = makeUnit();
            auto fused = makeUnit();
            apply(*passes, unit.first);
            apply(*fused, unit.first);
            MasterFilters filtersPasses;
            filtersPasses.init();
            filtersPasses.setParameters(filterParams);
            MasterFilters filtersFused = filtersPasses;
            int frame = 0;
            for (int b = 0; b < static_cast<int>(std::size(blocks)); ++b) {
                const int n = blocks[b];
                if (b == 5) {
                    apply(*passes, unit.later);
                    apply(*fused, unit.later);
                }
                // From block 10 the fade has reached 0; memories and held
                // peaks just above their floors then sink below them and
                // settle at a block's end.
                if (b == 10) {
                    for (MasterFilters* f : {&filtersPasses, &filtersFused}) {
                        f->lowCutLeft = f->highCutLeft = 0x1.0001p-100f;
                        f->lowCutRight = f->highCutRight = -0x1.0001p-100f;
                    }
                    for (Compressor* c : {passes.get(), fused.get()}) c->peak[0] = c->peak[1] = 0x1.01p-126f;
                }
                std::vector<float> bufPasses(2 * n);
                for (int i = 0; i < n; ++i) {
                    bufPasses[2 * i] = fadingSignal(frame + i, 0);
                    bufPasses[2 * i + 1] = fadingSignal(frame + i, 1);
                }
                std::vector<float> bufFused = bufPasses;
                std::vector<float> envelope(2 * static_cast<size_t>(kMaxBlockFrames));
                filtersPasses.render(bufPasses.data(), n);
                passes->render(bufPasses.data(), n, envelope.data());
                filterAndCompress(filtersFused, *fused, bufFused.data(), n, envelope.data());
                ASSERT_EQ(garbage::bitsOf(bufPasses), garbage::bitsOf(bufFused))
                    << "mode " << unit.first.mode << "/" << unit.first.stereo << ", block " << b << " of " << n;
                ASSERT_EQ(0, std::memcmp(passes.get(), fused.get(), sizeof(Compressor))) << "block " << b;
                ASSERT_EQ(0, std::memcmp(&filtersPasses, &filtersFused, sizeof(MasterFilters))) << "block " << b;
                frame += n;
            }
            // The fade reached silence and every memory settled to 0.
            EXPECT_EQ(filtersFused.lowCutLeft, 0.0f);
            EXPECT_EQ(filtersFused.lowCutRight, 0.0f);
            if (unit.later.mode == 1) {
                EXPECT_EQ(fused->peak[0], 0.0f);
            }
        }
    }
}

// The master bus's filters and compressor in one pass give the bits and
// states of the filters' pass and then the compressor's, for every
// detector, a compressor that is off, high cut on and off, blocks of any
// length, at every lane width the processor has.
TEST(Compressor, FilterAndCompressEqualsPassesOneAfterAnother) {
    for (int width : {1, 4, 8, 16}) {
        if (setVectorWidth(width) != width) continue;
        filterAndCompressEqualsPasses();
    }
    setVectorWidth(16);
}

}  // namespace
