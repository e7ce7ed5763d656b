#include "engine/worker_pool.h"

#include <chrono>

#include "engine/span_render.h"
#include "engine/synth_engine.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

// The floating-point control word of the calling thread (rounding, masks;
// the flags are left clear), carried to the workers. WebAssembly has no
// such word: it always rounds to nearest and keeps denormals.
uint32_t currentFloatControl() {
#if (defined(__SSE__) || defined(__x86_64__)) && !defined(__wasm__)
    return _mm_getcsr() & ~0x3Fu;
#else
    return 0;
#endif
}

void setFloatControl(uint32_t control) {
#if (defined(__SSE__) || defined(__x86_64__)) && !defined(__wasm__)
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

// How long a thread spins for a hand-over before it sleeps: long enough to
// catch the next job of a render that hands them out back to back, short
// enough that a pool left idle stops costing time at once.
constexpr auto kSpinTime = std::chrono::microseconds(10);
constexpr int kPausesPerClockRead = 64;

// Spins until ready() holds or kSpinTime has passed; true if it holds.
template <typename Ready>
bool spinFor(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int k = 0; k < kPausesPerClockRead; ++k) {
            if (ready()) return true;
            spinPause();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
    }
}

}  // namespace

WorkerPool::WorkerPool(int threads) : workerCount_(threads > 1 ? threads - 1 : 0) {
    for (int w = 1; w < threads; ++w) workers_.emplace_back([this, w] { workerLoop(w); });
}

WorkerPool::~WorkerPool() {
    quit_.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void* WorkerPool::scratch(size_t bytes) {
    if (bytes > scratchBytes_) {
        const size_t lines = (bytes + sizeof(CacheLine) - 1) / sizeof(CacheLine);
        scratch_.reset(new CacheLine[lines]);
        scratchBytes_ = lines * sizeof(CacheLine);
    }
    return scratch_.get();
}

void WorkerPool::runTasks(int worker) {
    for (;;) {
        const int t = nextTask_.fetch_add(1, std::memory_order_relaxed);
        if (t >= count_) return;
        task_(context_, t, worker);
    }
}

void WorkerPool::run(Task task, void* context, int count) {
    if (count <= 0) return;
    if (workerCount_ == 0 || count == 1) {
        for (int t = 0; t < count; ++t) task(context, t, 0);
        return;
    }
    task_ = task;
    context_ = context;
    count_ = count;
    floatControl_ = currentFloatControl();
    nextTask_.store(0, std::memory_order_relaxed);
    acknowledged_.store(0, std::memory_order_relaxed);
    // The step is made under the lock, so a worker that found no new job
    // and is about to sleep either sees it or is woken by the notify.
    bool sleeping;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation_.fetch_add(1, std::memory_order_release);
        sleeping = sleepers_ > 0;
    }
    if (sleeping) wake_.notify_all();
    runTasks(0);
    // Every worker reports back, so none is still reading this job's fields
    // when the next job writes them; each worker's acknowledgement follows
    // its last task, so all the tasks are done too.
    const int workers = workerCount_;
    const auto allBack = [&] { return acknowledged_.load(std::memory_order_acquire) == workers; };
    if (spinFor(allBack)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, allBack);
}

void WorkerPool::workerLoop(int worker) {
    const int workers = workerCount_;
    // Jobs are counted from the pool's start, not from when this thread
    // first runs: a job handed out before then is still this thread's. The
    // caller waits for every worker before the next job, so the count moves
    // on by one between two looks of a worker.
    uint32_t seen = 0;
    for (;;) {
        const auto newJob = [&] { return generation_.load(std::memory_order_acquire) != seen; };
        if (!spinFor(newJob)) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleepers_;
            wake_.wait(lock, newJob);
            --sleepers_;
        }
        seen = generation_.load(std::memory_order_acquire);
        if (quit_.load(std::memory_order_acquire)) return;
        setFloatControl(floatControl_);
        runTasks(worker);
        if (acknowledged_.fetch_add(1, std::memory_order_acq_rel) + 1 == workers) {
            // Under the lock: the caller tests before it sleeps, under it.
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

namespace {

void runOnPool(WorkerPool* pool, WorkerPool::Task task, void* context, int count) {
    pool->run(task, context, count);
}

}  // namespace

// Here rather than with the engine: only a program that hands the engine a
// pool links the pool. The span buffers are the pool's, taken here, outside
// rendering.
void SynthEngine::setWorkers(WorkerPool* pool) {
    workers = pool;
    runOnWorkers = runOnPool;
    renderAhead = renderSpan;
    spanBuffers = pool != nullptr ? static_cast<SpanBuffers*>(pool->scratch(sizeof(SpanBuffers)))
                                  : nullptr;
}
