// The player's entry point: open the song player on the embedded song, start
// the song, show the modal window while it plays, then silence the output,
// tear the audio down and exit with code 0. The command line is ignored.
//
// Where no window can be shown the same run happens in the terminal: the
// text and a hint are printed and the run closes on Ctrl+C, SIGTERM or
// SIGHUP. In either mode SIGINT, SIGTERM and SIGHUP close the run cleanly,
// exactly as "Close" does. They are blocked in every thread and taken by a
// watcher thread, since the modal window keeps the main thread busy. A
// signal the player was started with ignored (nohup, a background job of a
// script) stays ignored.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "app/dialog.h"
#include "audio/audio_stream.h"
#include "audio/sdl_looping_device.h"
#include "dsp/seed_setting.h"
#include "player/song_player.h"
#include "song/embedded_song.h"

namespace {

std::atomic<bool> closeRequested{false};
// Held by the main thread while the player opens and starts, so that a
// signal in that moment closes the run only once it has started.
std::mutex startingUp;

// The audio output only hands this to the device's cooperative level; no
// desktop window exists here, so a fixed token stands in for its handle.
int desktopStandIn;
void* desktopWindow() { return &desktopStandIn; }

// A signal the process was started with ignored is left out: blocked and
// collected by sigwait it would end the run after all, though whoever
// started the player asked for it to be ignored.
sigset_t closingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&signals, signal);
    }
    return signals;
}

// Silence, tear down and exit, once: whichever of the main thread and the
// signal watcher comes second waits here for the first to end the process.
[[noreturn]] void finishRun() {
    static std::atomic<bool> finishing{false};
    if (finishing.exchange(true)) {
        for (;;) pause();
    }
    SongPlayer& player = SongPlayer::instance();
    player.stop();
    player.close();
    std::fflush(stdout);
    _exit(0);
}

// Some builds draw the modal window in a child process, which inherits the
// blocked signals; it only draws the window, so it is ended outright, and
// the main thread's wait for it returns.
void endWindowProcesses() {
    std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    std::FILE* list = std::fopen(path.c_str(), "r");
    if (list == nullptr) return;
    long child = 0;
    while (std::fscanf(list, "%ld", &child) == 1) {
        if (child > 0) kill(static_cast<pid_t>(child), SIGKILL);
    }
    std::fclose(list);
}

void watchSignals(sigset_t signals) {
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    {
        std::lock_guard<std::mutex> started(startingUp);
    }
    closeRequested = true;
    endWindowProcesses();
    finishRun();
}

[[noreturn]] void runInTerminal() {
    std::printf("%s\n", kDialogText);
    std::printf("Playing. Press Ctrl+C to close.\n");
    std::fflush(stdout);
    // The watcher ends the run when a closing signal arrives.
    for (;;) pause();
}

}  // namespace

int main() {
    // Before any thread exists, so that every thread inherits the mask.
    sigset_t signals = closingSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(watchSignals, signals).detach();

    {
        std::lock_guard<std::mutex> starting(startingUp);
        seedFromEnvironment();
        AudioStream::useDevice(&sdlLoopingDevice);
        SongPlayer& player = SongPlayer::instance();
        player.open(embeddedSong(), desktopWindow());
        player.play();
    }

    bool shown = displayAvailable() && runDialog();
    if (!shown && !closeRequested) runInTerminal();
    finishRun();
}
