#include "voice/voice_lanes.h"

#include <algorithm>
#include <cstring>

#include "dsp/lanes.h"

#include "voice/lane_width.h"
#include "voice/oscillator_lanes.h"
#include "voice/state_variable_filter_lanes.h"

namespace {

using lanes::FilterLaneGroup;

constexpr int32_t kRouteSingle = 0;
constexpr int32_t kRouteParallel = 2;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

using lanes::LaneRamps;

constexpr int kMaxGroupVoices = lanes::kMaxFilterGroups * lanes::kMaxLanes;

void filterRows(FilterLaneGroup* groups, LaneRamps* ramps, const float* const* in,
                float* const* out, int n, int width, int groupCount, bool second, bool third,
                bool ramp) {
#if defined(NUVRAK_HAVE_AVX512_LANES)
    if (width == 16) {
        return filterRowsRenderAvx512(groups, ramps, in, out, n, groupCount, second, third, ramp);
    }
#endif
#if defined(NUVRAK_HAVE_AVX2_LANES)
    if (width == 8) {
        return filterRowsRenderAvx2(groups, ramps, in, out, n, groupCount, second, third, ramp);
    }
#endif
    (void)width;
    const auto& routines = groupCount == 2 ? lanes::kFilterRowsRoutines<4, 2>
                                           : lanes::kFilterRowsRoutines<4, 1>;
    routines[second][third][ramp](groups, ramps, in, out, n);
}

bool filterRuns(const StateVariableFilter& filter) {
    return svfFoldedMode(filter.mode) != 0;
}

// Voice routing as the scalar route reads it: the low byte of the value.
int32_t routing(const Voice& voice) {
    return voice.filterRouting & 0xFF;
}

bool secondFilterRuns(const Voice& voice) {
    return routing(voice) != kRouteSingle && filterRuns(voice.filter[1]);
}

// The third stage's filter: the distortion unit's mono filter where the
// unit is in a filter mode, else none.
const StateVariableFilter* thirdFilter(const Voice& voice) {
    return distortionIsFilter(voice.distortion) ? &voice.distortion.filterLeft : nullptr;
}

// Stage k of a lane from a filter, or bypassing with zero states for none;
// the tap masks are clear beforehand. A lane in use marks its tap used.
void loadStage(FilterLaneGroup& g, int k, int lane, const StateVariableFilter* filter, bool inUse) {
    g.freqCoef[k][lane] = filter != nullptr ? filter->freqCoef : 0.0f;
    g.damping[k][lane] = filter != nullptr ? filter->damping : 0.0f;
    g.low[k][lane] = filter != nullptr ? filter->low : 0.0f;
    g.band[k][lane] = filter != nullptr ? filter->band : 0.0f;
    const int tap = filter != nullptr ? svfFoldedMode(filter->mode) : lanes::kTapBypass;
    g.tap[k][tap][lane] = kAllOnes;
    if (inUse) g.tapsUsed[k] |= 1u << tap;
}

void loadLane(FilterLaneGroup& g, int lane, const Voice& voice) {
    loadStage(g, 0, lane, &voice.filter[0], true);
    loadStage(g, 1, lane, &voice.filter[1], true);
    loadStage(g, 2, lane, thirdFilter(voice), true);
    g.mix1[lane] = voice.filterMix1;
    g.mix2[lane] = voice.filterMix2;
    const int32_t route = routing(voice);
    g.routeSingle[lane] = route == kRouteSingle ? kAllOnes : 0;
    g.routeParallel[lane] = route == kRouteParallel ? kAllOnes : 0;
    g.routeSerial[lane] = route != kRouteSingle && route != kRouteParallel ? kAllOnes : 0;
}

// A lane of no voice: its outputs are never read, so its taps need not be
// among those formed.
void clearLane(FilterLaneGroup& g, int lane) {
    for (int k = 0; k < lanes::kFilterStages; ++k) loadStage(g, k, lane, nullptr, false);
    g.mix1[lane] = 0.0f;
    g.mix2[lane] = 0.0f;
    g.routeSingle[lane] = kAllOnes;
    g.routeParallel[lane] = 0;
    g.routeSerial[lane] = 0;
}

// Only filters that really ran take their lane's states; a bypassed or
// unrouted filter keeps its own.
void storeLane(const FilterLaneGroup& g, int lane, Voice& voice) {
    StateVariableFilter* const stages[lanes::kFilterStages] = {
        &voice.filter[0], &voice.filter[1],
        distortionIsFilter(voice.distortion) ? &voice.distortion.filterLeft : nullptr};
    const bool ran[lanes::kFilterStages] = {filterRuns(voice.filter[0]), secondFilterRuns(voice),
                                           stages[2] != nullptr && filterRuns(*stages[2])};
    for (int k = 0; k < lanes::kFilterStages; ++k) {
        if (!ran[k]) continue;
        stages[k]->low = g.low[k][lane];
        stages[k]->band = g.band[k][lane];
    }
}

// A voice's distortion and ramp run in the lanes unless the distortion is
// on and not a filter; such voices run both in voiceFinish afterwards.
bool finishedInLanes(const Voice& voice) {
    return !distortionRuns(voice.distortion) || distortionIsFilter(voice.distortion);
}

// Read for the lanes of a group that has no voice there.
alignas(16) const float kSilentRow[kMaxBlockFrames] = {};

// Up to kMaxFilterGroups lane groups of `width` voices each, run side by
// side.
void renderGroup(Voice* const* voices, float* const* signals, int count, int n, int width,
                 VoiceLaneScratch& scratch) {
    const int groupCount = (count + width - 1) / width;
    FilterLaneGroup groups[lanes::kMaxFilterGroups];
    LaneRamps ramps[lanes::kMaxFilterGroups];
    const float* in[kMaxGroupVoices];
    float* out[kMaxGroupVoices];
    // The voices finished in the lanes take their ramps in the filter loop.
    bool anyRamped = false;
    bool anySecond = false;
    bool anyThird = false;
    for (int j = 0; j < groupCount * width; ++j) {
        FilterLaneGroup& group = groups[j / width];
        LaneRamps& ramp = ramps[j / width];
        const int l = j % width;
        const bool used = j < count;
        if (l == 0) {
            std::memset(group.tap, 0, sizeof group.tap);
            for (uint32_t& taps : group.tapsUsed) taps = 0;
        }
        if (used) {
            loadLane(group, l, *voices[j]);
            in[j] = signals[j];
            out[j] = signals[j];
        } else {
            clearLane(group, l);
            in[j] = kSilentRow;
            out[j] = scratch.unusedLane;
        }
        const bool ramped = used && finishedInLanes(*voices[j]);
        ramp.amplitude[l] = ramped ? voices[j]->amplitude : 1.0f;
        ramp.step[l] = ramped ? voices[j]->amplitudeStep : 0.0f;
        anyRamped |= ramped;
        anySecond |= used && routing(*voices[j]) != kRouteSingle;
        anyThird |= used && distortionIsFilter(voices[j]->distortion);
    }
    filterRows(groups, ramps, in, out, n, width, groupCount, anySecond, anyThird, anyRamped);
    for (int j = 0; j < count; ++j) {
        storeLane(groups[j / width], j % width, *voices[j]);
        if (finishedInLanes(*voices[j])) voices[j]->amplitude = ramps[j / width].amplitude[j % width];
    }
}

constexpr int kNoiseMode = 4;

bool isNoise(const Oscillator& osc) {
    return (osc.mode & 7) == kNoiseMode;
}

// The noise oscillators of one stage in lanes: four lanes where no more are
// in use, eight where the processor has them and more are; the rows of
// lanes without an oscillator go to scratch, with a level of 0. Where the
// processor has AVX2 both forms run from the AVX2 unit.
void renderNoiseLanes(Oscillator* const* oscs, float* const* rows, int count, int n, int width,
                      VoiceLaneScratch& scratch) {
    const int lanesUsed = count <= 4 ? 4 : width;
    lanes::NoiseLaneGroup g{};
    float* laneRows[8];
    for (int l = 0; l < lanesUsed; ++l) {
        if (l < count) {
            const Oscillator& osc = *oscs[l];
            g.seed[l] = osc.noiseSeed;
            g.coef[l] = osc.noiseCoef;
            g.damp[l] = osc.noiseDamp;
            g.gain[l] = osc.gain;
            g.low[l] = osc.noiseLow;
            g.band[l] = osc.noiseBand;
            g.ring[l] = (osc.ringMod & 1) != 0;
            laneRows[l] = rows[l];
        } else {
            laneRows[l] = scratch.unusedLane;
        }
    }
    if (count < lanesUsed) std::memset(scratch.unusedLane, 0, sizeof scratch.unusedLane);
#if defined(NUVRAK_HAVE_AVX2_LANES)
    if (width == 8) {
        noiseRowsRenderAvx2(g, laneRows, n, lanesUsed);
    } else
#endif
    {
        lanes::noiseRowsRender<4>(g, laneRows, n);
    }
    for (int l = 0; l < count; ++l) {
        Oscillator& osc = *oscs[l];
        osc.noiseSeed = g.seed[l];
        osc.noiseLow = g.low[l];
        osc.noiseBand = g.band[l];
    }
}

// The oscillators of the group in stages: every voice's first oscillator,
// then every second, then every third, so that each voice's oscillators
// still combine in their order. The noise oscillators of a stage run in
// lanes when there are two or more, the others one by one.
void renderOscillators(Voice* const* voices, float* const* signals, int count, int n, int width,
                       VoiceLaneScratch& scratch) {
    for (int k = 0; k < count; ++k) {
        std::memset(signals[k], 0, sizeof(float) * static_cast<size_t>(n));
    }
    for (int stage = 0; stage < 3; ++stage) {
        Oscillator* noise[kMaxGroupVoices];
        float* noiseRows[kMaxGroupVoices];
        int noiseCount = 0;
        for (int k = 0; k < count; ++k) {
            Oscillator& osc = voices[k]->osc[stage];
            if (isNoise(osc)) {
                noise[noiseCount] = &osc;
                noiseRows[noiseCount] = signals[k];
                ++noiseCount;
            } else {
                oscRender(osc, signals[k], n);
            }
        }
        for (int first = 0; first < noiseCount; first += width) {
            const int lanesCount = std::min(width, noiseCount - first);
            if (lanesCount == 1) {
                oscRender(*noise[first], noiseRows[first], n);
            } else {
                renderNoiseLanes(noise + first, noiseRows + first, lanesCount, n, width, scratch);
            }
        }
    }
}

}  // namespace

// The filters run in lanes of the widest vectors the processor has
// (sixteen with AVX-512), the oscillators in those of laneWidth().
// The 32-bit build has eight vector registers, too few for two groups'
// states, coefficients and samples at once; it keeps to one group.
int voiceGroupCapacity() {
    const int width = wideWidth();
#if defined(__i386__)
    return width;
#else
    return width == 1 ? 1 : lanes::kMaxFilterGroups * width;
#endif
}

void voiceGroupRender(Voice* const* voices, float* const* signals, int count, int n,
                      float* second, VoiceLaneScratch& scratch) {
    const int width = laneWidth();
    if (width == 1) {
        for (int k = 0; k < count; ++k) {
            voiceOscillators(*voices[k], signals[k], n);
            filterRoute(*voices[k], signals[k], second, n);
            voiceFinish(*voices[k], signals[k], n);
        }
        return;
    }
    renderOscillators(voices, signals, count, n, width, scratch);
    renderGroup(voices, signals, count, n, wideWidth(), scratch);
    for (int k = 0; k < count; ++k) {
        if (!finishedInLanes(*voices[k])) voiceFinish(*voices[k], signals[k], n);
    }
}
