// Speed of the voices' filter run alone, as the voice renderer calls it:
// one block of 128 samples of every lane through a form of the run, at a
// lane width and a group count (the table of voiceVectors()), with every
// stage running in every group or the last group's lanes bypassing the
// third stage, or the second filter and the third. Every lane in use has its filters, ramp and routing:
// half the lanes serial and half parallel, a third of them on the peak tap,
// the rest on the low tap; the noise of the embedded song's most common
// runs (eight lanes of the first group) is stepped where "noise" is 1. The
// "samples" rate counts samples of one lane group, so its inverse is the
// cost of one sample of one group.

#include <benchmark/benchmark.h>

#include <memory>

#include "dsp/vector_width.h"
#include "voice/voice_vectors.h"

namespace {

using lanes::FilterLaneGroup;
using lanes::LaneNoise;
using lanes::LaneRamps;

constexpr int kBlock = 128;
constexpr uint32_t kOnes = 0xFFFFFFFFu;

struct RunData {
    FilterLaneGroup groups[lanes::kMaxFilterGroups];
    LaneRamps ramps[lanes::kMaxFilterGroups];
    LaneNoise noise[lanes::kMaxFilterGroups];
    alignas(64) float rows[lanes::kMaxFilterVoices][kBlock];
};

void fill(RunData& d) {
    for (int k = 0; k < lanes::kMaxFilterGroups; ++k) {
        FilterLaneGroup& g = d.groups[k];
        for (int l = 0; l < lanes::kMaxLanes; ++l) {
            const int tap = l % 3 == 0 ? lanes::kTapPeak : lanes::kTapLow;
            for (int s = 0; s < lanes::kFilterStages; ++s) {
                g.freqCoef[s][l] = 0.05f + 0.02f * static_cast<float>(l);
                g.damping[s][l] = 0.4f + 0.01f * static_cast<float>(s);
                g.low[s][l] = 0.0f;
                g.band[s][l] = 0.0f;
                for (int t = 0; t < lanes::kTapCount; ++t) g.tap[s][t][l] = t == tap ? kOnes : 0u;
            }
            g.mix1[l] = 0.5f;
            g.mix2[l] = 0.5f;
            g.routeSingle[l] = 0u;
            g.routeSerial[l] = l % 2 != 0 ? kOnes : 0u;
            g.routeParallel[l] = l % 2 != 0 ? 0u : kOnes;
            d.ramps[k].amplitude[l] = 0.5f;
            d.ramps[k].step[l] = 1e-6f;
            LaneNoise& n = d.noise[k];
            n.noise.seed[l] = static_cast<uint32_t>(17 * l + 1);
            n.noise.coef[l] = 0.3f;
            n.noise.damp[l] = 0.6f;
            n.noise.gain[l] = 0.1f;
            n.noise.low[l] = 0.0f;
            n.noise.band[l] = 0.0f;
            n.added[l] = l < 8 ? kOnes : 0u;
        }
        for (int s = 0; s < lanes::kFilterStages; ++s) {
            g.tapsUsed[s] = (1u << lanes::kTapPeak) | (1u << lanes::kTapLow);
        }
    }
    for (int j = 0; j < lanes::kMaxFilterVoices; ++j) {
        for (int i = 0; i < kBlock; ++i) d.rows[j][i] = static_cast<float>((7 * i + j) % 13) * 0.01f - 0.06f;
    }
}

// state.range(0): lane width; range(1): groups; range(2): form (index in
// kFilterForms); range(3): 1 for the noise of eight lanes in the first
// group; range(4): 0 every stage runs, 1 the last group bypasses the
// third, 2 the second filter and the third.
void filterRun(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    if (setVectorWidth(width) != width) {
        state.SkipWithError("the processor has no lanes of this width");
        return;
    }
    const int groups = static_cast<int>(state.range(1));
    const int form = static_cast<int>(state.range(2));
    const int column = state.range(3) != 0 ? lanes::kNoiseFirst8 : lanes::kNoiseNone;
    const int last = static_cast<int>(state.range(4));
    const lanes::FilterRowsRoutine run = voiceVectors().filterRows.run[groups - 1][column][form];
    if (run == nullptr || groups > lanes::maxFilterGroups(width)) {
        state.SkipWithError("no such form at this width");
        setVectorWidth(16);
        return;
    }
    auto d = std::make_unique<RunData>();
    fill(*d);
    FilterLaneGroup& lastGroup = d->groups[groups - 1];
    const int firstBypassed = last == 2 ? 1 : last == 1 ? 2 : lanes::kFilterStages;
    for (int stage = firstBypassed; stage < lanes::kFilterStages; ++stage) {
        for (int l = 0; l < lanes::kMaxLanes; ++l) {
            for (int t = 0; t < lanes::kTapCount; ++t) {
                lastGroup.tap[stage][t][l] = t == lanes::kTapBypass ? kOnes : 0u;
            }
        }
        lastGroup.tapsUsed[stage] = 1u << lanes::kTapBypass;
    }
    const float* in[lanes::kMaxFilterVoices];
    float* out[lanes::kMaxFilterVoices];
    for (int j = 0; j < lanes::kMaxFilterVoices; ++j) {
        in[j] = d->rows[j];
        out[j] = d->rows[j];
    }
    for (auto _ : state) {
        run(d->groups, d->ramps, d->noise, in, out, kBlock);
        benchmark::DoNotOptimize(d->rows);
    }
    state.counters["samples"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock * groups, benchmark::Counter::kIsRate);
    setVectorWidth(16);
}

constexpr int kFull = lanes::kFilterFormCount - 1;

BENCHMARK(filterRun)
    ->ArgNames({"width", "groups", "form", "noise", "last"})
    ->ArgsProduct({{16}, {1, 2}, {0, kFull}, {0, 1}, {0}})
    ->ArgsProduct({{16}, {1, 2}, {kFull}, {0, 1}, {1, 2}})
    ->ArgsProduct({{8}, {1, 2, 4}, {kFull}, {0}, {0}})
    ->ArgsProduct({{4}, {1, 2}, {kFull}, {0}, {0}});

}  // namespace

BENCHMARK_MAIN();
