// The sixteen-lane forms of the voice units that run over time. This file
// alone is compiled for AVX-512 (F, VL, DQ and BW); it is called only where
// the processor has it.

#include "voice/distortion_lanes.h"
#include "voice/oscillator_lanes.h"
#include "voice/pan_lanes.h"

void oscLanesRenderAvx512(Oscillator& osc, float* buffer, int n, int mode, bool ring, bool first) {
    (first ? lanes::kLaneModeRoutines<16, true> : lanes::kLaneModeRoutines<16>)[ring][mode](osc, buffer, n);
}

void distortionValuesRenderAvx512(const Distortion& unit, const float* in, float* out, int n,
                                  int mode) {
    mode == 1 ? lanes::distortionValuesRender<16, true>(unit, in, out, n)
              : lanes::distortionValuesRender<16, false>(unit, in, out, n);
}

void addPannedRenderAvx512(const float* signal, float* channelBuffer, int n, float left,
                           float right) {
    lanes::pannedRender<16, false>(signal, channelBuffer, n, left, right);
}

[[gnu::flatten]] void storePannedRenderAvx512(const float* signal, float* channelBuffer, int n, float left,
                                              float right) {
    lanes::pannedRender<16, true>(signal, channelBuffer, n, left, right);
}
