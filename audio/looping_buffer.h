#pragma once
// The looping sound buffer the audio stream plays through: a device object,
// a primary buffer that only carries the output format, and a secondary
// buffer that is a ring of PCM bytes the device plays round and round.
//
// The operations are those of the classic looping-buffer device interface,
// with its result codes, flags and record layouts, so that a real device of
// that kind can stand behind the same table: create the device, set the
// cooperative level, create the buffers from a description, set the primary
// format, Lock a region of the ring (returned in up to two parts when it
// wraps), Unlock it, Play looping, read the play cursor, Restore a lost
// buffer and release. The play cursor is a byte offset into the ring,
// 0 .. bufferBytes - 1, that advances as the device consumes sound; the
// client writes only into the part just behind it, the device reads only the
// part just ahead of it.
//
// Implementations: audio/sdl_looping_device.h (the sound card) and
// audio/virtual_looping_device.h (a ring whose cursor a test moves by hand).

#include <cstdint>

using DeviceHandle = void*;
using BufferHandle = void*;

// Result codes, 32-bit like the interface's own: 0 is success, the failures
// have the top bit set.
using DeviceResult = int32_t;
constexpr DeviceResult kDeviceOk = 0;
constexpr DeviceResult kBufferLost = int32_t(0x88780096u);      // the buffer memory was taken away; Restore it
constexpr DeviceResult kInvalidCall = int32_t(0x88780032u);     // not allowed in the buffer's current state
constexpr DeviceResult kInvalidParameter = int32_t(0x80070057u);
constexpr DeviceResult kNoDriver = int32_t(0x88780078u);        // no sound device to open

inline bool deviceSucceeded(DeviceResult result) { return result >= 0; }

// Cooperative level for a program that sets the primary format.
constexpr uint32_t kPriorityLevel = 2;

// Buffer description flags.
constexpr uint32_t kPrimaryBufferFlag = 0x1;
constexpr uint32_t kGlobalFocusFlag = 0x8000;               // keeps playing when another window has the focus
constexpr uint32_t kPreciseCursorFlag = 0x10000;            // the play cursor is the sample being heard

// Lock flags: lock the whole ring, offset and size ignored.
constexpr uint32_t kLockEntireBuffer = 0x2;

// Play flags: restart from the beginning when the end is reached.
constexpr uint32_t kPlayLooping = 0x1;

constexpr uint16_t kFormatPcm = 1;

// The 18-byte wave format record, byte-packed as the interface lays it out.
#pragma pack(push, 1)
struct StreamFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSecond;
    uint32_t averageBytesPerSecond;
    uint16_t blockAlign;           // bytes per frame
    uint16_t bitsPerSample;
    uint16_t extraBytes;           // size of a trailing extension; 0 for PCM
};
#pragma pack(pop)
static_assert(sizeof(StreamFormat) == 18);

struct BufferDescription {
    uint32_t size;                 // 20, the size of this record on the 32-bit target
    uint32_t flags;
    uint32_t bufferBytes;          // 0 for the primary buffer
    uint32_t reserved;
    const StreamFormat* format;    // null for the primary buffer
};

// Where a lock of `bytes` bytes from `offset` lies in a ring of `ringBytes`
// bytes: `first` bytes from `offset`, then `second` bytes from the ring's
// start when the region wraps. The entire-buffer flag locks the whole ring
// from 0. False for an empty region, one larger than the ring or an offset
// outside it.
struct LockRegions {
    uint32_t offset;
    uint32_t first;
    uint32_t second;
};

inline bool splitLock(uint32_t ringBytes, uint32_t offset, uint32_t bytes, uint32_t flags,
                      LockRegions& regions) {
    if (flags & kLockEntireBuffer) {
        offset = 0;
        bytes = ringBytes;
    }
    if (offset >= ringBytes || bytes == 0 || bytes > ringBytes) return false;
    const uint32_t first = bytes < ringBytes - offset ? bytes : ringBytes - offset;
    regions = {offset, first, bytes - first};
    return true;
}

struct LoopingDevice {
    // Opens the default device; on failure *device is null.
    DeviceResult (*create)(DeviceHandle* device);
    DeviceResult (*setCooperativeLevel)(DeviceHandle device, void* window, uint32_t level);
    DeviceResult (*createBuffer)(DeviceHandle device, const BufferDescription& description, BufferHandle* buffer);
    DeviceResult (*setFormat)(BufferHandle buffer, const StreamFormat& format);
    // Locks `bytes` bytes of the ring from `offset`; a region that wraps past
    // the end comes back as two parts, the second starting at offset 0 (null
    // and 0 bytes when it does not wrap).
    DeviceResult (*lock)(BufferHandle buffer, uint32_t offset, uint32_t bytes, void** region1,
                         uint32_t* region1Bytes, void** region2, uint32_t* region2Bytes, uint32_t flags);
    DeviceResult (*unlock)(BufferHandle buffer, void* region1, uint32_t region1Bytes, void* region2,
                           uint32_t region2Bytes);
    DeviceResult (*play)(BufferHandle buffer, uint32_t reserved, uint32_t priority, uint32_t flags);
    // Either cursor pointer may be null. The write cursor is where writing is
    // safe from, ahead of the part the device is already committed to play.
    DeviceResult (*getCurrentPosition)(BufferHandle buffer, uint32_t* playCursor, uint32_t* writeCursor);
    DeviceResult (*restore)(BufferHandle buffer);
    // Return the remaining reference count.
    uint32_t (*releaseBuffer)(BufferHandle buffer);
    uint32_t (*releaseDevice)(DeviceHandle device);
};
