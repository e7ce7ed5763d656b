#pragma once
// The master low cut and high cut: one-pole sections applied frame by frame,
// left then right. Per side, with input x, low-cut memory s and high-cut
// memory t: h = x - s; s += h * masterLowCutCoef; then t += (h - t) *
// masterHighCutCoef and the output is t, or, with a high-cut coefficient of
// exactly 1.0, the output is h and t is left alone. Coefficients are
// ((v + 1) / 128)^2 for global values v 0..127: the low cut runs from about
// 0.43 Hz (a DC blocker) up, the high cut is off at 127.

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
};
