#pragma once
// The master low cut and high cut: one-pole sections applied frame by frame,
// left then right. Per side, with input x, low-cut memory s and high-cut
// memory t: h = x - s; s += h * masterLowCutCoef; then t += (h - t) *
// masterHighCutCoef and the output is t, or, with a high-cut coefficient of
// exactly 1.0, the output is h and t is left alone. Coefficients are
// ((v + 1) / 128)^2 for global values v 0..127: the low cut runs from about
// 0.43 Hz (a DC blocker) up, the high cut is off at 127.

#include "dsp/lanes.h"

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// The filters' memories while a block runs, both sides in the low two
// lanes of four, for a loop that steps the filters frame by frame among
// other work (the master compressor's detector, whose recurrence then
// overlaps theirs). In the lanes' namespace, as the lanes it holds.
struct MasterFilterChains {
    Lanes<4> lowCoef;
    Lanes<4> highCoef;
    Lanes<4> low;   // s, the low-cut memories
    Lanes<4> high;  // t, the high-cut memories
    bool highCutOn;

    // One interleaved frame in place.
    inline void step(float* frame) {
        const Lanes<4> h = loadLowPair(frame) - low;
        low = low + h * lowCoef;
        Lanes<4> out = h;
        if (highCutOn) {
            high = high + (h - high) * highCoef;
            out = high;
        }
        storeLowPair(frame, out);
    }
};

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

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
    lanes::MasterFilterChains begin() const;
    void finish(const lanes::MasterFilterChains& chains);
};
