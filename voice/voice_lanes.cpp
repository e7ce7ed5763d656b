#include "voice/voice_lanes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "dsp/lanes.h"

#include "dsp/vector_width.h"
#include "voice/voice_vectors.h"

namespace {

using lanes::FilterLaneGroup;

constexpr int32_t kRouteSingle = 0;
constexpr int32_t kRouteParallel = 2;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

using lanes::LaneNoise;
using lanes::LaneRamps;

constexpr int kMaxGroupVoices = lanes::kMaxFilterVoices;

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
// returns the lane's tap.
int loadStage(FilterLaneGroup& g, int k, int lane, const StateVariableFilter* filter) {
    g.freqCoef[k][lane] = filter != nullptr ? filter->freqCoef : 0.0f;
    g.damping[k][lane] = filter != nullptr ? filter->damping : 0.0f;
    g.low[k][lane] = filter != nullptr ? filter->low : 0.0f;
    g.band[k][lane] = filter != nullptr ? filter->band : 0.0f;
    return filter != nullptr ? svfFoldedMode(filter->mode) : lanes::kTapBypass;
}

void takeStates(StateVariableFilter& filter, const FilterLaneGroup& g, int k, int lane) {
    filter.low = g.low[k][lane];
    filter.band = g.band[k][lane];
}

// The routing of a lane; a lane of no voice takes the first filter's
// output alone.
void loadRouting(FilterLaneGroup& g, int lane, const Voice* voice) {
    const int32_t route = voice != nullptr ? routing(*voice) : kRouteSingle;
    g.mix1[lane] = voice != nullptr ? voice->filterMix1 : 0.0f;
    g.mix2[lane] = voice != nullptr ? voice->filterMix2 : 0.0f;
    g.routeSingle[lane] = route == kRouteSingle ? kAllOnes : 0;
    g.routeParallel[lane] = route == kRouteParallel ? kAllOnes : 0;
    g.routeSerial[lane] = route != kRouteSingle && route != kRouteParallel ? kAllOnes : 0;
}

// The tap masks of stage k that the run reads (bit t: tap t's) from each
// lane's tap, each written whole so that none needs clearing first.
void formTapMasks(FilterLaneGroup& g, int k, const int8_t (&taps)[lanes::kMaxLanes], uint32_t read) {
    for (int t = 0; t < lanes::kTapCount; ++t) {
        if ((read & (1u << t)) == 0) continue;
        for (int l = 0; l < lanes::kMaxLanes; ++l) g.tap[k][t][l] = taps[l] == t ? kAllOnes : 0;
    }
}

// A voice's distortion and ramp run in the lanes unless the distortion is
// on and not a filter; such voices run both in voiceFinish afterwards.
bool finishedInLanes(const Voice& voice) {
    return !distortionRuns(voice.distortion) || distortionIsFilter(voice.distortion);
}

// Lane l's noise oscillator stepped in the filter run, into a group
// cleared before (the lanes of no such oscillator: silent states, not
// added).
void loadNoise(LaneNoise& g, int lane, const Oscillator& osc) {
    g.noise.seed[lane] = osc.noiseSeed;
    g.noise.coef[lane] = osc.noiseCoef;
    g.noise.damp[lane] = osc.noiseDamp;
    g.noise.gain[lane] = osc.gain;
    g.noise.low[lane] = osc.noiseLow;
    g.noise.band[lane] = osc.noiseBand;
    g.added[lane] = kAllOnes;
}

void takeNoise(Oscillator& osc, const LaneNoise& g, int lane) {
    osc.noiseSeed = g.noise.seed[lane];
    osc.noiseLow = g.noise.low[lane];
    osc.noiseBand = g.noise.band[lane];
}

// Read for the lanes of a group that has no voice there.
alignas(16) const float kSilentRow[kMaxBlockFrames] = {};

// Up to kMaxFilterGroups lane groups of `width` voices each, run side by
// side in the narrowest form of the run that has every stage some voice
// runs: the second where some voice routes a second filter, the third where
// some voice's distortion is a filter, the ramps where some voice finishes
// in the lanes. The first noiseCount voices have noise that the run steps
// (filterNoise), the others none.
void renderLanes(Voice* const* voices, float* const* signals, const int8_t* filterNoise,
                 int noiseCount, int count, int n, const VoiceVectors& vectors, VoiceLaneScratch& scratch) {
    const int width = vectors.filterWidth;
    // Lane j is lane j AND (width - 1) of group j >> widthShift: the width
    // is a power of two, and the divisions would be the processor's.
    const int widthShift = std::countr_zero(static_cast<unsigned>(width));
    const int laneMask = width - 1;
    const int groupCount = (count + width - 1) >> widthShift;
    const int laneCount = groupCount * width;
    FilterLaneGroup groups[lanes::kMaxFilterGroups];
    LaneRamps ramps[lanes::kMaxFilterGroups];
    LaneNoise noise[lanes::kMaxFilterGroups];
    const float* in[kMaxGroupVoices];
    float* out[kMaxGroupVoices];
    // Each voice's filter of each stage (none for the third where its
    // distortion is not a filter); the lanes of no voice take none.
    const StateVariableFilter* stages[lanes::kFilterStages][kMaxGroupVoices];
    // The voices finished in the lanes take their ramps in the filter loop.
    bool ramped[kMaxGroupVoices];
    bool anyRamped = false;
    bool anySecond = false;
    bool anyThird = false;
    // The groups that step noise (noiseColumn); the lanes of those groups
    // without noise add none.
    const int column = lanes::noiseColumn(noiseCount, width);
    const int noiseGroups = lanes::noiseGroupCount(column, groupCount);
    for (int gi = 0; gi < noiseGroups; ++gi) noise[gi] = LaneNoise{};
    for (int j = 0; j < noiseCount; ++j) {
        loadNoise(noise[j >> widthShift], j & laneMask, voices[j]->osc[filterNoise[j]]);
    }
    for (int j = 0; j < count; ++j) {
        const Voice& voice = *voices[j];
        // A voice in single routing bypasses the second stage, as the
        // lanes of no voice do.
        stages[0][j] = &voice.filter[0];
        stages[1][j] = routing(voice) != kRouteSingle ? &voice.filter[1] : nullptr;
        stages[2][j] = thirdFilter(voice);
        ramped[j] = finishedInLanes(voice);
        anyRamped |= ramped[j];
        anySecond |= routing(voice) != kRouteSingle;
        anyThird |= stages[2][j] != nullptr;
        in[j] = signals[j];
        out[j] = signals[j];
    }
    for (int j = count; j < laneCount; ++j) {
        in[j] = kSilentRow;
        out[j] = scratch.unusedLane;
    }
    // Each lane's tap of each stage; the lanes past the width bypass. Every
    // stage is loaded: the form that runs (the narrowest with what the
    // voices need) runs the stages it has for every lane, those that no
    // voice needs as bypasses.
    int8_t taps[lanes::kFilterStages][lanes::kMaxFilterGroups][lanes::kMaxLanes] = {};
    for (int k = 0; k < lanes::kFilterStages; ++k) {
        for (int gi = 0; gi < groupCount; ++gi) {
            FilterLaneGroup& group = groups[gi];
            uint32_t used = 0;
            for (int l = 0; l < width; ++l) {
                const int j = gi * width + l;
                const StateVariableFilter* filter = j < count ? stages[k][j] : nullptr;
                const int tap = loadStage(group, k, l, filter);
                taps[k][gi][l] = static_cast<int8_t>(tap);
                if (j < count) used |= 1u << tap;
            }
            group.tapsUsed[k] = used;
        }
    }
    const int formIndex = lanes::filterFormIndex(anySecond, anyThird, anyRamped,
                                                 lanes::firstTapChoice(groups, groupCount), width);
    const lanes::FilterForm& form = lanes::kFilterForms[formIndex];
    const bool run[lanes::kFilterStages] = {true, form.second, form.third};
    const lanes::FirstTapChoice choice = form.firstTaps;
    for (int k = 0; k < lanes::kFilterStages; ++k) {
        if (!run[k]) continue;
        for (int gi = 0; gi < groupCount; ++gi) {
            const uint32_t read = lanes::tapMasksRead(groups[gi].tapsUsed[k], k, choice);
            if (read != 0) formTapMasks(groups[gi], k, taps[k][gi], read);
        }
    }
    for (int j = 0; j < laneCount; ++j) {
        const int gi = j >> widthShift;
        const int l = j & laneMask;
        if (form.second) loadRouting(groups[gi], l, j < count ? voices[j] : nullptr);
        if (form.ramp) {
            const bool r = j < count && ramped[j];
            ramps[gi].amplitude[l] = r ? voices[j]->amplitude : 1.0f;
            ramps[gi].step[l] = r ? voices[j]->amplitudeStep : 0.0f;
        }
    }
    vectors.filterRows.run[groupCount - 1][column][formIndex](groups, ramps, noise, in, out, n);
    // Only filters that really ran take their lane's states; a bypassed or
    // unrouted filter keeps its own.
    for (int j = 0; j < count; ++j) {
        const int gi = j >> widthShift;
        const int l = j & laneMask;
        Voice& voice = *voices[j];
        if (filterRuns(voice.filter[0])) takeStates(voice.filter[0], groups[gi], 0, l);
        if (anySecond && secondFilterRuns(voice)) takeStates(voice.filter[1], groups[gi], 1, l);
        if (stages[2][j] != nullptr && filterRuns(*stages[2][j])) {
            takeStates(voice.distortion.filterLeft, groups[gi], 2, l);
        }
        if (ramped[j]) voice.amplitude = ramps[gi].amplitude[l];
        if (j < noiseCount) takeNoise(voice.osc[filterNoise[j]], noise[gi], l);
    }
}

// renderLanes with the voices whose noise the filter run steps first, so
// that they fill as few lane groups as they can.
void renderGroup(Voice* const* voices, float* const* signals, const int8_t* filterNoise,
                 int count, int n, const VoiceVectors& vectors, VoiceLaneScratch& scratch) {
    int noiseCount = 0;
    for (int j = 0; j < count; ++j) noiseCount += filterNoise[j] >= 0 ? 1 : 0;
    if (noiseCount == 0) return renderLanes(voices, signals, filterNoise, 0, count, n, vectors, scratch);
    // A stable partition without a branch on each voice: whether a voice
    // has such noise changes from voice to voice.
    Voice* ordered[kMaxGroupVoices];
    float* rows[kMaxGroupVoices];
    int8_t stages[kMaxGroupVoices];
    int front = 0;
    int back = noiseCount;
    for (int j = 0; j < count; ++j) {
        const bool noisy = filterNoise[j] >= 0;
        const int at = noisy ? front : back;
        front += noisy ? 1 : 0;
        back += noisy ? 0 : 1;
        ordered[at] = voices[j];
        rows[at] = signals[j];
        stages[at] = filterNoise[j];
    }
    renderLanes(ordered, rows, stages, noiseCount, count, n, vectors, scratch);
}

constexpr int kNoiseMode = 4;

bool isNoise(const Oscillator& osc) {
    return (osc.mode & 7) == kNoiseMode;
}

// Each oscillator's part as kind: 0 renders nothing, 1 adds noise, 2 adds
// another mode, 3 reads the row (ring modulation, FM).
constexpr int8_t kOscKinds[2][8] = {{0, 2, 2, 2, 1, 3, 0, 0}, {0, 3, 3, 3, 3, 3, 0, 0}};

// The stage for the kinds k0, k1, k2 of the three oscillators, indexed by
// 16 k0 + 4 k1 + k2.
constexpr std::array<int8_t, 64> kFilterNoiseStages = [] {
    std::array<int8_t, 64> table{};
    for (int index = 0; index < 64; ++index) {
        const int kinds[3] = {index >> 4, (index >> 2) & 3, index & 3};
        int rendering[3];
        int count = 0;
        for (int stage = 0; stage < 3; ++stage) {
            if (kinds[stage] != 0) rendering[count++] = stage;
        }
        int8_t chosen = -1;
        if (count > 0 && kinds[rendering[count - 1]] == 1) {
            chosen = static_cast<int8_t>(rendering[count - 1]);
        } else if (count == 2 && kinds[rendering[0]] == 1 && kinds[rendering[1]] != 3) {
            chosen = static_cast<int8_t>(rendering[0]);
        }
        table[static_cast<size_t>(index)] = chosen;
    }
    return table;
}();

int oscKind(const Oscillator& osc) {
    return kOscKinds[osc.ringMod & 1][osc.mode & 7];
}

// The stage whose noise oscillator the filter run steps and adds to the
// voice's row instead of renderOscillators, or -1 for none. The run adds
// row + noise, which is the stage's own addition where the noise is the
// last oscillator that renders (the row holds the earlier ones' result), and
// also where it is the first of exactly two that render and the other adds
// (neither ring nor FM) into the zeroed row: (0 + y) + z = y + (0 + z) for
// all y and z, signed zeros included. Ring-modulated noise, and noise that
// a later ring or FM stage reads, stay in renderOscillators.
int filterNoiseStage(const Voice& voice) {
    const int index = 16 * oscKind(voice.osc[0]) + 4 * oscKind(voice.osc[1]) + oscKind(voice.osc[2]);
    return kFilterNoiseStages[static_cast<size_t>(index)];
}

// The noise oscillators of one stage in lanes: four lanes where no more are
// in use, the rows' widest where more are; the rows of lanes without an
// oscillator go to scratch, with a level of 0.
void renderNoiseLanes(Oscillator* const* oscs, float* const* rows, int count, int n,
                      const lanes::NoiseRowsRoutines& routines, VoiceLaneScratch& scratch) {
    const int lanesUsed = count <= 4 ? 4 : routines.widest;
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
    (lanesUsed == 4 ? routines.four : routines.wide)(g, laneRows, n);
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
// lanes when there are two or more, the others one by one; those of
// filterNoise's stages run in the filter run instead. Only the rows whose
// first oscillator is noise are cleared: the others' first oscillators
// write them as into cleared rows.
void renderOscillators(Voice* const* voices, float* const* signals, const int8_t* filterNoise,
                       int count, int n, const VoiceVectors& vectors, VoiceLaneScratch& scratch) {
    const lanes::NoiseRowsRoutines& noiseRows = vectors.noiseRows;
    const int width = noiseRows.widest;
    for (int k = 0; k < count; ++k) {
        if (isNoise(voices[k]->osc[0])) std::memset(signals[k], 0, sizeof(float) * static_cast<size_t>(n));
    }
    for (int stage = 0; stage < 3; ++stage) {
        Oscillator* noise[kMaxGroupVoices];
        float* rowsOfNoise[kMaxGroupVoices];
        int noiseCount = 0;
        for (int k = 0; k < count; ++k) {
            Oscillator& osc = voices[k]->osc[stage];
            if (stage == filterNoise[k]) {
                continue;
            } else if (isNoise(osc)) {
                noise[noiseCount] = &osc;
                rowsOfNoise[noiseCount] = signals[k];
                ++noiseCount;
            } else {
                oscRenderWith(vectors.oscillator, osc, signals[k], n, stage == 0);
            }
        }
        for (int first = 0; first < noiseCount; first += width) {
            const int lanesCount = std::min(width, noiseCount - first);
            if (lanesCount == 1) {
                oscRenderWith(vectors.oscillator, *noise[first], rowsOfNoise[first], n);
            } else {
                renderNoiseLanes(noise + first, rowsOfNoise + first, lanesCount, n, noiseRows, scratch);
            }
        }
    }
}

}  // namespace

// The filters run in lanes of the widest vectors the processor has
// (sixteen with AVX-512), the noise oscillators in rows of up to eight: two
// groups of sixteen, four of eight (the run's cost hardly grows with them),
// two of four, one on the 32-bit build (maxFilterGroups).
int voiceGroupCapacity() {
    const int width = voiceVectors().filterWidth;
    return lanes::maxFilterGroups(width) * width;
}

void voiceGroupRender(Voice* const* voices, float* const* signals, int count, int n,
                      float* second, VoiceLaneScratch& scratch) {
    const VoiceVectors& vectors = voiceVectors();
    // The scalar width's table is that of width 1 (filterWidth 1); asked of
    // the width itself, a build of one width above 1 (the 32-bit build)
    // drops the scalar path at compile time.
    if (vectorWidth() == 1) {
        for (int k = 0; k < count; ++k) {
            voiceOscillators(*voices[k], signals[k], n);
            filterRoute(*voices[k], signals[k], second, n);
            voiceFinish(*voices[k], signals[k], n);
        }
        return;
    }
    int8_t filterNoise[kMaxGroupVoices] = {};
    for (int k = 0; k < count; ++k) filterNoise[k] = static_cast<int8_t>(filterNoiseStage(*voices[k]));
    renderOscillators(voices, signals, filterNoise, count, n, vectors, scratch);
    renderGroup(voices, signals, filterNoise, count, n, vectors, scratch);
    Voice* unfinished[kMaxGroupVoices];
    float* unfinishedRows[kMaxGroupVoices];
    int unfinishedCount = 0;
    for (int k = 0; k < count; ++k) {
        if (finishedInLanes(*voices[k])) continue;
        unfinished[unfinishedCount] = voices[k];
        unfinishedRows[unfinishedCount] = signals[k];
        ++unfinishedCount;
    }
    voiceFinishGroup(unfinished, unfinishedRows, unfinishedCount, n);
}
