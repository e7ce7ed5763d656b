#include "app/dialog.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

bool displayAvailable() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

bool runDialog(const char* text) {
    // No default flags: with neither the Return nor the Escape default
    // set, those keys find no button and the window stays.
    static const SDL_MessageBoxButtonData buttons[] = {{0, kCloseButtonId, "Close"}};
    SDL_MessageBoxData box{};
    box.flags = 0;
    box.window = nullptr;
    box.title = "";
    box.message = text;
    box.numbuttons = 1;
    box.buttons = buttons;
    box.colorScheme = nullptr;
    // The result tells which button ended the box (-1 for the window
    // manager's close); every way out ends the run alike.
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) == 0) return true;
    // Said once, so that a listener who expected the window knows why the
    // terminal serves instead.
    std::fprintf(stderr, "player: the window cannot be shown (%s); the song plays in the terminal\n", SDL_GetError());
    return false;
}
