#pragma once
// The modal window shown while the song plays: an empty caption, the static
// text "--- nuvrak - belsamor ---" and one push button, "Close". Neither
// Return nor Escape is bound to the button, so both leave the window open;
// a click on "Close" or the window manager's close ends it.

constexpr const char* kDialogText = "--- nuvrak - belsamor ---";
constexpr int kCloseButtonId = 1001;

// True when a graphical display is configured for this process.
bool displayAvailable();

// Runs the window's modal loop on the calling thread until the window is
// closed. Returns false, at once, when no window could be shown.
bool runDialog();
