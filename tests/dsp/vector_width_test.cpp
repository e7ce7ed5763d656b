#include "dsp/vector_width.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A width asked for gives the widest the build and the processor have up
// to it, which asked for again is kept; the tables follow the width.
TEST(VectorWidth, GivesTheWidestAvailableUpToTheOneAskedFor) {
    const int widest = setVectorWidth(16);
    ASSERT_TRUE(widest == 16 || widest == 8 || widest == 4 || widest == 1) << widest;
    ASSERT_LE(widest, NUVRAK_VECTOR_WIDEST);
    // The 32-bit build has its one width alone.
    const int narrowest = setVectorWidth(1);
    const int tables[4] = {1, 4, 8, 16};
    for (int asked : {0, 1, 2, 4, 5, 8, 12, 16, 32}) {
        const int width = setVectorWidth(asked);
        EXPECT_EQ(vectorWidth(), width) << "asked " << asked;
        EXPECT_LE(width, std::max(narrowest, std::min(asked, widest))) << "asked " << asked;
        EXPECT_EQ(setVectorWidth(width), width) << "asked " << asked;
        if (asked >= widest) {
            EXPECT_EQ(width, widest) << "asked " << asked;
        }
        if (asked >= 4 && widest >= 4) {
            EXPECT_GE(width, 4) << "asked " << asked;
        }
        EXPECT_EQ(vectorTable(tables[0], tables[1], tables[2], tables[3]), width) << "asked " << asked;
    }
    setVectorWidth(16);
}

}  // namespace
