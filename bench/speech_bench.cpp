// The speech network's render of one block of 128 frames, speaking a text
// over a 100 Hz sawtooth, at each vector width the processor has. Items are
// frames.

#include <benchmark/benchmark.h>

#include <cstring>

#include "dsp/vector_width.h"
#include "speech/speech_synth.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 128;

void speechRender(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    if (setVectorWidth(width) != width) {
        state.SkipWithError("the processor has no lanes of this width");
        setVectorWidth(16);
        return;
    }
    static SpeechSynth s;
    const char* slots[kSpeechSlots] = {"br4AHUHn fAAks sh DHAX kwIHk"};
    s.setSampleRate(kRate);
    s.init();
    s.setTexts(slots);
    alignas(16) static float input[2 * kBlock];
    alignas(16) static float buffer[2 * kBlock];
    for (int j = 0; j < kBlock; ++j) {
        input[2 * j] = input[2 * j + 1] = 2.0f * static_cast<float>(j % 441) / 441.0f - 1.0f;
    }
    // Into the first vowel, whose targets the block then steps towards; the
    // render's time does not depend on the values it steps.
    for (int b = 0; b < 20; ++b) s.step();
    for (auto _ : state) {
        std::memcpy(buffer, input, sizeof buffer);
        s.render(buffer, kBlock);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    setVectorWidth(16);
}

BENCHMARK(speechRender)->ArgName("width")->Arg(1)->Arg(4)->Arg(8)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
