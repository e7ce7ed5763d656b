#pragma once
// The state-variable filter's arithmetic over lanes: one routine for the
// two integrator passes, used by the scalar filter (lanes of one float) and
// by the voice renderer, which runs the filter pairs of up to sixteen
// voices side by side, one voice per lane, and up to kMaxFilterGroups such
// groups side by side. Each lane may have its own modes and routing; every
// lane computes exactly its voice's scalar sequence.

#include <array>
#include <cstdint>
#include <utility>

#include "dsp/lanes.h"
#include "voice/noise_lanes.h"

namespace lanes {

constexpr int kMaxLanes = 16;
// The most groups one run takes (four of eight lanes, two of sixteen): the
// run's cost is about one chain of dependent operations per sample whatever
// the group count, so a run takes all the voices it can hold in registers.
constexpr int kMaxFilterGroups = 4;
constexpr int kMaxFilterVoices = 32;

// Output taps of the folded filter modes 0..5.
enum FilterTap : int { kTapBypass, kTapLow, kTapBand, kTapHigh, kTapNotch, kTapPeak, kTapCount };

// The filters of up to kMaxLanes voices, one voice per lane: the voice's
// two filters and, third, its distortion unit's filter where the unit is in
// a filter mode. Masks are all ones or all zeros per lane; exactly one tap
// mask of each filter and exactly one routing mask is set in every lane. A
// lane whose distortion is not a filter bypasses the third; lanes that are
// not in use bypass all three in single routing. A run reads only the
// stages its form runs, and the mixes and routing only with the second.
constexpr int kFilterStages = 3;

struct FilterLaneGroup {
    alignas(64) float freqCoef[kFilterStages][kMaxLanes];
    alignas(64) float damping[kFilterStages][kMaxLanes];
    alignas(64) float low[kFilterStages][kMaxLanes];
    alignas(64) float band[kFilterStages][kMaxLanes];
    alignas(64) float mix1[kMaxLanes];
    alignas(64) float mix2[kMaxLanes];
    alignas(64) uint32_t tap[kFilterStages][kTapCount][kMaxLanes];
    uint32_t tapsUsed[kFilterStages];  // bit t: some lane in use selects tap t
    // The lane bits (bit l: lane l) of the masks the run reads, formed by
    // the run itself from the masks where its width selects by bits
    // (kSelectsByBits): one blend then takes a tap or a route. (In the room
    // before the next aligned field.)
    uint16_t tapBits[kFilterStages][kTapCount];
    uint16_t serialBits, parallelBits;
    alignas(64) uint32_t routeSingle[kMaxLanes];
    alignas(64) uint32_t routeSerial[kMaxLanes];
    alignas(64) uint32_t routeParallel[kMaxLanes];
};

// The amplitude ramps of the lanes: every lane's filter output is
// multiplied by its amplitude frame by frame, which then takes its step, as
// voiceFinish does. A lane that takes no ramp has amplitude 1 and step 0,
// which pass every value the filters form unchanged.
struct LaneRamps {
    alignas(64) float amplitude[kMaxLanes];
    alignas(64) float step[kMaxLanes];
};

// Noise oscillators stepped in the filter run, one per lane at most: the
// run adds each sample of lane l's oscillator to the lane's input where
// added[l] is all ones, before the filters read it. This is the sum the
// oscillator stage forms where the voice's row already holds every other
// oscillator's part and the noise's addition comes last in order, or first
// of two additions into a zeroed row (see renderOscillators). The noise
// chain of dependent operations then runs beside the filters' instead of
// before them.
struct LaneNoise {
    NoiseLaneGroup noise;
    alignas(64) uint32_t added[kMaxLanes];
};

// Where a run steps the noise of noiseCount voices, packed into the first
// lanes, decided here alone as a column of the forms' table: in none; in the
// first 8 (or all, where fewer) or all sixteen lanes of the first group
// where they fit there (a narrower generator costs less in the run); or,
// where more voices have noise than a group has lanes, in every lane of
// every group. Four lanes of eight or sixteen would cost as many
// instructions as eight.
enum NoiseColumn : int {
    kNoiseNone,
    kNoiseFirst8,
    kNoiseFirstGroup,
    kNoiseEveryGroup,
    kNoiseColumns,
};

constexpr int noiseColumn(int noiseCount, int width) {
    if (noiseCount == 0) return kNoiseNone;
    if (noiseCount > width) return kNoiseEveryGroup;
    return noiseCount <= 8 ? kNoiseFirst8 : kNoiseFirstGroup;
}
// The groups of a run of groupCount groups that step noise in a column:
// the first ones.
constexpr int noiseGroupCount(int column, int groupCount) {
    return column == kNoiseNone ? 0 : column == kNoiseEveryGroup ? groupCount : 1;
}
// The lanes of each such group's generator (0: none).
constexpr int noiseLaneCount(int column, int width) {
    return column == kNoiseNone ? 0 : column == kNoiseFirst8 && width > 8 ? 8 : width;
}

// How a run chooses the first filter's output tap.
enum FirstTapChoice : int {
    kTapsBySample,  // tapOutput for every sample
    kTapsAllLow,    // every lane in use takes the low output
    kTapsPlain,     // every lane takes the input, low, band or high output
};

inline namespace NUVRAK_LANES_TARGET {

// Two integrator passes with the input x held; updates low and band and
// returns the second pass's high output. T is float or a Lanes type.
template <class T>
inline T svfTwoPasses(T x, T f, T q, T& low, T& band) {
    low = low + f * band;
    T high = x - q * band - low;
    band = band + f * high;
    low = low + f * band;
    high = x - q * band - low;
    band = band + f * high;
    return high;
}

// The selected tap per lane: the input in bypass, else the mode's sum of
// the second pass's outputs, formed as the scalar filter forms it. `used`
// has bit t set where some lane in use selects tap t: only those
// taps are formed (lanes of no voice get 0 or a tap of silence), and where
// all lanes in use select one tap no mask is needed.
template <int W>
[[gnu::always_inline]] inline Lanes<W> tapOutput(const uint32_t (&tap)[kTapCount][kMaxLanes],
                                                 const uint16_t (&bits)[kTapCount], uint32_t used,
                                                 Lanes<W> x, Lanes<W> high, Lanes<W> band, Lanes<W> low) {
    using V = Lanes<W>;
    switch (used) {
        case 1u << kTapBypass: return x;
        case 1u << kTapLow: return low;
        case 1u << kTapBand: return band;
        case 1u << kTapHigh: return high;
        case 1u << kTapNotch: return high + low;
        case 1u << kTapPeak: return high + band + low;
        default: break;
    }
    if constexpr (kSelectsByBits<W>) {
        // The input to begin with, each other tap in use blended in by its
        // lanes' bits: one blend a tap, none for the bypass.
        V r = x;
        if ((used & (1u << kTapLow)) != 0) r = selectByBits(&bits[kTapLow], low, r);
        if ((used & (1u << kTapBand)) != 0) r = selectByBits(&bits[kTapBand], band, r);
        if ((used & (1u << kTapHigh)) != 0) r = selectByBits(&bits[kTapHigh], high, r);
        if ((used & (1u << kTapNotch)) != 0) r = selectByBits(&bits[kTapNotch], high + low, r);
        if ((used & (1u << kTapPeak)) != 0) r = selectByBits(&bits[kTapPeak], high + band + low, r);
        return r;
    }
    V r = V::splat(0.0f);
    if ((used & (1u << kTapBypass)) != 0) r = r | (V::mask(tap[kTapBypass]) & x);
    if ((used & (1u << kTapLow)) != 0) r = r | (V::mask(tap[kTapLow]) & low);
    if ((used & (1u << kTapBand)) != 0) r = r | (V::mask(tap[kTapBand]) & band);
    if ((used & (1u << kTapHigh)) != 0) r = r | (V::mask(tap[kTapHigh]) & high);
    if ((used & (1u << kTapNotch)) != 0) r = r | (V::mask(tap[kTapNotch]) & (high + low));
    if ((used & (1u << kTapPeak)) != 0) r = r | (V::mask(tap[kTapPeak]) & (high + band + low));
    return r;
}

// The group itself, at an address the compiler cannot follow from one
// sample to the next: the loads from it are then made at every use rather
// than hoisted out of the sample loop into registers, which with two groups
// of three stages side by side are too few for states and coefficients
// together, and whose spills then put stores and reloads on the states'
// chains.
[[gnu::always_inline]] inline const FilterLaneGroup& unhoisted(const FilterLaneGroup& g) {
    const FilterLaneGroup* p = &g;
    asm("" : "+r"(p));
    return *p;
}

// The filters of every lane, with the states held in registers for one
// run and the coefficients read from the group at every sample. With Second false no lane routes a second filter
// (every lane is in single routing) and filter 2 is not computed at all;
// with Third false no lane's distortion is a filter. FirstTaps tells how the
// first filter's output tap is chosen (FirstTapChoice).
template <int W, bool Second, bool Third, int FirstTaps = kTapsBySample>
struct FilterChainLanes {
    using V = Lanes<W>;
    // The coefficients, mixes and routing masks are read from the group at
    // every use rather than held: only the states are carried from sample
    // to sample, so that with two groups side by side the states stay in
    // registers and the coefficients come in as memory operands, whose
    // loads are off the recurrences' chains.
    const FilterLaneGroup& g;
    // Whether some lane in use runs the second filter, the third: where
    // every lane bypasses one, it is not computed (a branch the same way at
    // every sample costs less than the filter's arithmetic), and its states
    // stand still.
    const bool secondRuns, thirdRuns;
    // Where the width selects by bits, the routes of the group's lanes: with
    // no lane in parallel routing, every lane's second filter takes the
    // first's output and the output is the second's (a lane in single
    // routing bypasses the second, whose output is then the first's); with
    // none in serial routing, the second takes the input and only the
    // parallel lanes' mixes are blended in. Run constants, read from the
    // bits at the start.
    enum Routes : int { kNoParallel, kNoSerial, kRoutesMixed };
    const Routes routes;
    V low1, band1, low2, band2, low3, band3;

    // Only the stages the form runs are read: the caller loads no others.
    // The lane bits are formed before (formLaneBits).
    explicit FilterChainLanes(const FilterLaneGroup& group)
        : g(group),
          secondRuns(group.tapsUsed[1] != 1u << kTapBypass),
          thirdRuns(group.tapsUsed[2] != 1u << kTapBypass),
          routes(!kSelectsByBits<W> || !Second ? kRoutesMixed
                 : group.parallelBits == 0     ? kNoParallel
                 : group.serialBits == 0       ? kNoSerial
                                               : kRoutesMixed),
          low1(V::load(group.low[0])),
          band1(V::load(group.band[0])) {
        if constexpr (Second) {
            low2 = V::load(group.low[1]);
            band2 = V::load(group.band[1]);
        }
        if constexpr (Third) {
            low3 = V::load(group.low[2]);
            band3 = V::load(group.band[2]);
        }
    }

    // The input of a sample and the first filter's output, which the
    // second stage and the routing take.
    struct FirstOut {
        V x, y1;
    };

    // One input sample of every lane in, the routed (and, in the third
    // stage, distorted) output out, in three steps that a run may take for
    // different samples at once (see filterRowsRun). Inlined into the sample
    // loop, so that the states stay in registers. A bypassed second
    // filter's output is its input, which the routing still takes.
    [[gnu::always_inline]] inline V run(V x) { return third(second(first(x))); }

    [[gnu::always_inline]] inline FirstOut first(V x) {
        const FilterLaneGroup& g = unhoisted(this->g);
        const V high1 = svfTwoPasses(x, V::load(g.freqCoef[0]), V::load(g.damping[0]), low1, band1);
        V y1;
        if constexpr (FirstTaps == kTapsAllLow) {
            y1 = low1;
        } else if constexpr (FirstTaps == kTapsPlain && kSelectsByBits<W>) {
            const uint16_t(&bits)[kTapCount] = g.tapBits[0];
            y1 = selectByBits(&bits[kTapHigh], high1,
                              selectByBits(&bits[kTapBand], band1, selectByBits(&bits[kTapLow], low1, x)));
        } else if constexpr (FirstTaps == kTapsPlain) {
            // One mask of the four is set in every lane, so the masked
            // outputs' union is the lane's own tap.
            y1 = (V::mask(g.tap[0][kTapBypass]) & x) | (V::mask(g.tap[0][kTapLow]) & low1) |
                 (V::mask(g.tap[0][kTapBand]) & band1) | (V::mask(g.tap[0][kTapHigh]) & high1);
        } else {
            y1 = tapOutput<W>(g.tap[0], g.tapBits[0], g.tapsUsed[0], x, high1, band1, low1);
        }
        return {x, y1};
    }

    [[gnu::always_inline]] inline V second(FirstOut in) {
        const FilterLaneGroup& g = unhoisted(this->g);
        const V x = in.x;
        const V y1 = in.y1;
        V y = y1;
        if constexpr (Second && kSelectsByBits<W>) {
            const V in2 = routes == kNoParallel ? y1 : routes == kNoSerial ? x : selectByBits(&g.serialBits, y1, x);
            V y2 = in2;
            if (secondRuns) {
                const V high2 = svfTwoPasses(in2, V::load(g.freqCoef[1]), V::load(g.damping[1]), low2, band2);
                y2 = tapOutput<W>(g.tap[1], g.tapBits[1], g.tapsUsed[1], in2, high2, band2, low2);
            }
            if (routes == kNoParallel) {
                y = y2;
            } else {
                const V unmixed = routes == kNoSerial ? y1 : selectByBits(&g.serialBits, y2, y1);
                y = selectByBits(&g.parallelBits, V::load(g.mix1) * y1 + V::load(g.mix2) * y2, unmixed);
            }
        } else if constexpr (Second) {
            const V serial = V::mask(g.routeSerial);
            const V in2 = select(serial, y1, x);
            V y2 = in2;
            if (secondRuns) {
                const V high2 = svfTwoPasses(in2, V::load(g.freqCoef[1]), V::load(g.damping[1]), low2, band2);
                y2 = tapOutput<W>(g.tap[1], g.tapBits[1], g.tapsUsed[1], in2, high2, band2, low2);
            }
            y = (V::mask(g.routeSingle) & y1) |
                (V::mask(g.routeParallel) & (V::load(g.mix1) * y1 + V::load(g.mix2) * y2)) | (serial & y2);
        }
        return y;
    }

    [[gnu::always_inline]] inline V third(V y) {
        if (Third && thirdRuns) {
            const FilterLaneGroup& g = unhoisted(this->g);
            const V high3 = svfTwoPasses(y, V::load(g.freqCoef[2]), V::load(g.damping[2]), low3, band3);
            y = tapOutput<W>(g.tap[2], g.tapBits[2], g.tapsUsed[2], y, high3, band3, low3);
        }
        return y;
    }

    void store(FilterLaneGroup& group) const {
        low1.store(group.low[0]);
        band1.store(group.band[0]);
        if constexpr (Second) {
            low2.store(group.low[1]);
            band2.store(group.band[1]);
        }
        if constexpr (Third) {
            low3.store(group.low[2]);
            band3.store(group.band[2]);
        }
    }
};

// One group's noise, filters and ramps over a run. Where NoiseWidth is not
// 0, `noisy` tells whether the group steps noise in its first NoiseWidth
// lanes; it is a constant in the unrolled loops over the groups.
template <int W, bool Second, bool Third, bool Ramp, int FirstTaps, int NoiseWidth>
struct GroupLanes {
    using V = Lanes<W>;
    static constexpr bool Noise = NoiseWidth != 0;
    FilterChainLanes<W, Second, Third, FirstTaps> filter;
    V amplitude, step;
    NoiseLanes<Noise ? NoiseWidth : W> noise;
    V noiseAdded;

    GroupLanes(const FilterLaneGroup& g, const LaneRamps& ramps, const LaneNoise& n, bool noisy)
        : filter(g) {
        if constexpr (Ramp) {
            amplitude = V::load(ramps.amplitude);
            step = V::load(ramps.step);
        }
        if (Noise && noisy) {
            noise = decltype(noise)::load(n.noise);
            noiseAdded = V::mask(n.added);
        }
    }

    using FirstOut = typename decltype(filter)::FirstOut;

    [[gnu::always_inline]] inline V run(V x, bool noisy) { return last(second(first(x, noisy))); }

    // The run's steps: the noise, then those of FilterChainLanes (the
    // first filter, the second filter and the routing, the third stage)
    // with the ramp.
    [[gnu::always_inline]] inline V noisy(V x, bool noisy) {
        if (Noise && noisy) x = select(noiseAdded, x + widened<W>(noise.next()), x);
        return x;
    }

    [[gnu::always_inline]] inline FirstOut first(V x, bool noisy) { return filter.first(this->noisy(x, noisy)); }

    [[gnu::always_inline]] inline FirstOut first(V x) { return filter.first(x); }

    [[gnu::always_inline]] inline V second(FirstOut in) { return filter.second(in); }

    [[gnu::always_inline]] inline V last(V y2) {
        const V y = filter.third(y2);
        if constexpr (!Ramp) {
            return y;
        } else {
            const V out = y * amplitude;
            amplitude = amplitude + step;
            return out;
        }
    }

    void store(FilterLaneGroup& g, LaneRamps& ramps, LaneNoise& n, bool noisy) const {
        filter.store(g);
        if constexpr (Ramp) amplitude.store(ramps.amplitude);
        if (Noise && noisy) noise.store(n.noise);
    }
};

}  // namespace NUVRAK_LANES_TARGET

// What a form of the run computes: the second filter and its routing, the
// third stage, the ramps, and how the first filter's output tap is chosen.
// A form computes the stages it has for every lane: a lane that needs none
// bypasses it (single routing, a bypassed third filter, amplitude 1 and
// step 0), which passes every value unchanged, signed zeros and NaN
// included.
struct FilterForm {
    bool second;
    bool third;
    bool ramp;
    FirstTapChoice firstTaps;
    int widest = 16;  // the form is built for runs of this many lanes or fewer
};

// The forms the table holds, the narrowest first; a run takes the first
// that has every stage and tap choice its voices need at its width
// (filterFormIndex). Each form costs some 190 kB of code over all widths
// and group counts, 25 kB at four lanes. Measured on the embedded and the
// interim songs, whose voices all ramp: the interim song's voices run the
// first filter alone, and its render took 16 to 19 % longer at every width
// without a form for them; the embedded song's mostly run the second filter
// or all three, which the full form serves within 3 % at eight lanes and
// 1 % at sixteen, and at four lanes within 8.5 %, 3.6 % with a form of the
// second filter alone (half of its runs at four lanes). The 32-bit build's
// eight vector registers keep the forms few: one serves.
#if NUVRAK_LANES_REGISTERS > 8
constexpr FilterForm kFilterForms[] = {
    {false, false, true, kTapsAllLow},
    {false, false, true, kTapsBySample},
    {true, false, true, kTapsBySample, 4},
    {true, true, true, kTapsBySample},
};
#else
constexpr FilterForm kFilterForms[] = {
    {true, true, true, kTapsBySample},
};
#endif
constexpr int kFilterFormCount = static_cast<int>(sizeof kFilterForms / sizeof kFilterForms[0]);

// Whether the first filter's tap choice `have` serves the lanes that
// `need` describes.
constexpr bool tapChoiceServes(FirstTapChoice have, FirstTapChoice need) {
    return have == kTapsBySample || have == need || (have == kTapsPlain && need == kTapsAllLow);
}

// The index in kFilterForms of the narrowest form with what a run needs.
constexpr int filterFormIndex(bool second, bool third, bool ramp, FirstTapChoice taps, int width) {
    for (int f = 0; f < kFilterFormCount; ++f) {
        const FilterForm& form = kFilterForms[f];
        if ((form.second || !second) && (form.third || !third) && (form.ramp || !ramp) &&
            tapChoiceServes(form.firstTaps, taps) && width <= form.widest) {
            return f;
        }
    }
    return kFilterFormCount - 1;
}
static_assert(filterFormIndex(true, true, true, kTapsBySample, 16) == kFilterFormCount - 1 &&
                  kFilterForms[kFilterFormCount - 1].second && kFilterForms[kFilterFormCount - 1].third &&
                  kFilterForms[kFilterFormCount - 1].ramp &&
                  kFilterForms[kFilterFormCount - 1].firstTaps == kTapsBySample &&
                  kFilterForms[kFilterFormCount - 1].widest == 16,
              "the last form serves every run at every width");

// The most lane groups one run of W lanes takes: the run's cost is about
// one chain of dependent operations per sample whatever the group count,
// so it takes all the voices whose states, coefficients and samples fit in
// the vector registers at once; with eight registers one group alone.
constexpr int maxFilterGroups(int width) {
    return NUVRAK_LANES_REGISTERS <= 8 ? 1 : width == 8 ? 4 : width == 1 ? 1 : 2;
}

// The tap masks of stage k that a run reads, bit t for tap t's masks: the
// four plain taps' where the first tap is chosen so, else those in use
// where more than one is (tapOutput), else none.
inline uint32_t tapMasksRead(uint32_t tapsUsed, int k, FirstTapChoice choice) {
    if (k == 0 && choice == kTapsPlain) {
        return (1u << kTapBypass) | (1u << kTapLow) | (1u << kTapBand) | (1u << kTapHigh);
    }
    return (tapsUsed & (tapsUsed - 1)) != 0 ? tapsUsed : 0;
}

inline namespace NUVRAK_LANES_TARGET {

// The lane bits of the masks a run of the form reads, from the masks.
template <int W>
void formLaneBits(FilterLaneGroup& g, const FilterForm& form) {
    using V = Lanes<W>;
    const bool stages[kFilterStages] = {true, form.second, form.third};
    for (int k = 0; k < kFilterStages; ++k) {
        if (!stages[k]) continue;
        const uint32_t read = tapMasksRead(g.tapsUsed[k], k, form.firstTaps);
        for (int t = 0; t < kTapCount; ++t) {
            if ((read & (1u << t)) != 0) g.tapBits[k][t] = static_cast<uint16_t>(laneBits(V::mask(g.tap[k][t])));
        }
    }
    if (form.second) {
        g.serialBits = static_cast<uint16_t>(laneBits(V::mask(g.routeSerial)));
        g.parallelBits = static_cast<uint16_t>(laneBits(V::mask(g.routeParallel)));
    }
}

// Runs G groups (up to kMaxFilterGroups) over n samples of the rows
// in[k W + l] (group k, one row per lane) into the rows out[k W + l] (in[]
// itself allowed), the ramps riding along where the form has them and the
// noise oscillators of `noise` added to the input in the first NoiseGroups
// groups' first NoiseWidth lanes (see noiseColumn). W samples of
// all W lanes are turned into W vectors of one sample each by a transpose in
// registers and back again; the filters' chains of dependent operations
// leave time for that work, and the groups' independent chains, run sample
// by sample side by side and each group's three stages a sample apart,
// hide each other's latency. The states of every
// lane of the filters computed evolve, but the caller stores back only those of filters that really
// run; the outputs of the others are selected away.
template <int W, int G, int Form, int NoiseWidth, int NoiseGroups>
void filterRowsRun(FilterLaneGroup* g, LaneRamps* ramps, LaneNoise* noise, const float* const* in,
                   float* const* out, int n) {
    using V = Lanes<W>;
    constexpr FilterForm form = kFilterForms[Form];
    using Group = GroupLanes<W, form.second, form.third, form.ramp, form.firstTaps, NoiseWidth>;
    if constexpr (kSelectsByBits<W>) {
        for (int k = 0; k < G; ++k) formLaneBits<W>(g[k], form);
    }
    // An array indexed only by constants once the loops over it are
    // unrolled, so that its states stay in registers.
    std::array<Group, G> groups = [&]<int... K>(std::integer_sequence<int, K...>) {
        return std::array<Group, G>{Group(g[K], ramps[K], noise[K], K < NoiseGroups)...};
    }(std::make_integer_sequence<int, G>{});
    int i = 0;
    if constexpr (W > 1) {
        for (; i + W <= n; i += W) {
            V x[G][W];
#pragma GCC unroll 4
            for (int k = 0; k < G; ++k) {
#pragma GCC unroll 16
                for (int l = 0; l < W; ++l) x[k][l] = V::loadUnaligned(in[k * W + l] + i);
                transpose(x[k]);
            }
            // The three steps skewed by a sample each: the third stage of
            // sample t - 2 and the second of t - 1 come in program order
            // before the first of t, whose results they do not wait for, so
            // that the stages' chains overlap; the first two samples fill
            // the skew and the last two drain it. With eight vector
            // registers the values carried from step to step would only be
            // spilled: the steps of a sample run in turn there.
            if constexpr (NUVRAK_LANES_REGISTERS <= 8) {
                for (int t = 0; t < W; ++t) {
#pragma GCC unroll 4
                    for (int k = 0; k < G; ++k) x[k][t] = groups[k].run(x[k][t], k < NoiseGroups);
                }
            } else {
                // With noise in some group (L), its step leads the first
                // filter's by a sample too: each group's noise sum of sample
                // t is formed one step before the first filter takes it.
                constexpr bool L = NoiseGroups > 0;
                static_assert(W >= 4, "the skew fills and drains over up to three samples");
                V input[G];
                typename Group::FirstOut first[G];
                V second[G];
                if constexpr (L) {
#pragma GCC unroll 4
                    for (int k = 0; k < G; ++k) input[k] = groups[k].noisy(x[k][0], k < NoiseGroups);
                }
#pragma GCC unroll 4
                for (int k = 0; k < G; ++k) {
                    first[k] = groups[k].first(L ? input[k] : x[k][0]);
                    if constexpr (L) input[k] = groups[k].noisy(x[k][1], k < NoiseGroups);
                }
#pragma GCC unroll 4
                for (int k = 0; k < G; ++k) {
                    second[k] = groups[k].second(first[k]);
                    first[k] = groups[k].first(L ? input[k] : x[k][1]);
                    if constexpr (L) input[k] = groups[k].noisy(x[k][2], k < NoiseGroups);
                }
                for (int t = 2 + L; t < W; ++t) {
#pragma GCC unroll 4
                    for (int k = 0; k < G; ++k) {
                        x[k][t - 2 - L] = groups[k].last(second[k]);
                        second[k] = groups[k].second(first[k]);
                        first[k] = groups[k].first(L ? input[k] : x[k][t]);
                        if constexpr (L) input[k] = groups[k].noisy(x[k][t], k < NoiseGroups);
                    }
                }
                if constexpr (L) {
#pragma GCC unroll 4
                    for (int k = 0; k < G; ++k) {
                        x[k][W - 3] = groups[k].last(second[k]);
                        second[k] = groups[k].second(first[k]);
                        first[k] = groups[k].first(input[k]);
                    }
                }
#pragma GCC unroll 4
                for (int k = 0; k < G; ++k) {
                    x[k][W - 2] = groups[k].last(second[k]);
                    x[k][W - 1] = groups[k].last(groups[k].second(first[k]));
                }
            }
#pragma GCC unroll 4
            for (int k = 0; k < G; ++k) {
                transpose(x[k]);
#pragma GCC unroll 16
                for (int l = 0; l < W; ++l) x[k][l].storeUnaligned(out[k * W + l] + i);
            }
        }
    }
    for (; i < n; ++i) {
        alignas(64) float v[G][W];
        for (int k = 0; k < G; ++k) {
            for (int l = 0; l < W; ++l) v[k][l] = in[k * W + l][i];
        }
#pragma GCC unroll 4
        for (int k = 0; k < G; ++k) groups[k].run(V::load(v[k]), k < NoiseGroups).store(v[k]);
        for (int k = 0; k < G; ++k) {
            for (int l = 0; l < W; ++l) out[k * W + l][i] = v[k][l];
        }
    }
#pragma GCC unroll 4
    for (int k = 0; k < G; ++k) groups[k].store(g[k], ramps[k], noise[k], k < NoiseGroups);
}

}  // namespace NUVRAK_LANES_TARGET

// How a run of groupCount groups may choose the first filter's output tap:
// settled before the run, so that no sample chooses it, where every lane in
// use takes its low output (most patches) or no lane takes the notch or
// peak sums. The lanes of no voice keep their bypass tap in the latter;
// their outputs are never read.
inline FirstTapChoice firstTapChoice(const FilterLaneGroup* g, int groupCount) {
    constexpr uint32_t kSums = (1u << kTapNotch) | (1u << kTapPeak);
    bool allLow = true;
    bool plain = true;
    for (int k = 0; k < groupCount; ++k) {
        allLow &= g[k].tapsUsed[0] == 1u << kTapLow;
        plain &= (g[k].tapsUsed[0] & kSums) == 0;
    }
    return allLow ? kTapsAllLow : plain ? kTapsPlain : kTapsBySample;
}

// The forms of the run for one width: every group count up to
// maxFilterGroups(W), noise column and form; null past the group counts.
using FilterRowsRoutine = void (*)(FilterLaneGroup*, LaneRamps*, LaneNoise*, const float* const*,
                                   float* const*, int);
struct FilterRowsForms {
    FilterRowsRoutine run[kMaxFilterGroups][kNoiseColumns][kFilterFormCount];
};

inline namespace NUVRAK_LANES_TARGET {

template <int W>
constexpr FilterRowsForms filterRowsForms() {
    FilterRowsForms forms{};
    [&]<int... Index>(std::integer_sequence<int, Index...>) {
        constexpr int kPerGroup = kNoiseColumns * kFilterFormCount;
        auto fill = [&]<int I>() {
            constexpr int G = I / kPerGroup + 1;
            constexpr int column = I / kFilterFormCount % kNoiseColumns;
            constexpr int form = I % kFilterFormCount;
            if constexpr (G <= maxFilterGroups(W) && W <= kFilterForms[form].widest) {
                forms.run[G - 1][column][form] =
                    filterRowsRun<W, G, form, noiseLaneCount(column, W), noiseGroupCount(column, G)>;
            }
        };
        (fill.template operator()<Index>(), ...);
    }(std::make_integer_sequence<int, kMaxFilterGroups * kNoiseColumns * kFilterFormCount>{});
    return forms;
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
