// The sixteen-lane forms of the voices' filters. This file alone is compiled
// for AVX-512 (F, VL, DQ and BW); it is called only where the processor has
// it.

#include "voice/state_variable_filter_lanes.h"

void filterRowsRenderAvx512(lanes::FilterLaneGroup* groups, lanes::LaneRamps* ramps,
                            lanes::LaneNoise* noise, const float* const* in, float* const* out,
                            int n, int groupCount, int form) {
    const auto& routines = groupCount == 2 ? lanes::kFilterRowsRoutines<16, 2>
                                           : lanes::kFilterRowsRoutines<16, 1>;
    routines[form](groups, ramps, noise, in, out, n);
}
