#include <gtest/gtest.h>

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

}  // namespace
