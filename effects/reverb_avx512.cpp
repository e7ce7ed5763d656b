// The sixteen-lane form of the reverb. This file alone is compiled for
// AVX-512; it is called only where the processor has it.

#include "effects/reverb_lanes.h"

void reverbRenderAvx512(Reverb& r, const float* send, float* mix, int n) {
    lanes::reverbRender<16>(r, send, mix, n);
}
