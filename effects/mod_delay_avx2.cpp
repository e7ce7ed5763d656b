// The eight-lane forms of the modulated delay. This file alone is compiled
// for AVX2; it is called only where the processor has it.

#include "effects/mod_delay_lanes.h"

void modDelayRenderInPlaceAvx2(ModDelay& d, float* buf, int n) {
    lanes::modDelayRenderInPlace<8>(d, buf, n);
}

void modDelayRenderFromSendAvx2(ModDelay& d, const float* send, float* mix, int n) {
    lanes::modDelayRenderFromSend<8>(d, send, mix, n);
}
