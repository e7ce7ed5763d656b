#pragma once
// The looping buffer on the sound card through DirectSound, the interface
// the looping-buffer table is modelled on: every entry is the one
// DirectSound call of the same name on the default device, and the result
// codes, flags and records pass through unchanged (the buffer description
// in its 20-byte form, the stream format as the 18-byte wave format record).
// A buffer can be lost to another program; Restore gives it back.

#include "audio/looping_buffer.h"

extern const LoopingDevice directSoundLoopingDevice;
