#pragma once
// The text the player's window shows for a song: the title its source gives
// (`title "..."`), or one made plainly from the song file's name,
// "--- nuvrak - NAME ---" for NAME.song, NAME.mid or NAME.bin. The song image
// holds no title; the title travels beside it (the embedded song's in the
// source songc writes, a song file's from its name).

#include <cstddef>

// At most this many bytes, each printable ASCII (0x20..0x7E): the text of
// the Windows dialog is a single-byte string and both windows have room for
// one short line.
constexpr size_t kSongTitleMost = 80;

bool usableSongTitle(const char* text, size_t length);

// Writes the title made from the last part of `path` (after the last '/' or
// '\\', without its extension) into `title`, which holds kSongTitleMost + 1
// bytes; bytes that are not printable ASCII become '?', and a long name is
// cut to fit.
void songTitleFromPath(const char* path, char* title);
