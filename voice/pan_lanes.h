#pragma once
// A voice's signal panned into its channel's interleaved stereo buffer, W
// frames at a time: each frame's two sums are those of one frame alone.
// The store form writes what adding into cleared frames would (0 + x, so
// that -0 becomes +0), for the first voice of a buffer.

#include "dsp/lanes.h"

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

template <int W, bool Store>
void pannedRender(const float* signal, float* channelBuffer, int n, float left, float right) {
    overTimeBy<W>(0, n, [&]<int V>(int i) {
        using L = Lanes<V>;
        const L s = L::loadUnaligned(signal + i);
        if constexpr (Store) {
            const L zero = L::splat(0.0f);
            storeInterleaved(channelBuffer + 2 * i, zero + s * L::splat(left), zero + s * L::splat(right));
        } else {
            addInterleaved(channelBuffer + 2 * i, s * L::splat(left), s * L::splat(right));
        }
    });
}


}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// The eight-frame forms, compiled for AVX2; call only where the processor
// has it. Each entry holds one form alone, so that its loop is inlined and
// keeps the pan in registers.
void addPannedRenderAvx2(const float* signal, float* channelBuffer, int n, float left, float right);
void storePannedRenderAvx2(const float* signal, float* channelBuffer, int n, float left, float right);

// The sixteen-frame form, compiled for AVX-512; call only where the
// processor has it.
void addPannedRenderAvx512(const float* signal, float* channelBuffer, int n, float left,
                           float right);
void storePannedRenderAvx512(const float* signal, float* channelBuffer, int n, float left,
                             float right);
