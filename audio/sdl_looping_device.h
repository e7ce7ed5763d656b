#pragma once
// The looping buffer on the sound card, through SDL's audio callback.
//
// The secondary buffer is a static ring (up to 65536 bytes, 32-byte
// aligned) that the device plays round and round: SDL's audio thread copies
// the bytes just ahead of the play cursor to the card, 512 frames per
// callback (about 11.6 ms), and then moves the cursor past them. The client
// writes only the part just behind the cursor. The cursor is an atomic word,
// stored by the audio thread after it has read its bytes and loaded by the
// client before it writes, so the two never touch the same bytes at once.
//
// The stream format comes from the secondary buffer's description (16-bit
// PCM; SDL converts to whatever the card wants). The primary buffer only
// accepts the format. If SDL has no audio driver or no device opens,
// creation fails and the stream stays closed. Only one secondary buffer
// exists at a time; the buffer is never lost.

#include "audio/looping_buffer.h"

constexpr int kSdlCallbackFrames = 512;
constexpr uint32_t kSdlRingCapacity = 65536;

extern const LoopingDevice sdlLoopingDevice;
