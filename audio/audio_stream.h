#pragma once
// Streaming output: a looping 65536-byte ring of 16-bit stereo PCM at
// 44100 Hz (16384 frames, about 371.5 ms), fed by a thread that every 21 ms
// (or when woken) asks the render callback for exactly the frames played
// since its last pass, converts them with the volume and writes them behind
// the play cursor, where they are heard one ring length later.
//
// Topology: render callback -> mixBuffer (float, interleaved stereo) ->
// convertSamples (x volumeScale, round to nearest even, clip to +-32600) ->
// the ring's just-played region -> the device.
//
// Requests are multiples of 8 frames (the feeder writes whole 32-byte units)
// and fewer than 16384 frames. Volume: 1.0 maps a float of +-1.0 to +-32768
// before clipping. Positions count bytes (4 per frame) in the same count as
// the bytes requested from the callback, starting at -65536 so that the
// initial silence of the ring plays at negative positions.

#include <atomic>
#include <cstdint>

#include "audio/looping_buffer.h"
#include "audio/stream_primitives.h"

// Fills `frames` interleaved stereo float frames at `buffer`; the result is ignored.
using RenderCallback = int (*)(void* context, float* buffer, int frames);

// The largest magnitude of a converted sample: the output clips there.
constexpr int32_t kSampleLimit = 32600;

// Converts bytes / 2 floats, left and right alternating, into little-endian
// signed 16-bit samples: scaled by volumeScale (32768 x volume), rounded to
// nearest even and clipped to +-32600; NaN and values beyond the 32-bit range
// give -32600. Returns the first float not consumed, where the next region
// continues.
const float* convertSamples(const float* source, void* region, uint32_t bytes, float volumeScale);

namespace AudioStream {

constexpr uint32_t kRingBytes = 65536;
constexpr uint32_t kBytesPerFrame = 4;
constexpr uint32_t kMixFrames = kRingBytes / kBytesPerFrame;
// Writes are made in whole units of 32 bytes (8 frames).
constexpr uint32_t kWriteUnitMask = ~uint32_t(31);
// A play cursor this far (bytes, 4096 frames) or more ahead of the write
// cursor means the feeder has not run for a while: position() keeps its last
// answer instead of trusting it.
constexpr uint32_t kTrustedDistance = 16384;
constexpr int kPassIntervalMs = 21;
constexpr int kCloseWaitMs = 1000;
// How long close waits for the device's release. A sound server that hangs
// (stopped, or stuck) can hold a release for good; the release then goes on
// by itself and close returns.
constexpr int kReleaseWaitMs = 400;

// The one stream of the process. Zeroed by open; everything the feeder
// thread touches lives here, nothing is allocated while streaming.
struct State {
    BufferHandle secondaryBuffer;   // the ring
    BufferHandle primaryBuffer;     // kept only to set its format
    DeviceHandle directSound;       // the device object
    RenderCallback callback;
    void* context;
    std::atomic<float> volumeScale;     // 32768 x volume; written without the lock
    std::atomic<uint32_t> stopRequest;  // set by close, read at the top of each pass
    StreamThread thread;
    void* region1;                  // the two parts of the ring from the last Lock
    uint32_t region1Bytes;
    void* region2;
    uint32_t region2Bytes;
    uint32_t playCursor;            // play position last read by the feeder (bytes)
    uint32_t writeCursor;           // ring offset written up to; a multiple of 32
    WakeEvent wakeEvent;
    std::atomic<bool> wakeEventCreated;  // wake may come from any thread
    StreamLock streamLock;          // held from reading the position to the end of Unlock
    bool streamLockCreated;
    int32_t bytesQueued;            // bytes handed to the ring so far, from -65536, modulo 2^32
    int32_t lastPosition;           // last result of position()
    StreamFormat format;
    alignas(32) float mixBuffer[kMixFrames * 2];  // the callback's output

    // The device table behind the handles above.
    const LoopingDevice* device;
    // Lets close wait a bounded time for the feeder to end, and for the
    // device's release.
    HandoffLock finishedMutex;
    HandoffSignal finishedSignal;
    bool feederFinished;
    // Set by a close that gave up on a feeder stuck in its pass: the device
    // is still in its hands, and the feeder releases it when the pass ends.
    bool feederReleases;
    // A release of the device handed off by close (to the stuck feeder, or to
    // a release that did not end in time) is still under way; open refuses
    // to start a stream until it has ended.
    std::atomic<bool> releasePending;
    // 1 from the feeder's start to its very last step.
    std::atomic<uint32_t> feederActive;
};

State& state();

// Opens the selected device and starts the feeder thread. Returns true on
// success; on failure nothing runs and the callback is never called. Fails
// while the release of an earlier stream's device is still under way.
bool open(RenderCallback callback, void* context, void* window);
// Ends the feeder thread and releases the device, waiting at most
// kCloseWaitMs for the feeder and kReleaseWaitMs for the release. A feeder
// still stuck in its pass keeps the device, which it releases itself when
// the pass ends: nothing is torn down under it.
void close();
void setVolume(float volume);
int32_t position();
void wake();
// Returns once no callback is running; a callback that starts afterwards sees
// every write the caller made before this call.
void waitForCallback();
// The device behind the next open; null (the default) means none, so open
// fails.
void useDevice(const LoopingDevice* device);

// One pass of the feeder: read the play cursor, render and write what has
// been played since the last pass. The feeder thread calls it after each
// wait; tests call it directly to drive the stream step by step.
void feedOnce();

}  // namespace AudioStream
