// The eight-lane forms of the voice units. This file alone is compiled for
// AVX2; it is called only where the processor has it.

#include "voice/distortion_lanes.h"
#include "voice/oscillator_lanes.h"
#include "voice/pan_lanes.h"

// Turns run-time arguments into template arguments, so each choice of routine is made once per
// call, before any frame is rendered. In the oscillator table ring picks the row and mode the
// column, with no range check, so mode must be a valid column.
void oscLanesRenderAvx2(Oscillator& osc, float* buffer, int n, int mode, bool ring, bool first) {
    (first ? lanes::kLaneModeRoutines<8, true> : lanes::kLaneModeRoutines<8>)[ring][mode](osc, buffer, n);
}

void noiseRowsRenderAvx2(lanes::NoiseLaneGroup& group, float* const* rows, int n, int width) {
    // Any width other than 8 takes the four-lane form.
    width == 8 ? lanes::noiseRowsRender<8>(group, rows, n) : lanes::noiseRowsRender<4>(group, rows, n);
}

void distortionValuesRenderAvx2(const Distortion& unit, const float* in, float* out, int n,
                                int mode) {
    // Only mode 1 selects the true form; 0 and 2 alike take the false one.
    mode == 1 ? lanes::distortionValuesRender<8, true>(unit, in, out, n)
              : lanes::distortionValuesRender<8, false>(unit, in, out, n);
}

void addPannedRenderAvx2(const float* signal, float* channelBuffer, int n, float left,
                         float right) {
    lanes::pannedRender<8, false>(signal, channelBuffer, n, left, right);
}

// flatten asks for the calls in this body to be inlined where possible, pannedRender included.
[[gnu::flatten]] void storePannedRenderAvx2(const float* signal, float* channelBuffer, int n, float left,
                                            float right) {
    lanes::pannedRender<8, true>(signal, channelBuffer, n, left, right);
}
