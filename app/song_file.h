#pragma once
// A song image from a file named on the player's command line, played
// instead of the embedded song. Only a song image is taken: compiling a song
// source or a MIDI file needs the song compiler, which the player does not
// carry (songc makes the image). The file is read whole, from a regular file
// only (a device, a pipe or a folder is refused before anything is read), at
// most kSongFileMost bytes, and the loader must accept it.

#include <cstddef>
#include <cstdint>

#include "player/song_image.h"

// 64 MiB, far more than any song image (the embedded song's is some 40 KiB).
constexpr size_t kSongFileMost = size_t(64) << 20;

// Reads the song at `path` into memory that lives as long as the process.
// Returns null and fills `image`, or returns what is wrong with the file, as
// words that follow its name ("is not a regular file").
const char* readSongFile(const char* path, SongImage& image);

// What keeps `bytes` from being a song image the player can play, or null.
const char* songImageProblem(const uint8_t* bytes, size_t length);
