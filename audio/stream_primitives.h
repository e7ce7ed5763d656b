#pragma once
// The audio stream's threads, wake event and locks, on each platform's own
// primitives: on Windows Win32 threads, an auto-reset event, a critical
// section and a slim lock with its condition variable, with no C++ runtime
// behind them; elsewhere the C++ thread library.
//
// All of them are members of the stream's one static record, which starts
// zeroed: HandoffLock and HandoffSignal are usable as they are; StreamLock
// and WakeEvent are set up by create and taken down by destroy (both do
// nothing when there is nothing to do), the way the stream opens and closes.
// The locks are usable with std::lock_guard.

#include <cstdint>
#include <mutex>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <chrono>
#include <condition_variable>
#include <thread>
#endif

using ThreadRoutine = void (*)(void* argument);

#if defined(_WIN32)

// The stream lock, a critical section.
struct StreamLock {
    CRITICAL_SECTION section;
    bool created;

    void create();
    void destroy();
    // False before create and after destroy, when the lock cannot be taken.
    bool usable() const { return created; }
    void lock() { EnterCriticalSection(&section); }
    void unlock() { LeaveCriticalSection(&section); }
};

// Auto-reset: set() wakes one wait, which clears it again.
struct WakeEvent {
    HANDLE event;

    void create();
    void destroy();
    void set() { SetEvent(event); }
    // Returns after `milliseconds` or as soon as the event is set.
    void wait(int milliseconds) { WaitForSingleObject(event, DWORD(milliseconds)); }
};

// A small lock for hand-overs between threads; valid when zeroed.
struct HandoffLock {
    SRWLOCK lockWord;

    void lock() { AcquireSRWLockExclusive(&lockWord); }
    void unlock() { ReleaseSRWLockExclusive(&lockWord); }
};

// Wakes the threads waiting on a HandoffLock; valid when zeroed.
struct HandoffSignal {
    CONDITION_VARIABLE variable;

    void notifyAll() { WakeAllConditionVariable(&variable); }
    // With `held` locked: waits until done() or `milliseconds` have passed;
    // returns done().
    template <typename Done>
    bool waitFor(HandoffLock& held, int milliseconds, Done done) {
        const ULONGLONG deadline = GetTickCount64() + ULONGLONG(milliseconds);
        while (!done()) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return false;
            SleepConditionVariableSRW(&variable, &held.lockWord, DWORD(deadline - now), 0);
        }
        return true;
    }
};

struct StreamThread {
    HANDLE handle;

    // Starts routine(argument) on a new thread; a feeder runs at the
    // highest normal priority.
    bool start(ThreadRoutine routine, void* argument, bool feeder);
    bool joinable() const { return handle != nullptr; }
    void join();
    // Forgets a thread that goes on by itself.
    void detach();
};

#else

struct StreamLock {
    std::mutex mutex;

    void create() {}
    void destroy() {}
    bool usable() const { return true; }
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
};

// Auto-reset: set() wakes one wait, which clears it again.
struct WakeEvent {
    std::mutex mutex;
    std::condition_variable signal;
    bool signalled = false;

    void create();
    void destroy() {}
    void set();
    // Returns after `milliseconds` or as soon as the event is set.
    void wait(int milliseconds);
};

struct HandoffLock {
    std::mutex mutex;

    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
};

struct HandoffSignal {
    std::condition_variable_any variable;

    void notifyAll() { variable.notify_all(); }
    // With `held` locked: waits until done() or `milliseconds` have passed;
    // returns done().
    template <typename Done>
    bool waitFor(HandoffLock& held, int milliseconds, Done done) {
        return variable.wait_for(held, std::chrono::milliseconds(milliseconds), done);
    }
};

struct StreamThread {
    std::thread thread;

    // Starts routine(argument) on a new thread; a feeder asks to be as
    // favourably scheduled as the system grants without privileges.
    bool start(ThreadRoutine routine, void* argument, bool feeder);
    bool joinable() const { return thread.joinable(); }
    void join() { thread.join(); }
    void detach() { thread.detach(); }
};

#endif
