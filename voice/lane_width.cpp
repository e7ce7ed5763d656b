#include "voice/lane_width.h"

namespace {

int widestAvailable() {
#if defined(NUVRAK_HAVE_AVX512_LANES)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
        return 16;
#endif
#if defined(NUVRAK_HAVE_AVX2_LANES)
    if (__builtin_cpu_supports("avx2")) return 8;
#endif
    return 4;
}

int chosenWidth = 0;  // the widest in use; 0: not chosen yet

int chosen() {
    if (chosenWidth == 0) chosenWidth = widestAvailable();
    return chosenWidth;
}

}  // namespace

int laneWidth() {
    const int width = chosen();
    return width > 8 ? 8 : width;
}

int wideWidth() {
    return chosen();
}

int setLaneWidth(int width) {
    const int widest = widestAvailable();
    chosenWidth = width >= widest ? widest : width >= 8 && widest >= 8 ? 8 : width >= 4 ? 4 : 1;
    return chosenWidth;
}
