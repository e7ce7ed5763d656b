// The eight-lane form of the reverb. This file alone is compiled for AVX2;
// it is called only where the processor has it.

#include "effects/reverb_lanes.h"

void reverbRenderAvx2(Reverb& r, const float* send, float* mix, int n) {
    lanes::reverbRender<8>(r, send, mix, n);
}
