#include "voice/lane_width.h"

namespace {

int widestAvailable() {
#if defined(NUVRAK_HAVE_AVX2_LANES)
    if (__builtin_cpu_supports("avx2")) return 8;
#endif
    return 4;
}

int chosenWidth = 0;  // 0: not chosen yet

}  // namespace

int laneWidth() {
    if (chosenWidth == 0) chosenWidth = widestAvailable();
    return chosenWidth;
}

int setLaneWidth(int width) {
    const int widest = widestAvailable();
    chosenWidth = width >= widest ? widest : width >= 4 ? 4 : 1;
    return chosenWidth;
}
