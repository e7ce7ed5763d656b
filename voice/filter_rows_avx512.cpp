// The sixteen-lane forms of the voices' filters. This file alone is compiled
// for AVX-512 (F, VL, DQ and BW); it is called only where the processor has
// it.

#include "voice/state_variable_filter_lanes.h"

const lanes::FilterRowsForms& filterRowsFormsAvx512() {
    static constexpr lanes::FilterRowsForms kForms = lanes::filterRowsForms<16>();
    return kForms;
}
