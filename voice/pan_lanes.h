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

// The store form as one routine with its loop inlined, so that it keeps
// the pan in registers.
template <int W>
[[gnu::flatten]] void storePannedRender(const float* signal, float* channelBuffer, int n, float left,
                                        float right) {
    pannedRender<W, true>(signal, channelBuffer, n, left, right);
}

}  // namespace NUVRAK_LANES_TARGET

// The pan of one width, indexed by [store].
struct PanLaneRoutines {
    void (*panned[2])(const float* signal, float* channelBuffer, int n, float left, float right);
};

inline namespace NUVRAK_LANES_TARGET {

template <int W>
constexpr PanLaneRoutines panLaneRoutines() {
    return {{pannedRender<W, false>, storePannedRender<W>}};
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
