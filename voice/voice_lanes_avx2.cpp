// The eight-lane forms of the voice units. This file alone is compiled for
// AVX2; it is called only where the processor has it.

#include "voice/oscillator_lanes.h"
#include "voice/state_variable_filter_lanes.h"

void filterRowsRenderAvx2(lanes::FilterLaneGroup& group, lanes::LaneRamps& ramps,
                          const float* const* in, float* const* out, int n, bool second,
                          bool ramp) {
    lanes::kFilterRowsRoutines<8>[second][ramp](group, ramps, in, out, n);
}

void oscBoxRenderAvx2(Oscillator& osc, float* buffer, int n, int mode, bool ring) {
    using lanes::pulseValue;
    using lanes::renderBoxFiltered;
    using lanes::triangleValue;
    if (mode == 1) {
        ring ? renderBoxFiltered<8, triangleValue, true>(osc, buffer, n)
             : renderBoxFiltered<8, triangleValue, false>(osc, buffer, n);
    } else {
        ring ? renderBoxFiltered<8, pulseValue, true>(osc, buffer, n)
             : renderBoxFiltered<8, pulseValue, false>(osc, buffer, n);
    }
}

void noiseRowsRenderAvx2(lanes::NoiseLaneGroup& group, float* const* rows, int n) {
    lanes::noiseRowsRender<8>(group, rows, n);
}
