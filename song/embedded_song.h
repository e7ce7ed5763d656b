#pragma once
// The one song the player carries: a read-only byte array compiled into the
// program at build time from the readable song source in this folder.

#include "player/song_image.h"

SongImage embeddedSong();
// The text the player's window shows for it: the title its source gives, or
// "--- nuvrak - NAME ---" made from the name of the song's file.
const char* embeddedSongTitle();
