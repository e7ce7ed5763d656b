#include <gtest/gtest.h>

#include "tests/dsp/lanes_wide_checks.h"

namespace {

bool processorHasWideLanes() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
}

// Every sixteen-lane operation gives each lane the bits of the one-lane
// operation, on zeros, subnormals, normals, infinities and NaN alike.
TEST(WideLanes, EveryOperationMatchesTheScalarLaneByLane) {
    if (!processorHasWideLanes()) GTEST_SKIP() << "the processor has no AVX-512";
    for (unsigned seed : {1u, 2u, 3u}) EXPECT_EQ(wideLaneMismatches(seed), "") << "seed " << seed;
}

// The moves among quarters put every lane where it belongs, on values of
// every class.
TEST(WideLanes, QuarterMovesPutEveryLaneInPlace) {
    if (!processorHasWideLanes()) GTEST_SKIP() << "the processor has no AVX-512";
    for (unsigned seed : {1u, 2u}) EXPECT_EQ(wideQuarterMismatches(seed), "") << "seed " << seed;
}

}  // namespace
