#pragma once
// The song writer's inverse: the event lists, blocks and texts of a song
// image, read back with absolute ticks and accumulated values. Used where a
// compiled song is turned into another form (the MIDI export) and to compare
// songs column by column.

#include "player/song_image.h"
#include "tools/songtools/song_writer.h"

// Returns false when the image does not load (the loader refuses it).
bool readSongImage(const SongImage& image, SongDescription& song);
