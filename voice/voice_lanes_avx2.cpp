// The eight-lane forms of the voice units. This file alone is compiled for
// AVX2; it is called only where the processor has it.

#include "voice/state_variable_filter_lanes.h"

void filterGroupRenderAvx2(lanes::FilterLaneGroup& group, float* samples, int n) {
    lanes::filterGroupRender<8>(group, samples, n);
}
