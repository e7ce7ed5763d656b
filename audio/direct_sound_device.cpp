/*
 * Adapts DirectSound's COM objects to the function table that the stream calls through. Handles go
 * out untyped and are cast back to their interface on the way in, so a device handle must never
 * reach a buffer entry or the reverse. Nothing is kept here between calls: the caller holds the
 * handles, and releases buffers before the device that made them.
 */
#include "audio/direct_sound_device.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

namespace {

// Stream formats are passed by reinterpreting the pointer, so a size mismatch has to stop the
// build.
static_assert(sizeof(WAVEFORMATEX) == sizeof(StreamFormat));
static_assert(sizeof(DWORD) == sizeof(uint32_t));

IDirectSound* deviceOf(DeviceHandle device) { return static_cast<IDirectSound*>(device); }
IDirectSoundBuffer* bufferOf(BufferHandle buffer) { return static_cast<IDirectSoundBuffer*>(buffer); }
// DWORD and uint32_t are distinct types of equal width, hence the cast; a null pointer stays null,
// as when the feeder asks for no write cursor.
DWORD* dwords(uint32_t* value) { return reinterpret_cast<DWORD*>(value); }

DeviceResult create(DeviceHandle* device) {
    IDirectSound* object = nullptr;
    HRESULT result = DirectSoundCreate(nullptr, &object, nullptr);
    *device = object;
    return result;
}

DeviceResult setCooperativeLevel(DeviceHandle device, void* window, uint32_t level) {
    return deviceOf(device)->SetCooperativeLevel(static_cast<HWND>(window), level);
}

DeviceResult createBuffer(DeviceHandle device, const BufferDescription& description, BufferHandle* buffer) {
    // The description's first five fields are the record DirectSound reads;
    // its size field (20) tells it that no later fields follow.
    DSBUFFERDESC record{};
    record.dwSize = description.size;
    record.dwFlags = description.flags;
    record.dwBufferBytes = description.bufferBytes;
    record.dwReserved = description.reserved;
    // The record's field is not const, so the cast drops it; the primary buffer's null format
    // passes through as null.
    record.lpwfxFormat = reinterpret_cast<WAVEFORMATEX*>(const_cast<StreamFormat*>(description.format));
    IDirectSoundBuffer* object = nullptr;
    HRESULT result = deviceOf(device)->CreateSoundBuffer(&record, &object, nullptr);
    *buffer = object;
    return result;
}

DeviceResult setFormat(BufferHandle buffer, const StreamFormat& format) {
    return bufferOf(buffer)->SetFormat(reinterpret_cast<const WAVEFORMATEX*>(&format));
}

// A range running past the ring's end comes back in two parts: 64 bytes from offset 65504 of 65536
// give 32 in region1 and 32 in region2.
DeviceResult lock(BufferHandle buffer, uint32_t offset, uint32_t bytes, void** region1, uint32_t* region1Bytes,
                  void** region2, uint32_t* region2Bytes, uint32_t flags) {
    return bufferOf(buffer)->Lock(offset, bytes, region1, dwords(region1Bytes), region2, dwords(region2Bytes),
                                  flags);
}

DeviceResult unlock(BufferHandle buffer, void* region1, uint32_t region1Bytes, void* region2,
                    uint32_t region2Bytes) {
    return bufferOf(buffer)->Unlock(region1, region1Bytes, region2, region2Bytes);
}

DeviceResult play(BufferHandle buffer, uint32_t reserved, uint32_t priority, uint32_t flags) {
    return bufferOf(buffer)->Play(reserved, priority, flags);
}

DeviceResult getCurrentPosition(BufferHandle buffer, uint32_t* playCursor, uint32_t* writeCursor) {
    return bufferOf(buffer)->GetCurrentPosition(dwords(playCursor), dwords(writeCursor));
}

DeviceResult restore(BufferHandle buffer) { return bufferOf(buffer)->Restore(); }

// Returns the remaining reference count, not a result code.
uint32_t releaseBuffer(BufferHandle buffer) { return bufferOf(buffer)->Release(); }

uint32_t releaseDevice(DeviceHandle device) { return deviceOf(device)->Release(); }

}  // namespace

// Entries are matched by position, so their order must follow the fields of LoopingDevice.
const LoopingDevice directSoundLoopingDevice{
    create, setCooperativeLevel, createBuffer, setFormat, lock, unlock, play,
    getCurrentPosition, restore, releaseBuffer, releaseDevice,
};
