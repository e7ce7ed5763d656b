#include "audio/stream_primitives.h"

namespace {

struct Start {
    ThreadRoutine routine;
    void* argument;
};

// One start at a time: the starting thread waits until the new one has
// read its routine.
Start pendingStart;
HANDLE started;

// Windows gives a new thread only 4-byte stack alignment; the SSE code of
// the synthesis below it may keep 16-byte values on the stack.
__attribute__((force_align_arg_pointer)) DWORD WINAPI runThread(LPVOID) {
    const Start start = pendingStart;
    SetEvent(started);
    start.routine(start.argument);
    return 0;
}

}  // namespace

void StreamLock::create() {
    if (created) return;
    InitializeCriticalSection(&section);
    created = true;
}

void StreamLock::destroy() {
    if (!created) return;
    DeleteCriticalSection(&section);
    created = false;
}

void WakeEvent::create() {
    if (event == nullptr) event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

void WakeEvent::destroy() {
    if (event != nullptr) CloseHandle(event);
    event = nullptr;
}

bool StreamThread::start(ThreadRoutine routine, void* argument, bool feeder) {
    if (started == nullptr) started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (started == nullptr) return false;
    pendingStart = {routine, argument};
    DWORD id = 0;
    handle = CreateThread(nullptr, 0, runThread, nullptr, 0, &id);
    if (handle == nullptr) return false;
    if (feeder) SetThreadPriority(handle, THREAD_PRIORITY_HIGHEST);
    WaitForSingleObject(started, INFINITE);
    return true;
}

void StreamThread::join() {
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    handle = nullptr;
}

// The handle of a thread that goes on is kept open: it may be waited on no
// more, but it stays valid until the process ends.
void StreamThread::detach() { handle = nullptr; }
