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
lanes::MasterFilterChains MasterFilters::begin() const {
    using lanes::Lanes;
    return {Lanes<4>::splat(masterLowCutCoef), Lanes<4>::splat(masterHighCutCoef),
            lanes::pairOf({lowCutLeft}, {lowCutRight}), lanes::pairOf({highCutLeft}, {highCutRight}),
            floatBits(masterHighCutCoef) != kOneBits};
}

void MasterFilters::finish(const lanes::MasterFilterChains& chains) {
    alignas(16) float low[4];
    alignas(16) float high[4];
    chains.low.store(low);
    chains.high.store(high);
    lowCutLeft = settleToZero(low[0], kMemoryFloor);
    lowCutRight = settleToZero(low[1], kMemoryFloor);
    highCutLeft = settleToZero(high[0], kMemoryFloor);
    highCutRight = settleToZero(high[1], kMemoryFloor);
}

// Both sides run in the low two lanes of one vector, one frame after
// another; the test of the high cut moves out of the loop.
void MasterFilters::render(float* mix, int n) {
    lanes::MasterFilterChains chains = begin();
    if (chains.highCutOn) {
        for (int i = 0; i < n; ++i) chains.step(mix + 2 * i);
    } else {
        for (int i = 0; i < n; ++i) chains.step(mix + 2 * i);
    }
    finish(chains);
}
