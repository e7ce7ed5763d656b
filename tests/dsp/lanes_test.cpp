#include <gtest/gtest.h>

#include <algorithm>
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

// The byte blocks: equal exactly where every byte is, each byte's value
// its own up to the largest, whatever the bytes.
TEST(Lanes, SixteenBytesCompareAndConvertAsBytesDo) {
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        uint8_t a[16], b[16];
        for (int k = 0; k < 16; ++k) a[k] = static_cast<uint8_t>(rng());
        std::memcpy(b, a, sizeof b);
        if (round % 2 == 1) b[rng() % 16] ^= static_cast<uint8_t>(1u << (rng() % 8));
        EXPECT_EQ(lanes::sameSixteenBytes(a, b), std::memcmp(a, b, sizeof a) == 0) << "round " << round;
        const uint8_t largest = static_cast<uint8_t>(rng());
        float out[16];
        lanes::sixteenByteValues(a, largest, out);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(out[k], static_cast<float>(std::min(a[k], largest))) << "round " << round << " byte " << k;
        }
    }
}

}  // namespace
