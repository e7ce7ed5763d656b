// Rendering speed of the voices alone, block by block as the engine renders
// them on one thread: a number of voices with two box-filtered oscillators
// and a noise oscillator each, through a low-pass filter (single routing,
// as most patches of the interim song) or through two filters and the
// distortion's filter (as the dense song's voices), at a chosen lane width
// (16: groups of eight voices, the units over time sixteen samples at once).
// The "frames" rate counts output frames of all voices together, so the
// cost of one frame of one voice is its inverse times the voice count.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "dsp/vector_width.h"
#include "voice/voice_lanes.h"

namespace {

const RateConstants kRates{};  // 44100 Hz
constexpr int kBlock = 128;

std::array<float, kVoiceParamCount> voiceParams(int k, bool dense) {
    std::array<float, kVoiceParamCount> p{};
    p[kVoicePan] = 64.0f;
    p[kVoiceTranspose] = 64.0f;
    const float modes[3] = {1.0f, 2.0f, 4.0f};
    for (int o = 0; o < 3; ++o) {
        float* osc = p.data() + kVoiceOscParams[o];
        osc[0] = modes[o];
        osc[2] = 64.0f + static_cast<float>(7 * o);
        osc[3] = 64.0f + static_cast<float>(k);
        osc[4] = 40.0f + static_cast<float>(10 * o);
        osc[5] = 90.0f;
    }
    p[kVoiceFilterParams[0] + 0] = 1.0f;
    p[kVoiceFilterParams[0] + 1] = 70.0f;
    p[kVoiceFilterParams[0] + 2] = 30.0f;
    p[kVoiceFilterBalance] = 64.0f;
    p[kVoiceDistortionParams + 1] = 32.0f;
    if (dense) {
        p[kVoiceFilterParams[1] + 0] = 2.0f;
        p[kVoiceFilterParams[1] + 1] = 60.0f;
        p[kVoiceFilterParams[1] + 2] = 50.0f;
        p[kVoiceFilterRouting] = static_cast<float>(1 + k % 2);  // serial and parallel
        p[kVoiceDistortionParams + 0] = 5.0f;                     // low-pass distortion
        p[kVoiceDistortionParams + 2] = 90.0f;
        p[kVoiceDistortionParams + 3] = 40.0f;
    }
    for (int env : kVoiceEnvParams) {
        p[env + 2] = 127.0f;
        p[env + 3] = 64.0f;
        p[env + 5] = 127.0f;
    }
    return p;
}

// state.range(0): voices; range(1): lane width; range(2): 1 for the dense
// song's units; range(3): 1 for calls of voiceGroupCapacity() voices, lane
// groups side by side (one thread), 0 for calls of vectorWidth() voices (worker
// threads).
void voiceBlocks(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    if (setVectorWidth(static_cast<int>(state.range(1))) != state.range(1)) {
        state.SkipWithError("the processor has no lanes of this width");
        return;
    }
    const bool dense = state.range(2) != 0;
    std::vector<Voice> voices(count);
    std::vector<std::array<float, kMaxBlockFrames>> signals(count);
    std::vector<Voice*> group(count);
    std::vector<float*> rows(count);
    for (int k = 0; k < count; ++k) {
        voiceInit(voices[k]);
        voices[k].note = 48 + k;
        const std::array<float, kVoiceParamCount> p = voiceParams(k, dense);
        voiceSetup(voices[k], p.data(), kRates);
        voiceNoteOn(voices[k], voices[k].note, 100, kRates);
        voiceBlockStep(voices[k]);
        group[k] = &voices[k];
        rows[k] = signals[k].data();
    }
    std::vector<float> second(kMaxBlockFrames);
    auto scratch = std::make_unique<VoiceLaneScratch>();
    const int capacity = state.range(3) != 0 ? voiceGroupCapacity() : vectorWidth();
    for (auto _ : state) {
        for (int first = 0; first < count; first += capacity) {
            voiceGroupRender(group.data() + first, rows.data() + first,
                             std::min(capacity, count - first), kBlock, second.data(), *scratch);
        }
        benchmark::DoNotOptimize(signals.data());
    }
    state.counters["frames"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock * count, benchmark::Counter::kIsRate);
    setVectorWidth(16);
}

BENCHMARK(voiceBlocks)
    ->ArgNames({"voices", "width", "dense", "paired"})
    ->ArgsProduct({{8, 13, 16, 20, 32}, {1, 4, 8, 16}, {0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
