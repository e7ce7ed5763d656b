#pragma once
// A strip's block added into the buses, in lanes over time for the lane
// widths the including file is compiled for (see dsp/lanes.h).

#include "dsp/lanes.h"
#include "engine/channel_strip.h"

// The eight-lane forms, compiled for AVX2 in a file of their own; indexed
// by (reverb send on) + 2 (delay send on).
void channelMixAvx2(int routine, const Channel& channel, const float* buffer, int n, const ChannelBuses& buses);

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// The strip's block added into the buses in one pass: (L + R) * level into
// each send that is on (left loaded, right added, the sum scaled, the bus
// value added last), and each value times the main gain into the master
// mix. Every sample is its own, so W frames at a time give the values one
// frame at a time gives.
template <int W, bool kReverb, bool kDelay>
void mixInto(const Channel& channel, const float* buffer, int n, const ChannelBuses& buses) {
    const float reverbLevel = channel.reverbLevel;
    const float delayLevel = channel.delayLevel;
    const float gain = channel.mainGain;
    float* const reverbSend = buses.reverbSend;
    float* const delaySend = buses.delaySend;
    float* const mix = buses.masterMix;
    overTimeBy<W>(0, n, [&]<int V>(int i) {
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
    });
}

using MixRoutine = void (*)(const Channel&, const float*, int, const ChannelBuses&);

template <int W>
constexpr MixRoutine kMixRoutines[4] = {mixInto<W, false, false>, mixInto<W, true, false>, mixInto<W, false, true>,
                                        mixInto<W, true, true>};

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
