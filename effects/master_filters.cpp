#include "effects/master_filters.h"

#include "dsp/dsp_math.h"

namespace {

constexpr uint32_t kOneBits = 0x3F800000;  // 1.0f

// With silent input the filter memories decay towards 0 and would end on a
// subnormal value, kept for good; long before, once a memory is below
// 2^-112, its product with the smallest coefficient (2^-14) is subnormal on
// every sample, which costs the processor a slow assist each time. A memory
// below 2^-100 (some 600 dB under full scale) is set to 0 at the block's
// end.
constexpr float kMemoryFloor = 0x1p-100f;

}  // namespace

void MasterFilters::init() {
    masterLowCutCoef = 0.0f;
    masterHighCutCoef = 0.0f;
    lowCutLeft = 0.0f;
    lowCutRight = 0.0f;
    highCutLeft = 0.0f;
    highCutRight = 0.0f;
}

void MasterFilters::setParameters(const float* params) {
    // ((v + 1) / 128)^2: exact for whole v, (v + 1)^2 / 16384; 127 gives 1.0.
    const float lowCut = (params[0] + 1.0f) * 0.0078125f;
    masterLowCutCoef = lowCut * lowCut;
    const float highCut = (params[1] + 1.0f) * 0.0078125f;
    masterHighCutCoef = highCut * highCut;
}

// A high-cut coefficient of exactly 1.0 would pass h unchanged, so that
// stage is skipped, tested once per block, and its memories stay as they are.
void MasterFilters::render(float* mix, int n) {
    const float lowCoef = masterLowCutCoef;
    const float highCoef = masterHighCutCoef;
    float sL = lowCutLeft;
    float sR = lowCutRight;
    float tL = highCutLeft;
    float tR = highCutRight;
    if (floatBits(highCoef) != kOneBits) {
        for (int i = 0; i < n; ++i) {
            const float hL = mix[2 * i] - sL;
            sL = sL + hL * lowCoef;
            tL = tL + (hL - tL) * highCoef;
            mix[2 * i] = tL;
            const float hR = mix[2 * i + 1] - sR;
            sR = sR + hR * lowCoef;
            tR = tR + (hR - tR) * highCoef;
            mix[2 * i + 1] = tR;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float hL = mix[2 * i] - sL;
            sL = sL + hL * lowCoef;
            mix[2 * i] = hL;
            const float hR = mix[2 * i + 1] - sR;
            sR = sR + hR * lowCoef;
            mix[2 * i + 1] = hR;
        }
    }
    lowCutLeft = settleToZero(sL, kMemoryFloor);
    lowCutRight = settleToZero(sR, kMemoryFloor);
    highCutLeft = settleToZero(tL, kMemoryFloor);
    highCutRight = settleToZero(tR, kMemoryFloor);
}
