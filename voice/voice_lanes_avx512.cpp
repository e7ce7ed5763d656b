// The sixteen-lane forms of the voice units that run over time. This file
// alone is compiled for AVX-512 (F, VL, DQ and BW); it is called only where
// the processor has it.

#include "voice/oscillator_lanes.h"

void oscLanesRenderAvx512(Oscillator& osc, float* buffer, int n, int mode, bool ring) {
    lanes::kLaneModeRoutines<16>[ring][mode](osc, buffer, n);
}
