/*
 * Probes the processor for the widest lane width compiled in and keeps the result in one global
 * until setLaneWidth overwrites it.
 */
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

}  // namespace

int chosenLaneWidth = 0;

int chooseLaneWidth() {
    if (chosenLaneWidth == 0) chosenLaneWidth = widestAvailable();
    return chosenLaneWidth;
}

int setLaneWidth(int width) {
    const int widest = widestAvailable();
    // Rounds down: 12 gives 8 where widest is 8 or 16, else 4. Anything below 4, negatives
    // included, gives 1, never the 0 that means unchosen.
    chosenLaneWidth = width >= widest ? widest : width >= 8 && widest >= 8 ? 8 : width >= 4 ? 4 : 1;
    return chosenLaneWidth;
}
