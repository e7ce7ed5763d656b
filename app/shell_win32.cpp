// The player's entry point on Windows: open the song player on the embedded
// song with the desktop window for the audio output's cooperative level,
// start the song, run the modal dialog of template 101 until it is closed,
// then silence the output, tear the audio down and end the process with
// exit code 0. A sound device that does not open leaves the dialog silent,
// nothing more.
//
// The command line may name a song image file to play instead of the
// embedded song (app/song_file.h); the dialog then shows a title made from
// the file's name. A file that does not play is reported, on standard error
// where the player was started with one (a console, a script), in a message
// box otherwise, and the process ends with exit code 1.
//
// Only Win32 is used here, and nothing of the C++ runtime: the program is
// built without exceptions and run-time types.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "app/dialog.h"
#include "app/song_file.h"
#include "audio/audio_stream.h"
#include "audio/direct_sound_device.h"
#include "dsp/seed_setting.h"
#include "player/song_player.h"
#include "player/song_title.h"
#include "song/embedded_song.h"

namespace {

constexpr WORD kDialogTemplate = 101;

char title[kSongTitleMost + 1];

// Only "Close" (a WM_COMMAND whose whole wParam is its id: control 1001,
// notification 0), the caption's close box and Alt+F4 (WM_CLOSE) end the
// dialog. Escape and Return send the commands 2 and 1, which do nothing.
// The static text (the template's one static control) shows the song's
// title; focus stays where the dialog manager leaves it.
// Windows calls this with the stack aligned to 4 bytes only.
__attribute__((force_align_arg_pointer)) INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam,
                                                                    LPARAM) {
    if (message == WM_INITDIALOG) {
        HWND text = FindWindowExA(window, nullptr, "Static", nullptr);
        if (text != nullptr) SetWindowTextA(text, title);
    }
    if (message == WM_CLOSE || (message == WM_COMMAND && wParam == kCloseButtonId)) EndDialog(window, 0);
    return 0;
}

size_t textLength(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

[[noreturn]] void refuse(const char* path, const char* problem) {
    char message[1024];
    wsprintfA(message, "player: %.900s: %s\r\n", path, problem);
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (errors == nullptr || errors == INVALID_HANDLE_VALUE ||
        !WriteFile(errors, message, DWORD(textLength(message)), &written, nullptr))
        MessageBoxA(nullptr, message, "nuvrak", MB_OK | MB_ICONERROR);
    ExitProcess(1);
}

// The command line past the program's name: one path, in double quotes
// where it holds spaces. Null when there is none.
char* songPath(char* commandLine) {
    while (*commandLine == ' ' || *commandLine == '\t') ++commandLine;
    if (*commandLine == '\0') return nullptr;
    char* end;
    if (*commandLine == '"') {
        ++commandLine;
        end = commandLine;
        while (*end != '\0' && *end != '"') ++end;
    } else {
        end = commandLine + textLength(commandLine);
        while (end > commandLine && (end[-1] == ' ' || end[-1] == '\t')) --end;
    }
    *end = '\0';
    return commandLine;
}

}  // namespace

__attribute__((force_align_arg_pointer)) int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    SongImage song = embeddedSong();
    lstrcpynA(title, embeddedSongTitle(), sizeof title);
    if (char* path = songPath(commandLine)) {
        if (const char* problem = readSongFile(path, song)) refuse(path, problem);
        songTitleFromPath(path, title);
    }
    HWND desktop = GetDesktopWindow();
    seedFromEnvironment();
    AudioStream::useDevice(&directSoundLoopingDevice);
    SongPlayer& player = SongPlayer::instance();
    player.open(song, desktop);
    player.play();
    DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kDialogTemplate), nullptr, dialogProc, 0);
    player.stop();
    player.close();
    ExitProcess(0);
}
