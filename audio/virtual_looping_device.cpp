/*
 * Stands in for a sound card behind the LoopingDevice table, with no sound and no clock: the play
 * cursor moves only when advanceVirtualCursor is called. All state sits in one static record,
 * which virtualDevice exposes so that a caller can script failures and losses beforehand and read
 * back counters, formats and lock regions afterwards. Calls go through create, createBuffer, lock
 * and unlock, then the releases; resetVirtualDevice puts the record back to its starting state
 * between runs.
 */
#include "audio/virtual_looping_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "dsp/little_endian.h"

namespace {

VirtualLoopingState device;
// Only the addresses of these three matter: they are the handles given out, and comparing against
// them tells a wrong handle from the right one.
char deviceTag;
char primaryTag;
char secondaryTag;

// The check does not clear the scripted failure, so the chosen step fails on each call until the
// record is changed.
bool failing(VirtualFailure step) { return device.failure == step; }

// Appends one decimal digit per release: secondary buffer 1, primary 2, device 3. Releasing them
// in that order leaves 123.
void noteRelease(uint32_t digit) {
    device.releases.fetch_add(1);
    device.releaseOrder.store(device.releaseOrder.load() * 10 + digit);
}

DeviceResult create(DeviceHandle* handle) {
    *handle = nullptr;
    if (failing(VirtualFailure::create)) return kNoDriver;
    device.deviceExists = true;
    *handle = &deviceTag;
    return kDeviceOk;
}

DeviceResult setCooperativeLevel(DeviceHandle handle, void* window, uint32_t level) {
    if (handle != &deviceTag) return kInvalidParameter;
    if (failing(VirtualFailure::cooperativeLevel)) return kInvalidParameter;
    device.window = window;
    device.cooperativeLevel = level;
    return kDeviceOk;
}

DeviceResult createBuffer(DeviceHandle handle, const BufferDescription& description, BufferHandle* buffer) {
    *buffer = nullptr;
    if (handle != &deviceTag) return kInvalidParameter;
    if (description.flags & kPrimaryBufferFlag) {
        if (failing(VirtualFailure::primaryBuffer)) return kInvalidCall;
        device.primaryExists = true;
        *buffer = &primaryTag;
        return kDeviceOk;
    }
    if (failing(VirtualFailure::secondaryBuffer)) return kInvalidCall;
    if (description.format == nullptr || description.bufferBytes == 0 ||
        description.bufferBytes > kVirtualRingCapacity)
        return kInvalidParameter;
    // A new ring plays from its start.
    device.playCursor = 0;
    // The ring's bytes are not cleared here; they keep what the last reset or client wrote.
    device.lost = false;
    device.ringBytes = description.bufferBytes;
    device.descriptionFlags = description.flags;
    device.secondaryFormat = *description.format;
    device.secondaryExists = true;
    *buffer = &secondaryTag;
    return kDeviceOk;
}

DeviceResult setFormat(BufferHandle buffer, const StreamFormat& format) {
    if (buffer != &primaryTag) return kInvalidCall;
    device.primaryFormat = format;
    return kDeviceOk;
}

DeviceResult lock(BufferHandle buffer, uint32_t offset, uint32_t bytes, void** region1, uint32_t* region1Bytes,
                  void** region2, uint32_t* region2Bytes, uint32_t flags) {
    *region1 = nullptr;
    *region1Bytes = 0;
    *region2 = nullptr;
    *region2Bytes = 0;
    if (buffer != &secondaryTag || !device.secondaryExists) return kInvalidCall;
    // Counted before the loss and range checks, so refused locks on an existing buffer count too.
    device.locks.fetch_add(1);
    // The request fires once, but the loss it causes lasts until restore succeeds, a new buffer is
    // created or the record is reset.
    if (device.loseOnNextLock.exchange(false)) device.lost = true;
    if (device.lost) return kBufferLost;
    if ((flags & kLockEntireBuffer) && failing(VirtualFailure::lockEntire)) return kInvalidCall;
    LockRegions parts;
    // In a 4096-byte ring, 1024 bytes from offset 3584 come back as 512 bytes there and 512 at the
    // ring's start.
    if (!splitLock(device.ringBytes, offset, bytes, flags, parts)) return kInvalidParameter;
    *region1 = device.ring + parts.offset;
    *region1Bytes = parts.first;
    if (parts.second != 0) {
        *region2 = device.ring;
        *region2Bytes = parts.second;
    }
    // Reached only by a lock that succeeded, so a refused one leaves the previous record in place.
    device.lastLockOffset = parts.offset;
    device.lastLockBytes = parts.first + parts.second;
    device.lastRegion1Offset = parts.offset;
    device.lastRegion1Bytes = parts.first;
    device.lastRegion2Offset = 0;
    device.lastRegion2Bytes = parts.second;
    return kDeviceOk;
}

DeviceResult unlock(BufferHandle buffer, void*, uint32_t, void*, uint32_t) {
    if (buffer != &secondaryTag || !device.secondaryExists) return kInvalidCall;
    device.unlocks.fetch_add(1);
    return kDeviceOk;
}

DeviceResult play(BufferHandle buffer, uint32_t, uint32_t, uint32_t flags) {
    if (buffer != &secondaryTag || !device.secondaryExists) return kInvalidCall;
    if (failing(VirtualFailure::play)) return kInvalidCall;
    device.playFlags = flags;
    device.playing = true;
    return kDeviceOk;
}

DeviceResult getCurrentPosition(BufferHandle buffer, uint32_t* playCursor, uint32_t* writeCursor) {
    if (buffer != &secondaryTag || !device.secondaryExists) return kInvalidCall;
    device.positionReads.fetch_add(1);
    if (device.loseOnNextPositionRead.exchange(false)) device.lost = true;
    if (device.lost) return kBufferLost;
    uint32_t cursor = device.playCursor.load();
    if (playCursor != nullptr) *playCursor = cursor;
    // Nothing is committed ahead of the cursor here, so both cursors are equal.
    if (writeCursor != nullptr) *writeCursor = cursor;
    return kDeviceOk;
}

DeviceResult restore(BufferHandle buffer) {
    if (buffer != &secondaryTag || !device.secondaryExists) return kInvalidCall;
    device.restores.fetch_add(1);
    // Takes one off the count of failures still to come, without going below zero. A failed
    // exchange reloads the local value and tries again; after success it still holds the old
    // count. With 2 set, two restores report the buffer lost and the third clears the loss.
    uint32_t failing = device.failedRestores.load();
    while (failing != 0 && !device.failedRestores.compare_exchange_weak(failing, failing - 1)) {
    }
    if (failing != 0) return kBufferLost;
    device.lost = false;
    return kDeviceOk;
}

uint32_t releaseBuffer(BufferHandle buffer) {
    // Keeps the secondary buffer's release from returning until another thread clears the flag;
    // the primary is not held.
    while (buffer == &secondaryTag && device.holdRelease.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The exchange lets only the first release of an existing buffer be recorded; repeats change
    // nothing.
    if (buffer == &secondaryTag && device.secondaryExists.exchange(false)) {
        device.playing = false;
        noteRelease(1);
    } else if (buffer == &primaryTag && device.primaryExists.exchange(false)) {
        noteRelease(2);
    }
    return 0;
}

uint32_t releaseDevice(DeviceHandle handle) {
    if (handle == &deviceTag && device.deviceExists.exchange(false)) noteRelease(3);
    return 0;
}

}  // namespace

const LoopingDevice virtualLoopingDevice{
    create, setCooperativeLevel, createBuffer, setFormat, lock, unlock, play,
    getCurrentPosition, restore, releaseBuffer, releaseDevice,
};

VirtualLoopingState& virtualDevice() { return device; }

void resetVirtualDevice() {
    VirtualLoopingState& d = device;
    d.playCursor = 0;
    d.loseOnNextPositionRead = false;
    d.loseOnNextLock = false;
    d.lost = false;
    d.failure = VirtualFailure::none;
    d.holdRelease = false;
    d.failedRestores = 0;
    d.deviceExists = false;
    d.primaryExists = false;
    d.secondaryExists = false;
    d.playing = false;
    d.playFlags = 0;
    d.descriptionFlags = 0;
    d.secondaryFormat = StreamFormat{};
    d.primaryFormat = StreamFormat{};
    d.window = nullptr;
    d.cooperativeLevel = 0;
    d.positionReads = 0;
    d.locks = 0;
    d.unlocks = 0;
    d.restores = 0;
    d.releases = 0;
    d.releaseOrder = 0;
    d.lastLockOffset = 0;
    d.lastLockBytes = 0;
    d.lastRegion1Offset = 0;
    d.lastRegion1Bytes = 0;
    d.lastRegion2Offset = 0;
    d.lastRegion2Bytes = 0;
    d.ringBytes = kVirtualRingCapacity;
    // Bytes nobody has written stay distinct from silence: an untouched sample reads as 0xA5A5,
    // which is -23131.
    std::memset(d.ring, 0xA5, sizeof d.ring);
}

void advanceVirtualCursor(uint32_t bytes) {
    // A ring size of zero would make the remainder below undefined, so the full capacity stands
    // in. In a 4096-byte ring, 200 bytes on from 4000 gives 104.
    uint32_t size = device.ringBytes == 0 ? kVirtualRingCapacity : device.ringBytes;
    device.playCursor = (device.playCursor.load() + bytes) % size;
}

// The offset counts bytes, not samples, and does not wrap: it and the byte after it must lie
// inside the ring.
int16_t virtualRingSample(uint32_t offset) {
    return readLittleEndian16(device.ring + offset);
}
