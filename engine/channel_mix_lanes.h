#pragma once
// The strip's block added into the buses in one pass, W frames at a time
// (W of a lane type the including file is compiled for): (L + R) * level
// into each send that is on (left loaded, right added, the sum scaled, the
// bus value added last), and each value times the main gain into the master
// mix. Every frame's arithmetic is the same at every width.

#include "dsp/lanes.h"
#include "engine/channel_strip.h"

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

template <int W, bool kReverb, bool kDelay>
void channelMixInto(const Channel& channel, const float* buffer, int n, const ChannelBuses& buses) {
    const float reverbLevel = channel.reverbLevel;
    const float delayLevel = channel.delayLevel;
    const float gain = channel.mainGain;
    float* const reverbSend = buses.reverbSend;
    float* const delaySend = buses.delaySend;
    float* const mix = buses.masterMix;
    // The loop is written out here, not handed to overTimeBy, so that the
    // levels and bus pointers stay in registers across the bus stores.
    const auto step = [=]<int V>(int i) {
        using L = Lanes<V>;
        const float* const frames = buffer + 2 * i;
        if constexpr (kReverb || kDelay) {
            L left, right;
            loadInterleaved(frames, left, right);
            const L sum = left + right;
            if constexpr (kReverb) {
                (L::loadUnaligned(reverbSend + i) + sum * L::splat(reverbLevel)).storeUnaligned(reverbSend + i);
            }
            if constexpr (kDelay) {
                (L::loadUnaligned(delaySend + i) + sum * L::splat(delayLevel)).storeUnaligned(delaySend + i);
            }
        }
        float* const out = mix + 2 * i;
        (L::loadUnaligned(out) + L::loadUnaligned(frames) * L::splat(gain)).storeUnaligned(out);
        (L::loadUnaligned(out + V) + L::loadUnaligned(frames + V) * L::splat(gain)).storeUnaligned(out + V);
    };
    int i = 0;
    for (; i + W <= n; i += W) step.template operator()<W>(i);
    for (; i < n; ++i) step.template operator()<1>(i);
}

}  // namespace NUVRAK_LANES_TARGET

// The strip's mix of one width, indexed by (reverb send on) + 2 (delay send
// on).
struct ChannelMixLaneRoutines {
    void (*mix[4])(const Channel& channel, const float* buffer, int n, const ChannelBuses& buses);
};

inline namespace NUVRAK_LANES_TARGET {

template <int W>
constexpr ChannelMixLaneRoutines channelMixLaneRoutines() {
    return {{channelMixInto<W, false, false>, channelMixInto<W, true, false>, channelMixInto<W, false, true>,
             channelMixInto<W, true, true>}};
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
