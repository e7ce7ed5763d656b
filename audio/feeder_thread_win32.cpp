#include "audio/feeder_thread.h"

namespace {

FeederRoutine startedRoutine;

// Windows gives a new thread only 4-byte stack alignment; the SSE code of
// the synthesis below it may keep 16-byte values on the stack.
__attribute__((force_align_arg_pointer)) DWORD WINAPI runFeeder(LPVOID) {
    startedRoutine();
    return 0;
}

}  // namespace

bool WakeEvent::create() {
    event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return event != nullptr;
}

void WakeEvent::destroy() {
    if (event != nullptr) CloseHandle(event);
    event = nullptr;
}

void WakeEvent::set() { SetEvent(event); }

void WakeEvent::wait(int milliseconds) { WaitForSingleObject(event, DWORD(milliseconds)); }

bool FeederThread::start(FeederRoutine routine) {
    startedRoutine = routine;
    handle = CreateThread(nullptr, 0, runFeeder, nullptr, 0, &id);
    if (handle == nullptr) return false;
    SetThreadPriority(handle, THREAD_PRIORITY_HIGHEST);
    return true;
}

void FeederThread::finish(int milliseconds) {
    if (handle == nullptr) return;
    // A thread that has ended gives its handle back; one still running keeps
    // it, since it may yet finish its pass.
    if (WaitForSingleObject(handle, DWORD(milliseconds)) == WAIT_OBJECT_0) CloseHandle(handle);
    handle = nullptr;
}
