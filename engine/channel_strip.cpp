#include "engine/channel_strip.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "dsp/lanes.h"
#include "effects/boost_eq_lanes.h"
#include "engine/engine_vectors.h"
#include "voice/state_variable_filter_lanes.h"

namespace {

// The most strips of one channelGroupProcess call: one per MIDI channel.
constexpr int kMaxGroupStrips = 16;

// The strip's fixed level scale, 0.6 in single precision (0.6000000238418579).
constexpr float kStripHeadroom = 0.6f;

void distortionThenDelay(Channel& channel, float* buffer, int n) {
    distortionRenderStereo(channel.distortion, buffer, buffer, n);
    channel.modDelay.renderInPlace(buffer, n);
}

void delayThenDistortion(Channel& channel, float* buffer, int n) {
    channel.modDelay.renderInPlace(buffer, n);
    distortionRenderStereo(channel.distortion, buffer, buffer, n);
}

using EffectOrderRoutine = void (*)(Channel&, float*, int);
constexpr EffectOrderRoutine kEffectOrders[2] = {distortionThenDelay, delayThenDistortion};

#if !defined(__OPTIMIZE_SIZE__)
using lanes::Lanes;

// A stereo filter pair's lanes as BoostVector's: left and right of strip
// 2v, then of strip 2v + 1. tapMask[t - 1] is set in the lanes whose mode
// is t (1..5).
struct FilterVector {
    Lanes<4> f, q, low, band;
    Lanes<4> tapMask[5];
};

// The filters of two strips, sides[0..3] left and right of each.
FilterVector filterVectorOf(StateVariableFilter* const* sides) {
    const auto lanesOf = [sides](float StateVariableFilter::*field) {
        return lanes::fromSingles({sides[0]->*field}, {sides[1]->*field}, {sides[2]->*field},
                                  {sides[3]->*field});
    };
    FilterVector u{lanesOf(&StateVariableFilter::freqCoef), lanesOf(&StateVariableFilter::damping),
                   lanesOf(&StateVariableFilter::low), lanesOf(&StateVariableFilter::band), {}};
    const auto maskOf = [sides](int l, int t) {
        return Lanes<1>{std::bit_cast<float>(svfFoldedMode(sides[l]->mode) == t ? ~0u : 0u)};
    };
    for (int t = 1; t <= 5; ++t) {
        u.tapMask[t - 1] = lanes::fromSingles(maskOf(0, t), maskOf(1, t), maskOf(2, t), maskOf(3, t));
    }
    return u;
}

void filterVectorStore(const FilterVector& u, StateVariableFilter* const* sides) {
    alignas(16) float low[4];
    alignas(16) float band[4];
    u.low.store(low);
    u.band.store(band);
    for (int l = 0; l < 4; ++l) {
        sides[l]->low = low[l];
        sides[l]->band = band[l];
    }
}

// One frame of both strips in place at a and at b, as svfRenderStereo's
// loop forms it. Every tap is formed and each lane keeps its own by its
// mask: the extra operations are off the recurrence, which bounds the loop
// (a form per mode measured no faster).
[[gnu::always_inline]] inline void filterVectorStep(FilterVector& u, float* a, float* b) {
    const Lanes<4> high = lanes::svfTwoPasses(lanes::loadPairs(a, b), u.f, u.q, u.low, u.band);
    const Lanes<4> y =
        (u.tapMask[0] & svfTap<1>(high, u.band, u.low)) | (u.tapMask[1] & svfTap<2>(high, u.band, u.low)) |
        (u.tapMask[2] & svfTap<3>(high, u.band, u.low)) | (u.tapMask[3] & svfTap<4>(high, u.band, u.low)) |
        (u.tapMask[4] & svfTap<5>(high, u.band, u.low));
    lanes::storePairs(y, a, b);
}

// Up to four boosts and four filter pairs of one pass over the block.
constexpr int kLaneStrips = 4;
struct StripLanes {
    BoostVector boost[kLaneStrips / 2];
    FilterVector filter[kLaneStrips / 2];
    float* boostBuffers[kLaneStrips];
    float* filterBuffers[kLaneStrips];
};

// The boosts' and the filters' recurrences (some 9 and 24 cycles a frame)
// in one loop, each frame's boosts before its filters: a strip with both
// filters its boosted frame.
template <int B, int F>
void renderStripLanes(StripLanes& s, int n) {
    std::array<BoostVector, B> boost;
    std::array<FilterVector, F> filter;
    for (int v = 0; v < B; ++v) boost[v] = s.boost[v];
    for (int v = 0; v < F; ++v) filter[v] = s.filter[v];
    for (int i = 0; i < n; ++i) {
        for (int v = 0; v < B; ++v) {
            boostVectorStep(boost[v], s.boostBuffers[2 * v] + 2 * i, s.boostBuffers[2 * v + 1] + 2 * i);
        }
        for (int v = 0; v < F; ++v) {
            filterVectorStep(filter[v], s.filterBuffers[2 * v] + 2 * i, s.filterBuffers[2 * v + 1] + 2 * i);
        }
    }
    for (int v = 0; v < B; ++v) s.boost[v] = boost[v];
    for (int v = 0; v < F; ++v) s.filter[v] = filter[v];
}

using StripLanesRoutine = void (*)(StripLanes&, int);
template <int B>
constexpr StripLanesRoutine kByFilterVectors[3] = {renderStripLanes<B, 0>, renderStripLanes<B, 1>,
                                                   renderStripLanes<B, 2>};
// By boost vectors, then filter vectors.
constexpr const StripLanesRoutine* kStripLanes[3] = {kByFilterVectors<0>, kByFilterVectors<1>,
                                                     kByFilterVectors<2>};

// The boosts (on) and the groupable filter pairs (filters: left and right
// of each strip) on their buffers, in passes of up to kLaneStrips of each;
// the first pass takes the boosts, more than kLaneStrips of them run in
// their own groups first. Lanes without a strip run zeroed units over a
// silent buffer of their own.
void renderBoostsAndFilters(BoostEq* const* boosts, float* const* boostBuffers, int boostCount,
                            StateVariableFilter* const* filters, float* const* filterBuffers,
                            int filterCount, int n) {
    if (boostCount > kLaneStrips) {
        for (int first = 0; first < boostCount; first += kBoostGroup) {
            boostGroupRender(boosts + first, boostBuffers + first, std::min(kBoostGroup, boostCount - first), n);
        }
        boostCount = 0;
    }
    alignas(16) float unused[2 * kMaxBlockFrames];
    std::memset(unused, 0, sizeof(float) * 2 * static_cast<size_t>(n));
    BoostEq noBoost{};
    StateVariableFilter noFilter{};
    for (int done = 0; boostCount > 0 || done < filterCount;) {
        const int f = std::min(kLaneStrips, filterCount - done);
        BoostEq* boost[kLaneStrips];
        StateVariableFilter* sides[2 * kLaneStrips];
        StripLanes s;
        for (int k = 0; k < kLaneStrips; ++k) {
            boost[k] = k < boostCount ? boosts[k] : &noBoost;
            s.boostBuffers[k] = k < boostCount ? boostBuffers[k] : unused;
            sides[2 * k] = k < f ? filters[2 * (done + k)] : &noFilter;
            sides[2 * k + 1] = k < f ? filters[2 * (done + k) + 1] : &noFilter;
            s.filterBuffers[k] = k < f ? filterBuffers[done + k] : unused;
        }
        const int boostVectors = (boostCount + 1) / 2;
        const int filterVectors = (f + 1) / 2;
        for (int v = 0; v < boostVectors; ++v) s.boost[v] = boostVectorOf(*boost[2 * v], *boost[2 * v + 1]);
        for (int v = 0; v < filterVectors; ++v) s.filter[v] = filterVectorOf(sides + 4 * v);
        kStripLanes[boostVectors][filterVectors](s, n);
        for (int v = 0; v < boostVectors; ++v) boostVectorStore(s.boost[v], *boost[2 * v], *boost[2 * v + 1]);
        for (int v = 0; v < filterVectors; ++v) filterVectorStore(s.filter[v], sides + 4 * v);
        for (int k = 0; k < 2 * f; ++k) sides[k]->step = 2;
        boostCount = 0;
        done += f;
    }
}
#endif

}  // namespace

void channelInit(Channel& channel) {
    distortionReset(channel.distortion);
    channel.modDelay.init();
    channel.compressor.init();
    channel.boost.init();
    // Clearing both marks forces the next updateChannel and channelSetup to run in full; with
    // either left set, unchanged parameters would be skipped.
    channel.setupDone = 0;
    channel.passPatch = nullptr;
}

// Every step is a function of the parameters alone (the compressor clears
// its detectors only when its mode changes), so a set-up with the bits of
// the last one has nothing to do.
void channelSetup(Channel& channel, const float* params, const RateConstants& rates) {
    const size_t bytes = sizeof channel.setupParams;
    // Only the parameters are compared, so different rates alone do not trigger a new set-up.
    if (channel.setupDone != 0 && std::memcmp(params, channel.setupParams, bytes) == 0) return;
    std::memcpy(channel.setupParams, params, bytes);
    channel.setupDone = 1;
    channel.mainGain = params[kChannelGain] * 0.0078125f * kStripHeadroom;
    // The sends follow the main gain: gain 100 gives 0.46875, and send 64 then gives 0.5 * 0.6 *
    // 0.46875 = 0.140625.
    channel.reverbLevel = params[kChannelReverbSend] * 0.0078125f * kStripHeadroom * channel.mainGain;
    channel.delayLevel = params[kChannelDelaySend] * 0.0078125f * kStripHeadroom * channel.mainGain;
    channel.effectOrder = roundToInt(params[kChannelEffectOrder]);
    distortionSetup(channel.distortion, params + kChannelDistortionParams, rates);
    channel.modDelay.setParameters(params + kChannelModDelayParams, rates);
    channel.compressor.setParameters(params + kChannelCompressorParams);
    channel.boost.setParameters(params[kChannelBoost], rates);
}

void channelProcess(Channel& channel, float* buffer, int n, float* envelopeBuffer) {
    channel.compressor.render(buffer, n, envelopeBuffer);
    channel.boost.render(buffer, n);
    channelEffects(channel, buffer, n);
}

void channelEffects(Channel& channel, float* buffer, int n) {
    // Any nonzero order maps to 1, keeping the index inside the two-entry table.
    kEffectOrders[channel.effectOrder != 0 ? 1 : 0](channel, buffer, n);
}

void channelGroupProcess(Channel* channels, const int* which, float* const* buffers, int count, int n,
                         CompressorGroupScratch& scratch) {
    Compressor* compressors[kMaxGroupStrips];
    BoostEq* boosts[kMaxGroupStrips];
    float* boostBuffers[kMaxGroupStrips];
    int boostCount = 0;
    for (int k = 0; k < count; ++k) {
        Channel& channel = channels[which[k]];
        compressors[k] = &channel.compressor;
        if (channel.boost.amount == 0) continue;
        boosts[boostCount] = &channel.boost;
        boostBuffers[boostCount] = buffers[k];
        ++boostCount;
    }
    for (int first = 0; first < count; first += kCompressorGroup) {
        compressorGroupRender(compressors + first, buffers + first, std::min(kCompressorGroup, count - first), n,
                              scratch);
    }
#if defined(__OPTIMIZE_SIZE__)
    for (int first = 0; first < boostCount; first += kBoostGroup) {
        boostGroupRender(boosts + first, boostBuffers + first, std::min(kBoostGroup, boostCount - first), n);
    }
    for (int k = 0; k < count; ++k) channelEffects(channels[which[k]], buffers[k], n);
#else
    // Each strip's effects touch only its own records and buffer, so the
    // strips may be taken stage by stage: the delays that come before the
    // distortion, the boosts and the groupable filters together, then the
    // rest in each strip's order. A strip whose delay sits between its
    // boost and its distortion keeps its distortion out of the lanes.
    StateVariableFilter* filters[2 * kMaxGroupStrips];
    float* filterBuffers[kMaxGroupStrips];
    bool filtered[kMaxGroupStrips];
    int filterCount = 0;
    for (int k = 0; k < count; ++k) {
        Channel& channel = channels[which[k]];
        const bool boostOn = channel.boost.amount != 0;
        const bool delayFirst = channel.effectOrder != 0;
        if (delayFirst && !boostOn) channel.modDelay.renderInPlace(buffers[k], n);
        Distortion& unit = channel.distortion;
        filtered[k] = !(delayFirst && boostOn) && distortionIsFilter(unit) &&
                      svfStereoGroupable(unit.filterLeft, unit.filterRight);
        if (!filtered[k]) continue;
        filters[2 * filterCount] = &unit.filterLeft;
        filters[2 * filterCount + 1] = &unit.filterRight;
        filterBuffers[filterCount] = buffers[k];
        ++filterCount;
    }
    renderBoostsAndFilters(boosts, boostBuffers, boostCount, filters, filterBuffers, filterCount, n);
    for (int k = 0; k < count; ++k) {
        Channel& channel = channels[which[k]];
        const bool delayFirst = channel.effectOrder != 0;
        if (delayFirst && channel.boost.amount != 0) {
            channelEffects(channel, buffers[k], n);
            continue;
        }
        if (!filtered[k]) distortionRenderStereo(channel.distortion, buffers[k], buffers[k], n);
        if (!delayFirst) channel.modDelay.renderInPlace(buffers[k], n);
    }
#endif
}

// The frames of the width in use at a time (four at the scalar width).
void channelMix(const Channel& channel, const float* buffer, int n, const ChannelBuses& buses) {
    const int routine = (channel.reverbLevel != 0.0f ? 1 : 0) + (channel.delayLevel != 0.0f ? 2 : 0);
    engineVectors().channelMix.mix[routine](channel, buffer, n, buses);
}

void channelRender(Channel& channel, int n, const ChannelBuses& buses) {
    channelProcess(channel, buses.channelBuffer, n, buses.envelopeBuffer);
    channelMix(channel, buses.channelBuffer, n, buses);
}
