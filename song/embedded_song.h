#pragma once
// The one song the player carries: a read-only byte array compiled into the
// program at build time from the readable song source in this folder.

#include "player/song_image.h"

SongImage embeddedSong();
