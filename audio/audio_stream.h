#pragma once
// Streaming output: a looping 65536-byte ring of 16-bit stereo PCM at
// 44100 Hz, fed by a thread that every 21 ms (or when woken) asks the render
// callback for exactly the frames played since its last pass, converts them
// with the volume and writes them behind the play cursor.

#include <cstdint>

// Fills `frames` interleaved stereo float frames at `buffer`; the result is ignored.
using RenderCallback = int (*)(void* context, float* buffer, int frames);

struct LoopingDevice;  // table of device routines, audio/looping_buffer.h

// Converts bytes / 2 floats, left and right alternating, into little-endian
// signed 16-bit samples: scaled by volumeScale (32768 x volume), rounded to
// nearest even and clipped to +-32600; NaN and values beyond the 32-bit range
// give -32600. Returns the first float not consumed, where the next region
// continues.
const float* convertSamples(const float* source, void* region, uint32_t bytes, float volumeScale);

namespace AudioStream {
// Opens the selected device and starts the feeder thread. Returns true on
// success; on failure nothing runs and the callback is never called.
bool open(RenderCallback callback, void* context, void* window);
void close();
void setVolume(float volume);
int32_t position();
void wake();
// Returns once no callback is running; a callback that starts afterwards sees
// every write the caller made before this call.
void waitForCallback();
// The device behind the next open; null means none, so open fails.
void useDevice(const LoopingDevice* device);
}  // namespace AudioStream
