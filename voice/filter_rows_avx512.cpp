// The sixteen-lane forms of the voices' filters. This file alone is compiled
// for AVX-512 (F, VL, DQ and BW); it is called only where the processor has
// it.

#include "voice/state_variable_filter_lanes.h"

void filterRowsRenderAvx512(lanes::FilterLaneGroup* groups, lanes::LaneRamps* ramps,
                            const float* const* in, float* const* out, int n, int groupCount,
                            bool second, bool third, bool ramp) {
    const auto& routines = groupCount == 2 ? lanes::kFilterRowsRoutines<16, 2>
                                           : lanes::kFilterRowsRoutines<16, 1>;
    routines[second][third][ramp](groups, ramps, in, out, n);
}
