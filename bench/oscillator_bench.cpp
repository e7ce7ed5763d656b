// Rendering speed of one oscillator over time, block by block, by mode,
// note and lane width: the box-filtered modes take the case table wherever
// a run of samples wraps or crosses the peak or edge, which high notes do
// within most runs, so their rate shows where wider runs stop paying off.
// Blocks of 128 samples are those at 44.1 kHz, of 140 those at 48 kHz,
// which leave a remainder after the runs. The "samples" rate counts output
// samples.

#include <benchmark/benchmark.h>

#include <array>

#include "dsp/vector_width.h"
#include "voice/oscillator.h"

namespace {

const RateConstants kRates{};  // 44100 Hz
// state.range(0): mode (1 triangle, 2 pulse, 3 sine, 5 FM: each block
// modulated by the one before, which the buffer holds); range(1): note;
// range(2): lane width; range(3): block length.
void oscBlocks(benchmark::State& state) {
    if (setVectorWidth(static_cast<int>(state.range(2))) != state.range(2)) {
        state.SkipWithError("the processor has no lanes of this width");
        return;
    }
    Oscillator osc{};
    oscReset(osc);
    osc.note = static_cast<float>(state.range(1));
    const float p[6] = {static_cast<float>(state.range(0)), 0.0f, 64.0f, 70.0f, 40.0f, 100.0f};
    oscSetup(osc, p, kRates);
    const int block = static_cast<int>(state.range(3));
    std::array<float, kMaxBlockFrames> buffer{};
    for (auto _ : state) {
        oscRender(osc, buffer.data(), block);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["samples"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block, benchmark::Counter::kIsRate);
    setVectorWidth(16);
}

BENCHMARK(oscBlocks)
    ->ArgNames({"mode", "note", "width", "block"})
    ->ArgsProduct({{1, 2, 3, 5}, {36, 60, 84, 96, 108, 120}, {4, 8, 16}, {128, 140}});

}  // namespace

BENCHMARK_MAIN();
