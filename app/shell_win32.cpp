// The player's entry point on Windows: open the song player on the embedded
// song with the desktop window for the audio output's cooperative level,
// start the song, run the modal dialog of template 101 until it is closed,
// then silence the output, tear the audio down and end the process with
// exit code 0. Nothing is checked: a song that does not load or a sound
// device that does not open leaves the dialog silent, nothing more.
//
// Only Win32 is used here, and nothing of the C++ runtime: the program is
// built without exceptions and run-time types.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "app/dialog.h"
#include "audio/audio_stream.h"
#include "audio/direct_sound_device.h"
#include "dsp/seed_setting.h"
#include "player/song_player.h"
#include "song/embedded_song.h"

namespace {

constexpr WORD kDialogTemplate = 101;

// Only "Close" (a WM_COMMAND whose whole wParam is its id: control 1001,
// notification 0), the caption's close box and Alt+F4 (WM_CLOSE) end the
// dialog. Escape and Return send the commands 2 and 1, which do nothing.
// Windows calls this with the stack aligned to 4 bytes only.
__attribute__((force_align_arg_pointer)) INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam,
                                                                    LPARAM) {
    if (message == WM_CLOSE || (message == WM_COMMAND && wParam == kCloseButtonId)) EndDialog(window, 0);
    return 0;
}

}  // namespace

__attribute__((force_align_arg_pointer)) int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HWND desktop = GetDesktopWindow();
    seedFromEnvironment();
    AudioStream::useDevice(&directSoundLoopingDevice);
    SongPlayer& player = SongPlayer::instance();
    player.open(embeddedSong(), desktop);
    player.play();
    DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kDialogTemplate), nullptr, dialogProc, 0);
    player.stop();
    player.close();
    ExitProcess(0);
}
