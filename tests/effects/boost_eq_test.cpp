#include "effects/boost_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <cstring>
#include <vector>

#include "tests/support/garbage_record.h"

namespace {

const RateConstants kRates{};  // 44100 Hz

// Interleaved stereo block with every frame set to (left, right).
std::vector<float> constantBlock(int frames, float left, float right) {
    std::vector<float> buf(2 * frames);
    for (int i = 0; i < frames; ++i) {
        buf[2 * i] = left;
        buf[2 * i + 1] = right;
    }
    return buf;
}

// Runs `blocks` blocks of 128 frames of a signal given per frame and side.
template <typename Signal>
std::vector<float> run(BoostEq& eq, float boost, int blocks, Signal signal) {
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        std::vector<float> buf(256);
        for (int i = 0; i < 128; ++i) {
            buf[2 * i] = signal(b * 128 + i, 0);
            buf[2 * i + 1] = signal(b * 128 + i, 1);
        }
        eq.setParameters(boost, kRates);
        eq.render(buf.data(), 128);
        out.insert(out.end(), buf.begin(), buf.end());
    }
    return out;
}

TEST(BoostEq, Boost64Coefficients) {
    BoostEq eq{};
    eq.setParameters(64.0f, kRates);
    EXPECT_EQ(eq.amount, 64);
    EXPECT_NEAR(eq.b0, 1.00527707f, 1e-6);
    EXPECT_NEAR(eq.b1, -1.97442664f, 1e-6);
    EXPECT_NEAR(eq.b2, 0.969787342f, 1e-6);
    EXPECT_NEAR(eq.a1, -1.97458608f, 1e-6);
    EXPECT_NEAR(eq.a2, 0.974904971f, 1e-6);
}

// The 0 Hz gain is 2^(boost/64), from the unrounded boost.
struct DcCase {
    float boost;
    double gain;
};

class BoostEqDc : public ::testing::TestWithParam<DcCase> {};

TEST_P(BoostEqDc, SettlesAtShelfGain) {
    const DcCase c = GetParam();
    BoostEq eq{};
    const std::vector<float> out = run(eq, c.boost, 200, [](int, int side) { return side == 0 ? 1.0f : -0.5f; });
    const size_t last = out.size() - 2;
    // The coefficients' rounding moves the 0 Hz gain by up to about 5e-4.
    EXPECT_NEAR(out[last], c.gain, 1e-3 * c.gain);
    EXPECT_NEAR(out[last + 1], -0.5 * c.gain, 0.5e-3 * c.gain);
}

INSTANTIATE_TEST_SUITE_P(Boosts, BoostEqDc,
                         ::testing::Values(DcCase{64.0f, 2.0}, DcCase{0.6f, std::exp2(0.6 / 64.0)},
                                           DcCase{32.0f, std::exp2(0.5)}, DcCase{127.0f, std::exp2(127.0 / 64.0)},
                                           DcCase{128.0f, 4.0}));

TEST(BoostEq, NyquistPassesAtUnity) {
    BoostEq eq{};
    const std::vector<float> out = run(eq, 64.0f, 200, [](int i, int) { return (i & 1) ? -1.0f : 1.0f; });
    const size_t last = out.size() - 2;
    EXPECT_NEAR(std::fabs(out[last]), 1.0, 2e-4);
    EXPECT_NEAR(std::fabs(out[last - 2]), 1.0, 2e-4);
    EXPECT_NEAR(std::fabs(out[last + 1]), 1.0, 2e-4);
}

TEST(BoostEq, SmallFractionalBoostStillRuns) {
    BoostEq eq{};
    eq.setParameters(0.6f, kRates);
    EXPECT_EQ(eq.amount, 1);
    std::vector<float> buf = constantBlock(128, 1.0f, 1.0f);
    eq.render(buf.data(), 128);
    EXPECT_NE(buf[254], 1.0f);
}

// Off: the block comes back bit for bit, coefficients and history untouched.
TEST(BoostEq, OffLeavesBlockAndStateUntouched) {
    for (float boost : {0.0f, 0.4f, -0.5f}) {
        BoostEq eq{};
        run(eq, 64.0f, 3, [](int i, int side) { return std::sin(0.01f * static_cast<float>(i + side)); });
        const BoostEq before = eq;

        std::vector<float> buf(256);
        for (int i = 0; i < 256; ++i) buf[i] = std::sin(0.37f * static_cast<float>(i)) * 1e-3f - 0.25f;
        const std::vector<float> in = buf;
        eq.setParameters(boost, kRates);
        EXPECT_EQ(eq.amount, 0);
        eq.render(buf.data(), 128);

        EXPECT_EQ(0, std::memcmp(buf.data(), in.data(), buf.size() * sizeof(float))) << boost;
        EXPECT_EQ(0, std::memcmp(&eq.a1, &before.a1, sizeof(BoostEq) - offsetof(BoostEq, a1))) << boost;
    }
}

// 64 -> 0 -> 64 resumes from the stored history: the third block equals the
// second block of an unbroken run.
TEST(BoostEq, SwitchedOffAndOnResumesFromStoredState) {
    auto signal = [](int i, int side) { return std::sin(0.05f * static_cast<float>(i)) + (side ? 0.1f : 0.3f); };
    BoostEq broken{};
    run(broken, 64.0f, 1, signal);
    run(broken, 0.0f, 1, signal);
    const std::vector<float> resumed = run(broken, 64.0f, 1, [&](int i, int side) { return signal(i + 128, side); });

    BoostEq unbroken{};
    const std::vector<float> reference = run(unbroken, 64.0f, 2, signal);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(resumed[i], reference[256 + i]) << i;
}

TEST(BoostEq, SidesAreIndependent) {
    BoostEq stereo{};
    const std::vector<float> out = run(stereo, 100.0f, 2, [](int i, int side) { return side == 0 && i == 0 ? 1.0f : 0.0f; });
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out[2 * i + 1], 0.0f) << i;
    EXPECT_NE(out[0], 0.0f);
    EXPECT_NE(out[2 * 100], 0.0f);
}

// init once left the coefficients and history to the engine's zeroing: on a
// record of garbage the first block came out wrong.
TEST(BoostEq, InitIgnoresEarlierBytes) {
    garbage::expectInitIgnoresEarlierBytes<BoostEq>([](BoostEq& boost) {
        boost.init();
        boost.setParameters(90.0f, kRates);
        std::vector<float> buffer = garbage::testSignal(512);
        boost.render(buffer.data(), 256);
        return buffer;
    });
}

// Any number of strips up to a group renders together with the values each
// strip's own render gives, each with its own setting and history, over
// blocks of lengths 1, 77 and 128.
TEST(BoostEq, GroupRenderGivesEachStripItsOwnValues) {
    for (int count = 1; count <= kBoostGroup; ++count) {
        std::vector<BoostEq> alone(count), together(count);
        std::vector<std::vector<float>> bufAlone(count), bufTogether(count);
        for (int k = 0; k < count; ++k) {
            alone[k].init();
            alone[k].setParameters(10.0f + 14.5f * k, kRates);
            together[k] = alone[k];
        }
        for (int n : {128, 1, 77, 128}) {
            std::vector<BoostEq*> units;
            std::vector<float*> buffers;
            for (int k = 0; k < count; ++k) {
                bufAlone[k].resize(2 * n);
                for (int i = 0; i < 2 * n; ++i)
                    bufAlone[k][i] = std::sin(0.01f * (k + 1) * i + k) * (i % 2 ? 0.5f : 1.0f);
                bufTogether[k] = bufAlone[k];
                alone[k].render(bufAlone[k].data(), n);
                units.push_back(&together[k]);
                buffers.push_back(bufTogether[k].data());
            }
            boostGroupRender(units.data(), buffers.data(), count, n);
            for (int k = 0; k < count; ++k) {
                EXPECT_EQ(0, std::memcmp(bufAlone[k].data(), bufTogether[k].data(), sizeof(float) * 2 * n))
                    << count << " strips, strip " << k << ", " << n << " frames";
                EXPECT_EQ(0, std::memcmp(&alone[k], &together[k], sizeof(BoostEq)));
            }
        }
    }
}

}  // namespace
