#include "engine/worker_pool.h"

#include "engine/synth_engine.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

// The floating-point control word of the calling thread (rounding, masks;
// the flags are left clear), carried to the workers.
uint32_t currentFloatControl() {
#if defined(__SSE__) || defined(__x86_64__)
    return _mm_getcsr() & ~0x3Fu;
#else
    return 0;
#endif
}

void setFloatControl(uint32_t control) {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(control);
#else
    (void)control;
#endif
}

inline void spinPause() {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_pause();
#endif
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
    for (int w = 1; w < threads; ++w) workers_.emplace_back([this, w] { workerLoop(w); });
}

WorkerPool::~WorkerPool() {
    quit_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    for (std::thread& t : workers_) t.join();
}

void WorkerPool::runTasks(int worker) {
    for (;;) {
        const int t = nextTask_.fetch_add(1, std::memory_order_relaxed);
        if (t >= count_) return;
        task_(context_, t, worker);
        finished_.fetch_add(1, std::memory_order_release);
    }
}

void WorkerPool::run(Task task, void* context, int count) {
    if (count <= 0) return;
    if (workers_.empty() || count == 1) {
        for (int t = 0; t < count; ++t) task(context, t, 0);
        return;
    }
    task_ = task;
    context_ = context;
    count_ = count;
    floatControl_ = currentFloatControl();
    nextTask_.store(0, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    acknowledged_.store(0, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    runTasks(0);
    // Every worker reports back, so none is still reading this job's fields
    // when the next job writes them.
    const int workers = static_cast<int>(workers_.size());
    while (finished_.load(std::memory_order_acquire) < count ||
           acknowledged_.load(std::memory_order_acquire) < workers)
        spinPause();
}

// Between jobs a worker spins on the job counter, then yields its core
// after a while, so an idle pool costs little.
void WorkerPool::workerLoop(int worker) {
    // Jobs are counted from the pool's start, not from when this thread
    // first runs: a job handed out before then is still this thread's.
    uint32_t seen = 0;
    for (;;) {
        uint32_t now;
        int spins = 0;
        while ((now = generation_.load(std::memory_order_acquire)) == seen) {
            if (++spins < 20000) {
                spinPause();
            } else {
                std::this_thread::yield();
            }
        }
        seen = now;
        if (quit_.load(std::memory_order_acquire)) return;
        setFloatControl(floatControl_);
        runTasks(worker);
        acknowledged_.fetch_add(1, std::memory_order_release);
    }
}

namespace {

void runOnPool(WorkerPool* pool, WorkerPool::Task task, void* context, int count) {
    pool->run(task, context, count);
}

}  // namespace

// Here rather than with the engine: only a program that hands the engine a
// pool links the pool.
void SynthEngine::setWorkers(WorkerPool* pool) {
    workers = pool;
    runOnWorkers = runOnPool;
}
