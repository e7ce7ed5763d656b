#include "engine/worker_pool.h"

#include <chrono>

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

// WebAssembly has no pause hint; its threads are not used here anyway.
inline void spinPause() {
#if (defined(__SSE__) || defined(__x86_64__)) && !defined(__wasm__)
    _mm_pause();
#endif
}

// How long a thread spins for a hand-over before it sleeps: long enough to
// catch the next job of a render across the work its calling thread does
// between jobs (the sequencer, the 16-bit conversion, writing the frames
// out: tens of microseconds), short enough that a pool left idle soon stops
// costing time.
constexpr auto kSpinTime = std::chrono::milliseconds(1);
constexpr int kPausesPerClockRead = 64;

// Spins until ready() holds or kSpinTime has passed; true if it holds.
// Between clock reads the processor is yielded, in case the thread that
// makes ready() hold has none (more threads than processors).
template <typename Ready>
bool spinFor(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int k = 0; k < kPausesPerClockRead; ++k) {
            if (ready()) return true;
            spinPause();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
        std::this_thread::yield();
    }
}

void runOn(WorkerPool& pool, WorkerPool::Task task, void* context, int count) {
    pool.run(task, context, count);
}

void* scratchOf(WorkerPool& pool, size_t bytes) {
    return pool.scratch(bytes);
}

constexpr int kLooksBeforeYield = 200;
constexpr int kYieldsBeforeNap = 200;
constexpr auto kNap = std::chrono::microseconds(50);

void waitingLook(int& idle) {
    ++idle;
    if (idle % kLooksBeforeYield != 0) {
        spinPause();
        return;
    }
    if (idle < kLooksBeforeYield * kYieldsBeforeNap) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(kNap);
    idle -= kLooksBeforeYield;
}

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

WorkerPool::WorkerPool(int threads)
    : workerCount_(threads > 1 ? threads - 1 : 0),
      slots_(new Slot[static_cast<size_t>(workerCount_) + 1]),
      routines_{runOn, scratchOf, waitingLook, steadyNs} {
    for (int w = 1; w < threads; ++w) workers_.emplace_back([this, w] { workerLoop(w); });
}

WorkerPool::~WorkerPool() {
    quit_.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++jobs_;
        for (int w = 1; w <= workerCount_; ++w) slots_[w].job.store(jobs_, std::memory_order_seq_cst);
    }
    for (int w = 1; w <= workerCount_; ++w) slots_[w].wake.notify_one();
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
    for (int t = worker; t < count_; t += workerCount_ + 1) task_(context_, t, worker);
}

bool WorkerPool::allBack(uint32_t job, int workers) const {
    for (int w = 1; w <= workers; ++w) {
        if (slots_[w].finished.load(std::memory_order_seq_cst) != job) return false;
    }
    return true;
}

// The flags pair up as a store then a load on each side, both sequentially
// consistent: the calling thread stores a worker's job and then looks
// whether it sleeps, a worker marks itself asleep and then looks for its
// job, so at least one of them sees the other; likewise a worker's
// finished job and the caller's waiting. The one who sees the other wakes
// it under the lock, which the other holds from before its store until it
// waits.
void WorkerPool::run(Task task, void* context, int count) {
    if (count <= 0) return;
    if (workerCount_ == 0) {
        for (int t = 0; t < count; ++t) task(context, t, 0);
        return;
    }
    task_ = task;
    context_ = context;
    count_ = count;
    floatControl_ = currentFloatControl();
    // The workers with a task: 1..count-1 (all of them for a longer job).
    const int workers = count - 1 < workerCount_ ? count - 1 : workerCount_;
    const uint32_t job = ++jobs_;
    for (int w = 1; w <= workers; ++w) {
        Slot& slot = slots_[w];
        slot.job.store(job, std::memory_order_seq_cst);
        if (slot.sleeping.load(std::memory_order_seq_cst)) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            slot.wake.notify_one();
        }
    }
    runTasks(0);
    // Every worker with a task reports back, so none is still reading this
    // job's fields when the next job writes them; each report follows the
    // worker's last task, so all the tasks are done too.
    const auto back = [&] { return allBack(job, workers); };
    if (spinFor(back)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    callerWaiting_.store(true, std::memory_order_seq_cst);
    done_.wait(lock, back);
    callerWaiting_.store(false, std::memory_order_relaxed);
}

void WorkerPool::workerLoop(int worker) {
    // A job handed to this worker before it first runs is still its own;
    // the caller waits for the worker before it hands it the next, so the
    // flag moves on by at most one job of this worker's between two looks.
    Slot& slot = slots_[worker];
    uint32_t seen = 0;
    for (;;) {
        const auto newJob = [&] { return slot.job.load(std::memory_order_seq_cst) != seen; };
        if (!spinFor(newJob)) {
            std::unique_lock<std::mutex> lock(mutex_);
            slot.sleeping.store(true, std::memory_order_seq_cst);
            slot.wake.wait(lock, newJob);
            slot.sleeping.store(false, std::memory_order_relaxed);
        }
        seen = slot.job.load(std::memory_order_acquire);
        if (quit_.load(std::memory_order_acquire)) return;
        setFloatControl(floatControl_);
        runTasks(worker);
        slot.finished.store(seen, std::memory_order_seq_cst);
        if (callerWaiting_.load(std::memory_order_seq_cst)) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            done_.notify_one();
        }
    }
}
