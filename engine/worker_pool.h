#pragma once
// Worker threads for offline rendering: a fixed set of threads that run the
// tasks of one job together with the calling thread and return when all
// are done. Task t runs on thread t mod threads(), so a job of at most
// threads() tasks runs each on a thread of its own, all at once, and its
// tasks may wait for each other; a longer job's tasks must be independent.
//
// A job is handed to each worker it needs (those with a task) by a flag of
// that worker's own, which the calling thread stores and the worker reads,
// and handed back by another flag of the worker's: nothing on that path is
// a read-modify-write shared by the threads, and a worker without a task is
// left alone. Between jobs the
// workers, and the calling thread while it waits for them, spin for a
// millisecond (longer than the gaps between the jobs of one render, so a
// render wakes its workers once) and then sleep on a condition variable,
// so an idle pool soon costs no processor time. The audio player never
// uses a pool. Threads are started and stopped only outside rendering.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    // task(context, t, worker) for one task t; worker is 0 for the calling
    // thread and 1..threads-1 for the workers, so per-worker scratch can be
    // indexed by it.
    using Task = void (*)(void* context, int task, int worker);

    // threads counts the calling thread: 1 starts no worker.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return workerCount_ + 1; }

    // Runs tasks 0..count-1 and returns when every one has finished. The
    // workers run them in the calling thread's floating-point mode.
    void run(Task task, void* context, int count);

    // The pool's services as plain routines, for code that must not link
    // the pool unless a program makes one (the engine, which the player
    // links): run, scratch, one look of a task that waits for another
    // (idle counts its looks so far, from 0: a pause; after many looks the
    // processor yielded now and then, in case the thread waited for has
    // none; after many yields, a wait far longer than the work it waits for
    // with some thread of the render descheduled on a busy machine, a nap
    // of some tens of microseconds, which leaves the processor to the
    // others rather than taking turns on it), and a steady clock in
    // nanoseconds for tasks that time their work.
    struct Routines {
        void (*run)(WorkerPool& pool, Task task, void* context, int count);
        void* (*scratch)(WorkerPool& pool, size_t bytes);
        void (*look)(int& idle);
        int64_t (*clockNs)();
    };
    const Routines& routines() const { return routines_; }

    // Memory of at least `bytes`, aligned to 64 bytes, that lives as long as
    // the pool, for the work buffers of whoever renders on it (one renderer
    // at a time). Grows only here, never while a job runs; the contents are
    // not kept when it grows.
    void* scratch(size_t bytes);

private:
    struct alignas(64) CacheLine {
        std::byte bytes[64];
    };

    // A worker's hand-over flags: the job last handed to it (stored by the
    // calling thread), the job it last finished (stored by the worker), and
    // whether it is asleep or about to be, on its own condition variable,
    // so that a job wakes only the workers it is for.
    struct alignas(64) Slot {
        std::atomic<uint32_t> job{0};
        std::atomic<uint32_t> finished{0};
        std::atomic<bool> sleeping{false};
        std::condition_variable wake;
    };

    void workerLoop(int worker);
    void runTasks(int worker);
    bool allBack(uint32_t job, int workers) const;

    const int workerCount_;  // threads - 1, fixed before any worker starts
    std::unique_ptr<Slot[]> slots_;  // index: worker 1..workerCount_
    std::vector<std::thread> workers_;
    uint32_t jobs_ = 0;  // jobs handed out, by the calling thread
    std::atomic<bool> quit_{false};
    // The sleeping side of the hand-overs: workers wait on their slots'
    // condition variables for the next job, the calling thread on done_ for
    // the last worker.
    std::mutex mutex_;
    std::condition_variable done_;
    std::atomic<bool> callerWaiting_{false};  // the calling thread asleep or about to be
    Task task_ = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    uint32_t floatControl_ = 0;
    const Routines routines_;
    std::unique_ptr<CacheLine[]> scratch_;
    size_t scratchBytes_ = 0;
};
