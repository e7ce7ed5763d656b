// The channel strips' compressors of eight strips over blocks of 128
// frames: each unit's own render one after the other against the group
// that runs their recurrences side by side. Items are frames of one strip.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/compressor.h"

namespace {

constexpr int kFrames = 128;

// mode, stereo, auto gain, lookahead, threshold, ratio, attack, release,
// output gain: the dense song's strips (linked RMS), a mix of every
// detector, and strips of linked peak detectors as the embedded song's
// (kinds 0, 1 and 2).
constexpr float kDense[9] = {2, 0, 1, 10, 90, 64, 20, 60, 64};
constexpr float kPeaks[9] = {1, 0, 0, 3, 60, 90, 20, 60, 64};
constexpr float kMixed[4][9] = {
    {1, 0, 0, 3, 40, 90, 20, 60, 64},
    {2, 1, 1, 0, 30, 127, 5, 80, 70},
    {2, 0, 0, 20, 50, 64, 40, 40, 64},
    {1, 1, 1, 127, 25, 100, 0, 127, 50},
};

struct Strips {
    std::vector<std::unique_ptr<Compressor>> units;
    std::vector<std::vector<float>> buffers;
    std::vector<Compressor*> unitPointers;
    std::vector<float*> bufferPointers;
};

Strips makeStrips(int count, int kind) {
    Strips s;
    for (int k = 0; k < count; ++k) {
        auto c = std::make_unique<Compressor>();
        c->init();
        c->setParameters(kind == 1 ? kMixed[k % 4] : kind == 2 ? kPeaks : kDense);
        std::vector<float> buffer(2 * kFrames);
        for (int i = 0; i < 2 * kFrames; ++i) buffer[i] = 0.5f * std::sin(0.01f * static_cast<float>((k + 1) * i));
        s.unitPointers.push_back(c.get());
        s.units.push_back(std::move(c));
        s.buffers.push_back(std::move(buffer));
        s.bufferPointers.push_back(s.buffers.back().data());
    }
    return s;
}

// The gains keep the level within range block after block, so the same
// buffers serve every iteration.
void oneByOne(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Strips s = makeStrips(count, static_cast<int>(state.range(1)));
    alignas(16) static float envelope[2 * kMaxBlockFrames];
    for (auto _ : state) {
        for (int k = 0; k < count; ++k) s.units[k]->render(s.bufferPointers[k], kFrames, envelope);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count * kFrames);
}

void together(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Strips s = makeStrips(count, static_cast<int>(state.range(1)));
    static CompressorGroupScratch scratch;
    for (auto _ : state) {
        compressorGroupRender(s.unitPointers.data(), s.bufferPointers.data(), count, kFrames, scratch);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count * kFrames);
}

void groupArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"units", "kind"});
    for (int kind : {0, 1, 2}) {
        for (int count : {1, 2, 4, 8}) b->Args({count, kind});
    }
}

BENCHMARK(oneByOne)->Apply(groupArgs);
BENCHMARK(together)->Apply(groupArgs);

}  // namespace

BENCHMARK_MAIN();
