#include "audio/stream_primitives.h"

#include <sys/resource.h>
#include <unistd.h>

#include <system_error>

namespace {

// The feeder must not starve behind the user interface or other programs,
// or the ring runs dry and its old contents repeat. Ask for the most
// favourable nice value the system grants this thread without privileges
// (none, usually, unless the resource limit allows some); a refusal leaves
// the normal priority.
void raiseThreadPriority() {
    pid_t thread = gettid();
    for (int nice = -20; nice < 0; ++nice) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0) return;
    }
}

}  // namespace

void WakeEvent::create() {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = false;
}

void WakeEvent::set() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        signalled = true;
    }
    signal.notify_one();
}

void WakeEvent::wait(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    signal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled; });
    signalled = false;
}

bool StreamThread::start(ThreadRoutine routine, void* argument, bool feeder) {
    try {
        thread = std::thread([routine, argument, feeder] {
            if (feeder) raiseThreadPriority();
            routine(argument);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}
