// Worker threads: every task of every job runs exactly once, on a worker
// index the caller can size its scratch by, and the engine renders the same
// bits on any number of threads.

#include "engine/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/synth_engine.h"
#include "tools/songtools/dense_song.h"

namespace {

struct Tally {
    std::atomic<int> runs[64];
    std::atomic<int> badWorker{0};
    int threads = 0;
};

void countTask(void* context, int task, int worker) {
    Tally& tally = *static_cast<Tally*>(context);
    tally.runs[task].fetch_add(1);
    if (worker < 0 || worker >= tally.threads) tally.badWorker.fetch_add(1);
}

// Many short jobs back to back, of changing sizes, are where a worker that
// is late for one job could run a task of the next.
TEST(WorkerPool, EveryTaskOfEveryJobRunsOnce) {
    for (int threads : {1, 2, 3, 8}) {
        WorkerPool pool(threads);
        ASSERT_EQ(pool.threads(), threads);
        for (int job = 0; job < 2000; ++job) {
            Tally tally;
            tally.threads = threads;
            for (auto& r : tally.runs) r.store(0);
            const int count = 1 + job % 40;
            pool.run(countTask, &tally, count);
            for (int t = 0; t < 64; ++t) {
                ASSERT_EQ(tally.runs[t].load(), t < count ? 1 : 0)
                    << "threads " << threads << " job " << job << " task " << t;
            }
            ASSERT_EQ(tally.badWorker.load(), 0);
        }
    }
}

// The dense song, all 32 voices and every strip busy, then its tail.
std::vector<float> renderDense(WorkerPool* pool) {
    auto engine = std::make_unique<SynthEngine>();
    useDeterministicSeeds(3);
    const std::vector<uint8_t> bank = dense::patchBank();
    dense::start(*engine, bank);
    engine->setWorkers(pool);
    std::vector<float> out, buffer(2 * dense::kRequestFrames);
    const int requests = dense::requestsFor(4);
    for (int r = 0; r < requests; ++r) {
        dense::playRequest(*engine, r, buffer.data());
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    dense::releaseAll(*engine, dense::lastRound(requests));
    for (int r = 0; r < dense::requestsFor(1); ++r) {
        engine->render(buffer.data(), dense::kRequestFrames, nullptr, 0);
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    return out;
}

TEST(WorkerPool, EngineRendersTheSameBitsOnAnyNumberOfThreads) {
    const std::vector<float> alone = renderDense(nullptr);
    for (int threads : {2, 4, 8}) {
        WorkerPool pool(threads);
        const std::vector<float> shared = renderDense(&pool);
        ASSERT_EQ(shared.size(), alone.size());
        EXPECT_EQ(0, std::memcmp(shared.data(), alone.data(), sizeof(float) * alone.size()))
            << threads << " threads";
    }
}

}  // namespace
