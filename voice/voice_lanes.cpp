#include "voice/voice_lanes.h"

#include "dsp/lanes.h"
#include <cstring>

#include "voice/lane_width.h"
#include "voice/oscillator_lanes.h"
#include "voice/state_variable_filter_lanes.h"

namespace {

using lanes::FilterLaneGroup;

constexpr int32_t kRouteSingle = 0;
constexpr int32_t kRouteParallel = 2;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

using lanes::LaneRamps;

void filterRows(FilterLaneGroup& group, LaneRamps& ramps, const float* const* in,
                float* const* out, int n, int width, bool second, bool third, bool ramp) {
#if defined(NUVRAK_HAVE_AVX2_LANES)
    if (width == 8) return filterRowsRenderAvx2(group, ramps, in, out, n, second, third, ramp);
#endif
    (void)width;
    lanes::kFilterRowsRoutines<4>[second][third][ramp](group, ramps, in, out, n);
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

// Stage k of a lane from a filter, or bypassing with zero states for none.
void loadStage(FilterLaneGroup& g, int k, int lane, const StateVariableFilter* filter) {
    g.freqCoef[k][lane] = filter != nullptr ? filter->freqCoef : 0.0f;
    g.damping[k][lane] = filter != nullptr ? filter->damping : 0.0f;
    g.low[k][lane] = filter != nullptr ? filter->low : 0.0f;
    g.band[k][lane] = filter != nullptr ? filter->band : 0.0f;
    for (int t = 0; t < lanes::kTapCount; ++t) g.tap[k][t][lane] = 0;
    g.tap[k][filter != nullptr ? svfFoldedMode(filter->mode) : lanes::kTapBypass][lane] = kAllOnes;
}

void loadLane(FilterLaneGroup& g, int lane, const Voice& voice) {
    loadStage(g, 0, lane, &voice.filter[0]);
    loadStage(g, 1, lane, &voice.filter[1]);
    loadStage(g, 2, lane, thirdFilter(voice));
    g.mix1[lane] = voice.filterMix1;
    g.mix2[lane] = voice.filterMix2;
    const int32_t route = routing(voice);
    g.routeSingle[lane] = route == kRouteSingle ? kAllOnes : 0;
    g.routeParallel[lane] = route == kRouteParallel ? kAllOnes : 0;
    g.routeSerial[lane] = route != kRouteSingle && route != kRouteParallel ? kAllOnes : 0;
}

void clearLane(FilterLaneGroup& g, int lane) {
    for (int k = 0; k < lanes::kFilterStages; ++k) loadStage(g, k, lane, nullptr);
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

void renderGroup(Voice* const* voices, float* const* signals, int count, int n, int width,
                 VoiceLaneScratch& scratch) {
    FilterLaneGroup group;
    const float* in[8];
    float* out[8];
    for (int l = 0; l < width; ++l) {
        if (l < count) {
            loadLane(group, l, *voices[l]);
            in[l] = signals[l];
            out[l] = signals[l];
        } else {
            clearLane(group, l);
            in[l] = kSilentRow;
            out[l] = scratch.unusedLane;
        }
    }
    // The voices finished in the lanes take their ramps in the filter loop.
    LaneRamps ramps;
    bool anyRamped = false;
    bool anySecond = false;
    bool anyThird = false;
    for (int l = 0; l < width; ++l) {
        const bool ramped = l < count && finishedInLanes(*voices[l]);
        ramps.amplitude[l] = ramped ? voices[l]->amplitude : 0.0f;
        ramps.step[l] = ramped ? voices[l]->amplitudeStep : 0.0f;
        ramps.ramped[l] = ramped ? kAllOnes : 0;
        anyRamped |= ramped;
        anySecond |= l < count && routing(*voices[l]) != kRouteSingle;
        anyThird |= l < count && distortionIsFilter(voices[l]->distortion);
    }
    filterRows(group, ramps, in, out, n, width, anySecond, anyThird, anyRamped);
    for (int l = 0; l < count; ++l) storeLane(group, l, *voices[l]);
    for (int l = 0; l < count; ++l) {
        if (ramps.ramped[l] != 0) voices[l]->amplitude = ramps.amplitude[l];
    }
}

constexpr int kNoiseMode = 4;

bool isNoise(const Oscillator& osc) {
    return (osc.mode & 7) == kNoiseMode;
}

// The noise oscillators of one stage in lanes: four lanes where no more are
// in use, eight where the processor has them and more are; the rows of
// lanes without an oscillator go to scratch, with a level of 0.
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
    if (lanesUsed == 8) {
        noiseRowsRenderAvx2(g, laneRows, n);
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
        Oscillator* noise[8];
        float* noiseRows[8];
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
        if (noiseCount == 1) {
            oscRender(*noise[0], noiseRows[0], n);
        } else if (noiseCount > 1) {
            renderNoiseLanes(noise, noiseRows, noiseCount, n, width, scratch);
        }
    }
}

}  // namespace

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
    renderGroup(voices, signals, count, n, width, scratch);
    for (int k = 0; k < count; ++k) {
        if (!finishedInLanes(*voices[k])) voiceFinish(*voices[k], signals[k], n);
    }
}
