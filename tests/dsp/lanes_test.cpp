#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>

#include "dsp/vector_width.h"
#include "tests/dsp/lanes_checks.h"
#include "tests/dsp/lanes_widths.h"

namespace {

// Every operation gives each lane the bits of the one-lane operation, at
// every width the processor has.
TEST(Lanes, EveryOperationMatchesTheScalarLaneByLaneAtEveryWidth) {
    for (unsigned seed : {1u, 2u, 3u}) EXPECT_EQ(laneMismatches<4>(seed), "") << "seed " << seed;
    if constexpr (NUVRAK_VECTOR_WIDEST >= 8) {
        if (setVectorWidth(8) == 8) {
            for (unsigned seed : {1u, 2u, 3u}) EXPECT_EQ(laneMismatches8(seed), "") << "seed " << seed;
        }
    }
    if constexpr (NUVRAK_VECTOR_WIDEST >= 16) {
        if (setVectorWidth(16) == 16) {
            for (unsigned seed : {1u, 2u, 3u}) EXPECT_EQ(laneMismatches16(seed), "") << "seed " << seed;
        }
    }
    setVectorWidth(16);
}

// The moves among quarters put every lane where it belongs, on values of
// every class.
TEST(Lanes, QuarterMovesPutEveryLaneInPlace) {
    if constexpr (NUVRAK_VECTOR_WIDEST >= 16) {
        if (setVectorWidth(16) != 16) GTEST_SKIP() << "the processor has no AVX-512";
        for (unsigned seed : {1u, 2u}) EXPECT_EQ(wideQuarterMismatches(seed), "") << "seed " << seed;
        setVectorWidth(16);
    } else {
        GTEST_SKIP() << "the build has no sixteen-lane forms";
    }
}

// The moves of four lanes among pairs and singles.
TEST(Lanes, PairMovesPutEveryLaneInPlace) {
    using L4 = lanes::Lanes<4>;
    using L1 = lanes::Lanes<1>;
    alignas(16) const float a[4] = {1.0f, -0.0f, 3e-40f, 4.0f};
    alignas(16) const float b[4] = {5.0f, 6.0f, -7.0f, 8.5f};
    const auto lanesOf = [](L4 v) {
        std::array<float, 4> out;
        v.storeUnaligned(out.data());
        return out;
    };
    const L4 x = L4::load(a), y = L4::load(b);
    using F = std::array<float, 4>;
    const auto same = [](F p, F q) { return std::memcmp(p.data(), q.data(), sizeof p) == 0; };
    EXPECT_TRUE(same(lanesOf(lanes::fromSingles(L1{a[0]}, L1{a[1]}, L1{b[2]}, L1{b[3]})), F{a[0], a[1], b[2], b[3]}));
    EXPECT_TRUE(same(lanesOf(lanes::pairOf(L1{a[1]}, L1{b[0]})), F{a[1], b[0], 0.0f, 0.0f}));
    EXPECT_TRUE(same(lanesOf(lanes::interleaveLow(x, y)), F{a[0], b[0], a[1], b[1]}));
    EXPECT_TRUE(same(lanesOf(lanes::interleaveHigh(x, y)), F{a[2], b[2], a[3], b[3]}));
    EXPECT_TRUE(same(lanesOf(lanes::highPairDown(x)), F{a[2], a[3], a[2], a[3]}));
    EXPECT_TRUE(same(lanesOf(lanes::joinLowPairs(x, y)), F{a[0], a[1], b[0], b[1]}));
    EXPECT_TRUE(same(lanesOf(lanes::loadPairs(a + 1, b + 2)), F{a[1], a[2], b[2], b[3]}));
    float pairs[5] = {9.0f, 9.0f, 9.0f, 9.0f, 9.0f};
    lanes::storePairs(x, pairs + 3, pairs);
    EXPECT_TRUE(std::memcmp(pairs, F{a[2], a[3], 9.0f, a[0]}.data(), 4 * sizeof(float)) == 0 && pairs[4] == a[1]);
}

// The larger of two values keeps the second operand's exact bits wherever
// the comparison fails: equal values, zeros of both signs and NaN of
// either side (whose payload a loose NaN check would not see).
TEST(Lanes, AboveOrKeepsTheSecondWhereTheFirstIsNotAbove) {
    const float nanA = std::bit_cast<float>(0x7FC12345u);
    const float nanB = std::bit_cast<float>(0xFFC54321u);
    struct Case {
        float a, b, expected;
    };
    const Case cases[] = {
        {2.0f, 1.0f, 2.0f},   {1.0f, 2.0f, 2.0f},   {0.0f, -0.0f, -0.0f}, {-0.0f, 0.0f, 0.0f},
        {nanA, 1.0f, 1.0f},   {1.0f, nanB, nanB},   {nanA, nanB, nanB},   {-1.0f, -2.0f, -1.0f},
        {0x1p-149f, 0.0f, 0x1p-149f},
    };
    for (const Case& c : cases) {
        alignas(64) float a[16], b[16], out[16];
        for (int l = 0; l < 16; ++l) {
            a[l] = c.a;
            b[l] = c.b;
        }
        const auto bits = [](float x) { return std::bit_cast<uint32_t>(x); };
        EXPECT_EQ(bits(lanes::aboveOr(lanes::Lanes<1>{c.a}, lanes::Lanes<1>{c.b}).v), bits(c.expected))
            << c.a << " " << c.b;
        lanes::aboveOr(lanes::Lanes<4>::load(a), lanes::Lanes<4>::load(b)).store(out);
        for (int l = 0; l < 4; ++l) EXPECT_EQ(bits(out[l]), bits(c.expected)) << c.a << " " << c.b;
    }
}

// The byte blocks and words of floats: equal exactly where every byte is, each byte's value
// its own up to the largest, whatever the bytes.
TEST(Lanes, SixteenBytesCompareAndConvertAsBytesDo) {
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        uint8_t a[16], b[16];
        for (int k = 0; k < 16; ++k) a[k] = static_cast<uint8_t>(rng());
        std::memcpy(b, a, sizeof b);
        if (round % 2 == 1) b[rng() % 16] ^= static_cast<uint8_t>(1u << (rng() % 8));
        EXPECT_EQ(lanes::sameSixteenBytes(a, b), std::memcmp(a, b, sizeof a) == 0) << "round " << round;
        float f[4], g[4];
        std::memcpy(f, a, sizeof f);
        std::memcpy(g, b, sizeof g);
        uint32_t same = 0;
        for (int l = 0; l < 4; ++l) same |= std::memcmp(f + l, g + l, sizeof(float)) == 0 ? 1u << l : 0u;
        EXPECT_EQ(lanes::sameBitsOfFour(f, g), same) << "round " << round;
        const uint8_t largest = static_cast<uint8_t>(rng());
        float out[16];
        lanes::sixteenByteValues(a, largest, out);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(out[k], static_cast<float>(std::min(a[k], largest))) << "round " << round << " byte " << k;
        }
    }
}

}  // namespace
