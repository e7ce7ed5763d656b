#pragma once
// A looping buffer with no sound card behind it, for tests: the play cursor
// stands still until the test moves it, the ring keeps every byte written
// into it for the test to read back, and switches make a buffer lost on the
// next position read or Lock, make a set-up step fail, or hold a release.
//
// Ring: 65536 bytes at most, 32-byte aligned. A lost buffer answers every
// position read and Lock with kBufferLost until it is restored; its bytes
// survive. Counters record every call, and the last Lock's regions are kept.
// Play and release calls from the stream's thread and control calls from
// the test's thread may overlap: the cursor, the switches and the counters
// are atomic; ring bytes and the Lock record are written only inside the
// stream's lock, so a test reads them after a pass it ran itself or after
// AudioStream::waitForCallback().

#include <atomic>
#include <cstdint>

#include "audio/looping_buffer.h"

constexpr uint32_t kVirtualRingCapacity = 65536;

// Set-up steps that can be made to fail.
enum class VirtualFailure : uint32_t {
    none,
    create,
    cooperativeLevel,
    primaryBuffer,
    secondaryBuffer,
    lockEntire,
    play,
};

struct VirtualLoopingState {
    std::atomic<uint32_t> playCursor;
    std::atomic<bool> loseOnNextPositionRead;
    std::atomic<bool> loseOnNextLock;
    std::atomic<bool> lost;
    VirtualFailure failure;
    // While set, a release of the secondary buffer does not return, as with
    // a sound server that has stopped answering.
    std::atomic<bool> holdRelease;
    // Restores that fail, as while the card is still gone, before one succeeds.
    std::atomic<uint32_t> failedRestores;

    std::atomic<bool> deviceExists;
    std::atomic<bool> primaryExists;
    std::atomic<bool> secondaryExists;
    std::atomic<bool> playing;
    uint32_t playFlags;
    uint32_t descriptionFlags;     // of the secondary buffer
    StreamFormat secondaryFormat;
    StreamFormat primaryFormat;
    void* window;                  // given to the cooperative level
    uint32_t cooperativeLevel;

    std::atomic<uint32_t> positionReads;
    std::atomic<uint32_t> locks;
    std::atomic<uint32_t> unlocks;
    std::atomic<uint32_t> restores;
    std::atomic<uint32_t> releases;   // buffers and device
    // Release order: 1 secondary, 2 primary, 3 device, one digit each,
    // most recent last (e.g. 123).
    std::atomic<uint32_t> releaseOrder;

    uint32_t lastLockOffset;
    uint32_t lastLockBytes;
    uint32_t lastRegion1Offset;
    uint32_t lastRegion1Bytes;
    uint32_t lastRegion2Offset;
    uint32_t lastRegion2Bytes;     // 0 when the region did not wrap

    uint32_t ringBytes;
    alignas(32) uint8_t ring[kVirtualRingCapacity];
};

extern const LoopingDevice virtualLoopingDevice;

VirtualLoopingState& virtualDevice();
// Back to a fresh device: cursor 0, no switches, counters 0, ring filled with
// 0xA5 so that the zeroing at open shows.
void resetVirtualDevice();
// Moves the play cursor forward by `bytes`, wrapping round the ring.
void advanceVirtualCursor(uint32_t bytes);
// Reads a 16-bit sample at a byte offset of the ring.
int16_t virtualRingSample(uint32_t offset);
