#pragma once
// The audio feeder's thread, its wake event and the stream lock, on each
// platform's own primitives: on Windows a Win32 thread at the highest normal
// priority, an auto-reset event and a critical section, with no C++ runtime
// behind them; elsewhere the C++ thread library.
//
// All three are members of the stream's one static record. create/destroy
// bracket the event and the lock the way the stream opens and closes; lock
// and unlock make StreamLock usable with std::lock_guard.

#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

using FeederRoutine = void (*)();

#if defined(_WIN32)

struct StreamLock {
    CRITICAL_SECTION section;

    void create() { InitializeCriticalSection(&section); }
    void destroy() { DeleteCriticalSection(&section); }
    void lock() { EnterCriticalSection(&section); }
    void unlock() { LeaveCriticalSection(&section); }
};

// Auto-reset: set() wakes one wait, which clears it again.
struct WakeEvent {
    HANDLE event;

    bool create();
    void destroy();
    void set();
    // Returns after `milliseconds` or as soon as the event is set.
    void wait(int milliseconds);
};

struct FeederThread {
    HANDLE handle;
    DWORD id;

    // Starts `routine` on a new thread at the highest normal priority.
    bool start(FeederRoutine routine);
    // True from start until finish.
    bool joinable() const { return handle != nullptr; }
    // Waits at most `milliseconds` for the routine to return, then forgets
    // the thread either way; a thread still running goes on by itself.
    void finish(int milliseconds);
};

#else

struct StreamLock {
    std::mutex mutex;

    void create() {}
    void destroy() {}
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
};

// Auto-reset: set() wakes one wait, which clears it again.
struct WakeEvent {
    std::mutex mutex;
    std::condition_variable signal;
    bool signalled = false;

    bool create();
    void destroy() {}
    void set();
    // Returns after `milliseconds` or as soon as the event is set.
    void wait(int milliseconds);
};

struct FeederThread {
    std::thread thread;
    // Lets finish wait a bounded time for the routine to return.
    std::mutex finishedMutex;
    std::condition_variable finishedSignal;
    bool finished = false;

    // Starts `routine` on a new thread, as favourably scheduled as the
    // system grants without privileges.
    bool start(FeederRoutine routine);
    // True from start until finish.
    bool joinable() const { return thread.joinable(); }
    // Waits at most `milliseconds` for the routine to return, then forgets
    // the thread either way; a thread still running goes on by itself.
    void finish(int milliseconds);
};

#endif
