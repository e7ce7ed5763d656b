#pragma once
// Worker threads for offline rendering: a fixed set of threads that run the
// tasks of one job together with the calling thread and return when all
// are done. A job's tasks must be independent of each other; the caller
// combines their results afterwards in a fixed order, so the output does
// not depend on the number of threads or on which thread ran which task.
//
// The workers wait for jobs by spinning, which suits a render that hands
// them a job every block and nothing else; the audio player never uses
// them. Threads are started and stopped only outside rendering.

#include <atomic>
#include <cstdint>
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

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs tasks 0..count-1 and returns when every one has finished. The
    // workers run them in the calling thread's floating-point mode.
    void run(Task task, void* context, int count);

private:
    void workerLoop(int worker);
    void runTasks(int worker);

    std::vector<std::thread> workers_;
    std::atomic<uint32_t> generation_{0};
    std::atomic<bool> quit_{false};
    std::atomic<int> nextTask_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> acknowledged_{0};  // workers done with the current job
    Task task_ = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    uint32_t floatControl_ = 0;
};
