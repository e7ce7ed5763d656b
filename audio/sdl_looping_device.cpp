#include "audio/sdl_looping_device.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

struct SdlRing {
    bool subsystemStarted;
    bool primaryExists;
    bool secondaryExists;
    bool playRequested;            // play was called: a card opened later plays at once
    SDL_AudioDeviceID deviceId;    // 0 while no card is open
    SDL_AudioSpec spec;            // what the secondary buffer was opened with
    // No card is open (none was there when the buffer was made, or its
    // sound server died, or it was unplugged): the buffer answers as lost
    // until restore opens a card.
    bool lost;
    Uint32 lastReopenTicks;        // SDL_GetTicks of the last reopen attempt
    uint32_t ringBytes;
    uint32_t callbackBytes;        // bytes the card takes per callback
    // Stored by the audio thread once the bytes before it have been copied.
    std::atomic<uint32_t> playCursor;
    // Bumped by every Unlock: the release that makes the client's writes
    // visible to the audio thread, which loads it before each copy.
    std::atomic<uint32_t> unlocks;
    alignas(32) uint8_t ring[kSdlRingCapacity];
};

SdlRing sdlRing;
std::atomic<SdlCardNotice> cardNotice{nullptr};
std::atomic<bool> cardPresent{false};

// Says a change of the card's presence to whoever listens, once per change.
void cardIs(bool present) {
    if (cardPresent.exchange(present) == present) return;
    if (SdlCardNotice notice = cardNotice.load()) notice(present);
}

// The sound library under SDL's ALSA driver reports each failed probe of a
// card on standard error, some eight lines for every attempt to open one;
// while no card is there the device tries four times a second, which would
// put some 1900 lines a minute on the terminal. The player says itself, in
// one line, that no card is there, so the library's own account is dropped.
void dropAlsaReport(const char*, int, const char*, int, const char*, ...) {}

// Distinct handles for the device object and the two buffers; the state is
// all in sdlRing.
char deviceTag;
char primaryTag;
char secondaryTag;

void SDLCALL feedCard(void*, Uint8* stream, int length) {
    SdlRing& r = sdlRing;
    r.unlocks.load(std::memory_order_acquire);
    uint32_t cursor = r.playCursor.load(std::memory_order_relaxed);
    uint32_t left = static_cast<uint32_t>(length);
    while (left > 0) {
        uint32_t part = std::min(left, r.ringBytes - cursor);
        std::memcpy(stream, r.ring + cursor, part);
        stream += part;
        left -= part;
        cursor += part;
        if (cursor == r.ringBytes) cursor = 0;
    }
    r.playCursor.store(cursor, std::memory_order_release);
}

// Without an audio driver (none answers, or the one SDL_AUDIODRIVER names
// is not there) the device exists all the same, and its buffer waits for a
// card as a lost one does.
DeviceResult create(DeviceHandle* device) {
    snd_lib_error_set_handler(dropAlsaReport);
    sdlRing.subsystemStarted = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    *device = &deviceTag;
    return kDeviceOk;
}

DeviceResult setCooperativeLevel(DeviceHandle, void*, uint32_t) { return kDeviceOk; }

bool usableFormat(const StreamFormat* format) {
    return format != nullptr && format->formatTag == kFormatPcm && format->bitsPerSample == 16 &&
           format->channels >= 1 && format->channels <= 8 && format->samplesPerSecond > 0 &&
           format->blockAlign == format->channels * 2;
}

DeviceResult createBuffer(DeviceHandle device, const BufferDescription& description, BufferHandle* buffer) {
    *buffer = nullptr;
    if (device != &deviceTag) return kInvalidParameter;
    if (description.flags & kPrimaryBufferFlag) {
        sdlRing.primaryExists = true;
        *buffer = &primaryTag;
        return kDeviceOk;
    }
    const StreamFormat* format = description.format;
    uint32_t bytes = description.bufferBytes;
    if (!usableFormat(format) || bytes == 0 || bytes > kSdlRingCapacity || bytes % format->blockAlign != 0)
        return kInvalidParameter;
    if (sdlRing.secondaryExists) return kInvalidCall;

    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(format->samplesPerSecond);
    wanted.format = AUDIO_S16LSB;
    wanted.channels = static_cast<Uint8>(format->channels);
    wanted.samples = kSdlCallbackFrames;
    wanted.callback = feedCard;
    SDL_AudioSpec obtained{};
    std::memset(sdlRing.ring, 0, sizeof sdlRing.ring);
    sdlRing.ringBytes = bytes;
    sdlRing.callbackBytes = kSdlCallbackFrames * format->blockAlign;
    sdlRing.playCursor.store(0);
    // No changes allowed: SDL converts from this exact format to the card's,
    // and every callback asks for 512 frames of it. The device opens paused.
    // Where no card opens, the buffer starts out lost: restore opens one
    // once it is there, and the ring's sound starts then.
    sdlRing.spec = wanted;
    sdlRing.secondaryExists = true;
    sdlRing.playRequested = false;
    sdlRing.lastReopenTicks = 0;
    SDL_AudioDeviceID id =
        sdlRing.subsystemStarted ? SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0) : 0;
    sdlRing.deviceId = id;
    sdlRing.lost = id == 0;
    cardIs(id != 0);
    *buffer = &secondaryTag;
    return kDeviceOk;
}

DeviceResult setFormat(BufferHandle buffer, const StreamFormat&) {
    return buffer == &primaryTag ? kDeviceOk : kInvalidCall;
}

DeviceResult lock(BufferHandle buffer, uint32_t offset, uint32_t bytes, void** region1, uint32_t* region1Bytes,
                  void** region2, uint32_t* region2Bytes, uint32_t flags) {
    *region1 = nullptr;
    *region1Bytes = 0;
    if (region2 != nullptr) *region2 = nullptr;
    if (region2Bytes != nullptr) *region2Bytes = 0;
    if (buffer != &secondaryTag || !sdlRing.secondaryExists) return kInvalidCall;
    LockRegions parts;
    if (!splitLock(sdlRing.ringBytes, offset, bytes, flags, parts)) return kInvalidParameter;
    if (parts.second != 0 && (region2 == nullptr || region2Bytes == nullptr)) return kInvalidParameter;
    *region1 = sdlRing.ring + parts.offset;
    *region1Bytes = parts.first;
    if (parts.second != 0) {
        *region2 = sdlRing.ring;
        *region2Bytes = parts.second;
    }
    return kDeviceOk;
}

DeviceResult unlock(BufferHandle buffer, void*, uint32_t, void*, uint32_t) {
    if (buffer != &secondaryTag) return kInvalidCall;
    sdlRing.unlocks.fetch_add(1, std::memory_order_release);
    return kDeviceOk;
}

DeviceResult play(BufferHandle buffer, uint32_t, uint32_t, uint32_t flags) {
    if (buffer != &secondaryTag || !sdlRing.secondaryExists) return kInvalidCall;
    // The ring only ever plays looping.
    if (!(flags & kPlayLooping)) return kInvalidParameter;
    sdlRing.playRequested = true;
    if (sdlRing.deviceId != 0) SDL_PauseAudioDevice(sdlRing.deviceId, 0);
    return kDeviceOk;
}

// SDL marks a card that has gone away as stopped, where a card of ours is
// only ever paused (before play) or playing.
bool cardLost() {
    if (!sdlRing.lost && SDL_GetAudioDeviceStatus(sdlRing.deviceId) == SDL_AUDIO_STOPPED) {
        sdlRing.lost = true;
        cardIs(false);
    }
    return sdlRing.lost;
}

DeviceResult getCurrentPosition(BufferHandle buffer, uint32_t* playCursor, uint32_t* writeCursor) {
    if (buffer != &secondaryTag) return kInvalidCall;
    if (sdlRing.lost || (sdlRing.deviceId != 0 && cardLost())) return kBufferLost;
    if (sdlRing.deviceId == 0) return kInvalidCall;
    uint32_t cursor = sdlRing.playCursor.load(std::memory_order_acquire);
    if (playCursor != nullptr) *playCursor = cursor;
    // The card is committed to the callback it is playing from the cursor on.
    if (writeCursor != nullptr) *writeCursor = (cursor + sdlRing.callbackBytes) % sdlRing.ringBytes;
    return kDeviceOk;
}

// Attempts a reopen at most this often (milliseconds), so that a sound
// server that is gone for a while is asked now and then, not on every pass.
constexpr Uint32 kReopenIntervalMs = 250;

// A lost card is closed and the audio subsystem started afresh, which
// reconnects to the sound server (or finds a driver where none answered
// before); then a card is opened with the same format (SDL_AudioSpec).
// The ring and its play cursor stay as they were: the card plays on from the
// sound that was due when the old one went away, and the stream's pacing
// takes up from there.
DeviceResult reopen() {
    if (sdlRing.deviceId != 0) {
        SDL_CloseAudioDevice(sdlRing.deviceId);
        sdlRing.deviceId = 0;
    }
    if (sdlRing.subsystemStarted) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdlRing.subsystemStarted = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!sdlRing.subsystemStarted) return kBufferLost;
    SDL_AudioSpec obtained{};
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &sdlRing.spec, &obtained, 0);
    if (id == 0) return kBufferLost;
    sdlRing.deviceId = id;
    sdlRing.lost = false;
    if (sdlRing.playRequested) SDL_PauseAudioDevice(id, 0);
    cardIs(true);
    return kDeviceOk;
}

// At most every kReopenIntervalMs. SDL keeps the text of its last error per
// thread, and on a thread it did not start (the stream's feeder, which calls
// this) nothing frees it when the thread ends: each attempt frees it again.
DeviceResult restore(BufferHandle buffer) {
    if (buffer != &secondaryTag) return kInvalidCall;
    if (!sdlRing.lost) return kDeviceOk;
    const Uint32 now = SDL_GetTicks();
    if (sdlRing.lastReopenTicks != 0 && now - sdlRing.lastReopenTicks < kReopenIntervalMs) return kBufferLost;
    sdlRing.lastReopenTicks = now == 0 ? 1 : now;
    const DeviceResult result = reopen();
    SDL_TLSCleanup();
    return result;
}

uint32_t releaseBuffer(BufferHandle buffer) {
    if (buffer == &secondaryTag) {
        // Returns once the audio thread is out of its callback for good.
        if (sdlRing.deviceId != 0) SDL_CloseAudioDevice(sdlRing.deviceId);
        sdlRing.deviceId = 0;
        sdlRing.lost = false;
        sdlRing.secondaryExists = false;
        sdlRing.playRequested = false;
        cardPresent.store(false);
    } else if (buffer == &primaryTag) {
        sdlRing.primaryExists = false;
    }
    return 0;
}

uint32_t releaseDevice(DeviceHandle device) {
    if (device == &deviceTag && sdlRing.subsystemStarted) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdlRing.subsystemStarted = false;
    }
    return 0;
}

}  // namespace

void setSdlCardNotice(SdlCardNotice notice) { cardNotice.store(notice); }

bool sdlCardPresent() { return cardPresent.load(); }

const LoopingDevice sdlLoopingDevice{
    create, setCooperativeLevel, createBuffer, setFormat, lock, unlock, play,
    getCurrentPosition, restore, releaseBuffer, releaseDevice,
};
