// Rendering speed of the synthesiser engine, in seconds of audio per second
// of one core (the "realtime" counter): the embedded song through the player
// exactly as the audio output drives it, a dense song that keeps all 32
// voices and every effect of all 16 channel strips and the master bus busy,
// and one second of that song at chosen points, while it plays and in its
// tail after the last note, when only the reverb, the global delay and the
// master bus still run and their decaying values sink towards the subnormal
// range. A tail second must not cost more than a playing second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/synth_engine.h"
#include "engine/worker_pool.h"
#include "song/embedded_song.h"
#include "tools/songtools/dense_song.h"
#include "tools/songtools/offline_render.h"

namespace {

constexpr int kDenseSeconds = 10;
constexpr int kRequestsPerSecond = dense::requestsFor(1);

SynthEngine denseEngine;
// The engine as it stood at the start of the measured second. Copied back
// into the same object, so its delay-line pointers stay valid.
SynthEngine snapshot;

void renderDenseSong(SynthEngine& engine, const std::vector<uint8_t>& bank,
                     std::vector<float>& buffer) {
    dense::start(engine, bank);
    const int requests = dense::requestsFor(kDenseSeconds);
    for (int r = 0; r < requests; ++r) {
        // The frames up to the next strike (a strike ends the promise, so
        // a request that strikes looks ahead over its own frames only), so
        // that an engine with workers renders ahead as far as it may.
        const int nextStrike = std::min((r / dense::kStrikeEvery + 1) * dense::kStrikeEvery, requests);
        engine.setFramesToEvent(static_cast<uint32_t>((nextStrike - r) * dense::kRequestFrames));
        dense::playRequest(engine, r, buffer.data());
    }
}

// Seconds of audio per second of one core, and the voices sounding at the end.
void reportDense(benchmark::State& state, int64_t frames) {
    int32_t usage[17];
    denseEngine.voiceUsage(usage);
    state.counters["voices"] = usage[16];
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / dense::kRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(frames);
}

// state.range(0): the threads the engine renders on.
void denseSong(benchmark::State& state) {
    useDeterministicSeeds(1);
    const std::vector<uint8_t> bank = dense::patchBank();
    std::vector<float> buffer(2 * dense::kRequestFrames);
    WorkerPool pool(static_cast<int>(state.range(0)));
    denseEngine.setWorkers(state.range(0) > 1 ? &pool : nullptr);
    int64_t frames = 0;
    for (auto _ : state) {
        renderDenseSong(denseEngine, bank, buffer);
        benchmark::DoNotOptimize(buffer.data());
        frames += int64_t{dense::requestsFor(kDenseSeconds)} * dense::kRequestFrames;
    }
    denseEngine.setWorkers(nullptr);
    reportDense(state, frames);
}

// Brings the engine to `at` seconds of the dense song: below kDenseSeconds
// while it plays, from there on in the tail after all notes are released.
// Returns the request index reached.
int advanceDenseSong(const std::vector<uint8_t>& bank, int at, std::vector<float>& buffer) {
    dense::start(denseEngine, bank);
    const int playing = dense::requestsFor(kDenseSeconds);
    const int target = at * kRequestsPerSecond;
    int r = 0;
    for (; r < target && r < playing; ++r) dense::playRequest(denseEngine, r, buffer.data());
    if (r == playing) dense::releaseAll(denseEngine, dense::lastRound(playing));
    for (; r < target; ++r) denseEngine.render(buffer.data(), dense::kRequestFrames, nullptr, 0);
    return r;
}

// One second of the dense song from state.range(0) seconds on; the tail
// starts at kDenseSeconds.
void denseSecond(benchmark::State& state) {
    useDeterministicSeeds(1);
    const std::vector<uint8_t> bank = dense::patchBank();
    std::vector<float> buffer(2 * dense::kRequestFrames);
    const int first = advanceDenseSong(bank, static_cast<int>(state.range(0)), buffer);
    const int playing = dense::requestsFor(kDenseSeconds);
    std::memcpy(static_cast<void*>(&snapshot), &denseEngine, sizeof snapshot);
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(static_cast<void*>(&denseEngine), &snapshot, sizeof snapshot);
        state.ResumeTiming();
        for (int r = first; r < first + kRequestsPerSecond; ++r) {
            if (r < playing) {
                dense::playRequest(denseEngine, r, buffer.data());
            } else {
                if (r == playing) dense::releaseAll(denseEngine, dense::lastRound(playing));
                denseEngine.render(buffer.data(), dense::kRequestFrames, nullptr, 0);
            }
        }
        benchmark::DoNotOptimize(buffer.data());
        frames += int64_t{kRequestsPerSecond} * dense::kRequestFrames;
    }
    reportDense(state, frames);
}

void embeddedSongRender(benchmark::State& state) {
    RenderSettings settings;
    settings.requests = {dense::kRequestFrames};
    settings.threads = static_cast<int>(state.range(0));
    int64_t frames = 0;
    for (auto _ : state) {
        const RenderSummary summary = renderSong(embeddedSong(), settings,
                                                 [](const float* data, size_t) {
                                                     benchmark::DoNotOptimize(data);
                                                     return true;
                                                 });
        frames += static_cast<int64_t>(summary.frames);
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / dense::kRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(frames);
}

}  // namespace

// On one core, then on worker threads (wall-clock time, which is what more
// threads shorten).
void onWorkerThreads(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(denseSong)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(denseSong)->Apply(onWorkerThreads);
// Seconds 5 (playing), 10 (the first tail second: voices releasing), then
// deeper into the tail: around 150 s the reverb's and the master filters'
// values pass below 2^-100 on their way to 0, and from about 165 s on
// everything is silent.
BENCHMARK(denseSecond)
    ->ArgName("at")
    ->Arg(5)
    ->Arg(10)
    ->Arg(12)
    ->Arg(20)
    ->Arg(60)
    ->Arg(120)
    ->Arg(150)
    ->Arg(155)
    ->Arg(160)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(embeddedSongRender)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(embeddedSongRender)->Apply(onWorkerThreads);

BENCHMARK_MAIN();
