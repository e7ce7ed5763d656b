#pragma once
// The modal window shown while the song plays: an empty caption, the static
// text (the song's title; "--- nuvrak - belsamor ---" for the song the
// player carries) and one push button, "Close". Neither Return nor Escape is
// bound to the button, so both leave the window open; a click on "Close" or
// the window manager's close ends it.

constexpr int kCloseButtonId = 1001;

// True when a graphical display is configured for this process.
bool displayAvailable();

// Runs the window's modal loop on the calling thread until the window is
// closed, showing `text`. Returns false, at once, when no window could be
// shown.
bool runDialog(const char* text);
