/*
 * Caches one lane count for the units, zero meaning not yet chosen, and holds every request to
 * what the processor supports.
 */
#include "dsp/vector_width.h"

#if NUVRAK_VECTOR_WIDEST > 4
#include <cstdlib>

namespace {

// The only question asked of the processor about its instruction sets.
int widestAvailable() {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw")) {
        return 16;
    }
    if (__builtin_cpu_supports("avx2")) return 8;
    return 4;
}

}  // namespace

int chosenVectorWidth = 0;

int chooseVectorWidth() {
    if (chosenVectorWidth != 0) return chosenVectorWidth;
    const char* named = std::getenv("NUVRAK_VECTOR_WIDTH");
    // Text that is not a number reads as 0 and so selects the scalar width.
    return setVectorWidth(named != nullptr ? std::atoi(named) : 16);
}

int setVectorWidth(int width) {
    const int widest = widestAvailable();
    // Rounds down: with 16 available, 12 gives 8.
    chosenVectorWidth = width >= widest ? widest : width >= 8 ? 8 : width >= 4 ? 4 : 1;
    return chosenVectorWidth;
}
#else
int setVectorWidth(int) {
    // The width is a compile-time constant here, so the request is ignored.
    return vectorWidth();
}
#endif
