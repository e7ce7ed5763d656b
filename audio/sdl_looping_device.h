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
// accepts the format. Only one secondary buffer exists at a time.
//
// A card that is not there is waited for. If SDL has no audio driver or no
// card opens when the buffer is made, the buffer exists all the same and
// answers as lost; so does it when the card goes away while it plays (its
// sound server dies, it is unplugged). Restore then starts SDL's audio
// afresh and opens a card, at most every 250 ms: the ring plays from where
// it stood, so a song that had not started starts when a card appears, and
// one cut off goes on. The sound library's own error lines for each failed
// attempt are dropped; the listener below is told each change instead.

#include "audio/looping_buffer.h"

constexpr int kSdlCallbackFrames = 512;
constexpr uint32_t kSdlRingCapacity = 65536;

extern const LoopingDevice sdlLoopingDevice;

// Called on the thread that saw the change (the one making the buffer, or
// the stream's feeder thread), once for each change of whether a card plays
// the ring: false when none opened for a new buffer or the card went away,
// true when one opened after that.
using SdlCardNotice = void (*)(bool cardPresent);
void setSdlCardNotice(SdlCardNotice notice);
// Whether a card plays the ring now.
bool sdlCardPresent();
