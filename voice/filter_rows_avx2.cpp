// The eight-lane forms of the voices' filters. This file alone is compiled
// for AVX2 (with its loops of constant count unrolled, so that the
// transposes keep their rows in registers); it is called only where the
// processor has it.

#include "voice/state_variable_filter_lanes.h"

const lanes::FilterRowsForms& filterRowsFormsAvx2() {
    static constexpr lanes::FilterRowsForms kForms = lanes::filterRowsForms<8>();
    return kForms;
}
