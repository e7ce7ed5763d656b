// The eight-lane forms of the voices' filters. This file alone is compiled
// for AVX2 (with its loops of constant count unrolled, so that the
// transposes keep their rows in registers); it is called only where the
// processor has it.

#include "voice/state_variable_filter_lanes.h"

void filterRowsRenderAvx2(lanes::FilterLaneGroup* groups, lanes::LaneRamps* ramps,
                          lanes::LaneNoise* noise, const float* const* in, float* const* out,
                          int n, int groupCount, int form) {
    static constexpr const std::array<lanes::FilterRowsRoutine, lanes::kFilterRowsForms>* kRoutines[] = {
        &lanes::kFilterRowsRoutines<8, 1>, &lanes::kFilterRowsRoutines<8, 2>,
        &lanes::kFilterRowsRoutines<8, 3>, &lanes::kFilterRowsRoutines<8, 4>};
    (*kRoutines[groupCount - 1])[form](groups, ramps, noise, in, out, n);
}
