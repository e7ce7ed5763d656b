#pragma once
// The master low cut and high cut: one-pole sections applied frame by frame,
// left then right. Per side, with input x, low-cut memory s and high-cut
// memory t: h = x - s; s += h * masterLowCutCoef; then t += (h - t) *
// masterHighCutCoef and the output is t, or, with a high-cut coefficient of
// exactly 1.0, the output is h and t is left alone. Coefficients are
// ((v + 1) / 128)^2 for global values v 0..127: the low cut runs from about
// 0.43 Hz (a DC blocker) up, the high cut is off at 127.

#include <emmintrin.h>

#include "dsp/lanes.h"

// The filters' memories while a block runs, both sides in the low two
// lanes of a vector, for a loop that steps the filters frame by frame
// among other work (the master compressor's detector, whose recurrence
// then overlaps theirs). Plain SSE, the same on every target.
struct MasterFilterChains {
    __m128 lowCoef;
    __m128 highCoef;
    __m128 low;   // s, the low-cut memories
    __m128 high;  // t, the high-cut memories
    bool highCutOn;

    // One interleaved frame in place.
    inline void step(float* frame) {
        const __m128 h = _mm_sub_ps(lanes::loadLowPair(frame).v, low);
        low = _mm_add_ps(low, _mm_mul_ps(h, lowCoef));
        __m128 out = h;
        if (highCutOn) {
            high = _mm_add_ps(high, _mm_mul_ps(_mm_sub_ps(h, high), highCoef));
            out = high;
        }
        lanes::storeLowPair(frame, lanes::Lanes<4>{out});
    }
};

struct MasterFilters {
    float masterLowCutCoef;
    float masterHighCutCoef;
    float lowCutLeft;
    float lowCutRight;
    float highCutLeft;
    float highCutRight;

    // Both coefficients 0 (silence until set up) and the memories cleared.
    void init();
    // params[0] the low cut, params[1] the high cut, global values 0..127.
    void setParameters(const float* params);
    // Filters n interleaved frames of mix in place.
    void render(float* mix, int n);
    // A block stepped frame by frame: begin, then step each frame in turn,
    // then finish (which settles the memories once, as render does).
    MasterFilterChains begin() const;
    void finish(const MasterFilterChains& chains);
};
