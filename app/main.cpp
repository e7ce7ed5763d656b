// The player's entry point: open the song player on the embedded song, start
// the song, show the modal window while it plays, then silence the output,
// tear the audio down and exit with code 0. Given a song image file as its
// one argument, the player plays that instead (app/song_file.h); a file it
// cannot play is named on standard error with what is wrong, exit code 1.
//
// Without a sound device the run goes on all the same: the player says so
// once on standard output, and the song starts when a device appears (one
// lost while the song plays is found again in the same way).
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
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "app/dialog.h"
#include "app/song_file.h"
#include "audio/audio_stream.h"
#include "audio/sdl_looping_device.h"
#include "dsp/seed_setting.h"
#include "player/song_player.h"
#include "player/song_title.h"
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

constexpr char kNoDevice[] = "No sound device is there; the song starts when one appears.";
constexpr char kDeviceGone[] = "The sound device is gone; the song goes on when one appears.";
constexpr char kDeviceBack[] = "A sound device is there: playing.";

// Whether the listener has been told that no device plays (after the first
// word on it), so that each change is said once. The notices come from the
// stream's feeder thread.
std::mutex telling;
bool toldMissing = false;
bool toldAnything = false;
bool songHeard = false;

void deviceChanged(bool present) {
    std::lock_guard<std::mutex> lock(telling);
    if (!toldAnything || present == !toldMissing) return;
    toldMissing = !present;
    std::printf("%s\n", present ? kDeviceBack : songHeard ? kDeviceGone : kNoDevice);
    songHeard = songHeard || present;
    std::fflush(stdout);
}

// The first word on the device, after the song has started. The terminal's
// hint says it on its own line; with the window only a missing device is
// worth a line, and a terminal run after a window that could not be shown
// does not say it twice.
void tellDevice(bool inTerminal, const char* title) {
    std::lock_guard<std::mutex> lock(telling);
    const bool saidBefore = toldAnything && toldMissing;
    toldAnything = true;
    toldMissing = !sdlCardPresent();
    songHeard = songHeard || !toldMissing;
    if (inTerminal) {
        const char* state = !toldMissing ? "Playing." : saidBefore ? "Waiting for a sound device." : kNoDevice;
        std::printf("%s\n%s Press Ctrl+C to close.\n", title, state);
    } else if (toldMissing) {
        std::printf("%s\n", kNoDevice);
    }
    std::fflush(stdout);
}

[[noreturn]] void runInTerminal(const char* title) {
    tellDevice(true, title);
    // The watcher ends the run when a closing signal arrives.
    for (;;) pause();
}

// The song to play: the embedded one, or the song image the one argument
// names. Exits with code 2 on a wrong command line and 1 on a file that does
// not play.
SongImage chosenSong(int argc, char** argv, char* title) {
    if (argc <= 1) {
        std::snprintf(title, kSongTitleMost + 1, "%s", embeddedSongTitle());
        return embeddedSong();
    }
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help || argc > 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fprintf(help ? stdout : stderr,
                     "usage: player [SONG.bin]\n"
                     "  Plays the song it carries, or the song image SONG.bin (made by songc).\n");
        std::exit(help ? 0 : 2);
    }
    SongImage image{};
    if (const char* problem = readSongFile(argv[1], image)) {
        std::fprintf(stderr, "player: %s: %s\n", argv[1], problem);
        std::exit(1);
    }
    songTitleFromPath(argv[1], title);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    static char title[kSongTitleMost + 1];
    const SongImage song = chosenSong(argc, argv, title);

    // Before any thread exists, so that every thread inherits the mask.
    sigset_t signals = closingSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(watchSignals, signals).detach();

    {
        std::lock_guard<std::mutex> starting(startingUp);
        seedFromEnvironment();
        AudioStream::useDevice(&sdlLoopingDevice);
        setSdlCardNotice(deviceChanged);
        SongPlayer& player = SongPlayer::instance();
        player.open(song, desktopWindow());
        player.play();
    }

    bool display = displayAvailable();
    if (display) tellDevice(false, title);
    bool shown = display && runDialog(title);
    if (!shown && !closeRequested) runInTerminal(title);
    finishRun();
}
