#pragma once
// Worker threads for offline rendering: a fixed set of threads that run the
// tasks of one job together with the calling thread and return when all
// are done. A job's tasks must be independent of each other; the caller
// combines their results afterwards in a fixed order, so the output does
// not depend on the number of threads or on which thread ran which task.
//
// Between jobs the workers, and the calling thread while it waits for them,
// spin for some microseconds and then sleep on a condition variable, so an
// idle pool costs no processor time. The audio player never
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

    // Memory of at least `bytes`, aligned to 64 bytes, that lives as long as
    // the pool, for the work buffers of whoever renders on it (one renderer
    // at a time). Grows only here, never while a job runs; the contents are
    // not kept when it grows.
    void* scratch(size_t bytes);

private:
    struct alignas(64) CacheLine {
        std::byte bytes[64];
    };

    void workerLoop(int worker);
    void runTasks(int worker);

    const int workerCount_;  // threads - 1, fixed before any worker starts
    std::vector<std::thread> workers_;
    std::atomic<uint32_t> generation_{0};  // one step per job handed out
    std::atomic<bool> quit_{false};
    std::atomic<int> nextTask_{0};
    std::atomic<int> acknowledged_{0};  // workers done with the current job
    // The sleeping side of the hand-overs: workers wait on wake_ for the
    // next job, the calling thread on done_ for the last worker.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    int sleepers_ = 0;  // workers waiting on wake_, under mutex_
    Task task_ = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    uint32_t floatControl_ = 0;
    std::unique_ptr<CacheLine[]> scratch_;
    size_t scratchBytes_ = 0;
};
