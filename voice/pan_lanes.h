#pragma once
// A voice's signal panned into its channel's interleaved stereo buffer, W
// frames at a time: each frame's two sums are those of one frame alone.

#include "dsp/lanes.h"

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

template <int W>
void addPannedRender(const float* signal, float* channelBuffer, int n, float left, float right) {
    overTimeBy<W>(0, n, [&]<int V>(int i) {
        using L = Lanes<V>;
        const L s = L::loadUnaligned(signal + i);
        addInterleaved(channelBuffer + 2 * i, s * L::splat(left), s * L::splat(right));
    });
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// The eight-frame form, compiled for AVX2; call only where the processor
// has it.
void addPannedRenderAvx2(const float* signal, float* channelBuffer, int n, float left, float right);

// The sixteen-frame form, compiled for AVX-512; call only where the
// processor has it.
void addPannedRenderAvx512(const float* signal, float* channelBuffer, int n, float left,
                           float right);
