// The plugin's cost per host buffer of 128 frames with all 32 voices held,
// at the engine's own rate (44100 Hz) and at 48000 Hz, where the engine
// still runs at 44100 Hz and a resampler converts its output. The bank is
// the dense engine song's: every voice unit and every effect on. Reports
// the reported latency as a counter.

#include <benchmark/benchmark.h>

#include <vector>

#include "plugin/plugin_instrument.h"
#include "tools/songtools/dense_song.h"

namespace {

constexpr uint32_t kHostBuffer = 128;

void hostBuffer(benchmark::State& state) {
    const double rate = double(state.range(0));
    SongDescription song;
    song.patchData = dense::patchBank();
    song.globalBlock.assign(dense::kGlobals, dense::kGlobals + 22);
    PluginInstrument instrument;
    instrument.loadBank(makeBank(song));
    instrument.activate(rate);
    std::vector<float> left(kHostBuffer), right(kHostBuffer);

    // Channel c plays patch c; two held notes per channel fill all 32 voices.
    instrument.beginBuffer(left.data(), right.data(), kHostBuffer);
    for (uint8_t c = 0; c < 16; ++c) {
        const uint8_t program[2] = {uint8_t(0xC0 + c), c};
        instrument.midiAt(0, program, 2);
        for (uint8_t k = 0; k < 2; ++k) {
            const uint8_t note[3] = {uint8_t(0x90 + c), uint8_t(48 + 7 * k + c), 100};
            instrument.midiAt(0, note, 3);
        }
    }
    instrument.endBuffer();

    for (auto _ : state) {
        instrument.beginBuffer(left.data(), right.data(), kHostBuffer);
        instrument.endBuffer();
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["latency_frames"] = instrument.latency();
    state.counters["share_of_core"] = benchmark::Counter(
        double(state.iterations()) * kHostBuffer / rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(hostBuffer)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
