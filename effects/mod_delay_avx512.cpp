// The sixteen-lane forms of the modulated delay. This file alone is compiled
// for AVX-512; it is called only where the processor has it.

#include "effects/mod_delay_lanes.h"

void modDelayRenderInPlaceAvx512(ModDelay& d, float* buf, int n) {
    lanes::modDelayRenderInPlace<16>(d, buf, n);
}

void modDelayRenderFromSendAvx512(ModDelay& d, const float* send, float* mix, int n) {
    lanes::modDelayRenderFromSend<16>(d, send, mix, n);
}
