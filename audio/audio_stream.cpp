#include "audio/audio_stream.h"

#include <algorithm>
#include <cstring>

#include "dsp/dsp_math.h"
#include "dsp/lanes.h"

namespace {

AudioStream::State stream;
const LoopingDevice* selectedDevice = nullptr;

// 16-bit stereo PCM at 44100 Hz: 4 bytes per frame, 176400 bytes per second.
constexpr StreamFormat kStreamFormat{kFormatPcm, 2, 44100, 44100 * 4, 4, 16, 0};
// Description sizes are those of the 32-bit target, where the record is 20 bytes.
constexpr uint32_t kDescriptionBytes = 20;
constexpr int32_t kInitialQueue = -int32_t(AudioStream::kRingBytes);

void clearRegions(AudioStream::State& s) {
    s.region1 = nullptr;
    s.region1Bytes = 0;
    s.region2 = nullptr;
    s.region2Bytes = 0;
}

// Everything open finds must be as after a fresh start, whatever an earlier
// open and close left behind. The feeder thread of an earlier open has
// ended (or been given up by close) by now.
void resetState(AudioStream::State& s) {
    s.secondaryBuffer = nullptr;
    s.primaryBuffer = nullptr;
    s.directSound = nullptr;
    s.callback = nullptr;
    s.context = nullptr;
    s.volumeScale.store(0.0f, std::memory_order_relaxed);
    s.stopRequest.store(0);
    clearRegions(s);
    s.playCursor = 0;
    s.writeCursor = 0;
    s.wakeEventCreated = false;
    s.streamLockCreated = false;
    s.bytesQueued = 0;
    s.lastPosition = 0;
    s.format = StreamFormat{};
    std::memset(s.mixBuffer, 0, sizeof s.mixBuffer);
    s.device = nullptr;
    s.feederFinished = false;
    s.feederReleases = false;
    s.feederActive.store(0);
}

struct DeviceObjects {
    const LoopingDevice* device;
    BufferHandle secondary;
    BufferHandle primary;
    DeviceHandle object;
};

// Takes the device objects out of the state, which forgets them.
DeviceObjects takeDeviceObjects(AudioStream::State& s) {
    DeviceObjects objects{s.device, s.secondaryBuffer, s.primaryBuffer, s.directSound};
    s.secondaryBuffer = nullptr;
    s.primaryBuffer = nullptr;
    s.directSound = nullptr;
    return objects;
}

// Secondary buffer, primary buffer, device object; then the release is no
// longer pending.
void releaseDeviceObjects(const DeviceObjects& o) {
    if (o.device != nullptr) {
        if (o.secondary != nullptr) o.device->releaseBuffer(o.secondary);
        if (o.primary != nullptr) o.device->releaseBuffer(o.primary);
        if (o.object != nullptr) o.device->releaseDevice(o.object);
    }
    // Notified under the lock: whoever takes the lock after seeing the
    // release ended knows this thread is done with the record.
    std::lock_guard<HandoffLock> lock(stream.finishedMutex);
    stream.releasePending.store(false);
    stream.finishedSignal.notifyAll();
}

// The objects a release thread works on; one release is under way at a
// time, since open waits for the last one to end.
DeviceObjects releasing;

void runRelease(void* objects) { releaseDeviceObjects(*static_cast<const DeviceObjects*>(objects)); }

// Releases on a thread of its own and waits for it at most kReleaseWaitMs.
void releaseWithinBound(const DeviceObjects& objects) {
    AudioStream::State& s = stream;
    s.releasePending.store(true);
    releasing = objects;
    StreamThread releaser{};
    if (!releaser.start(runRelease, &releasing, false)) {
        releaseDeviceObjects(objects);
        return;
    }
    bool released;
    {
        std::lock_guard<HandoffLock> lock(s.finishedMutex);
        released = s.finishedSignal.waitFor(s.finishedMutex, AudioStream::kReleaseWaitMs,
                                            [] { return !stream.releasePending.load(); });
    }
    if (released) {
        releaser.join();
    } else {
        // It works only on the handles it was given and on the static
        // record's release flag; it may end whenever the server lets it.
        releaser.detach();
    }
}

void feederThread(void*) {
    AudioStream::State& s = stream;
    while (s.stopRequest.load() == 0) {
        s.wakeEvent.wait(AudioStream::kPassIntervalMs);
        AudioStream::feedOnce();
    }
    bool releaseHere;
    {
        std::lock_guard<HandoffLock> lock(s.finishedMutex);
        s.feederFinished = true;
        releaseHere = s.feederReleases;
    }
    s.finishedSignal.notifyAll();
    // A close gave up waiting for this feeder and left the device to it.
    if (releaseHere) releaseDeviceObjects(takeDeviceObjects(s));
    s.feederActive.store(0, std::memory_order_release);
}

}  // namespace

// Eight samples at a time: the conversion rounds as roundToInt does (the
// rounding mode in force, INT32_MIN for NaN and values out of range). The
// signed saturating pack to 16 bits keeps every value inside +-32767 as it
// is and takes the rest (INT32_MIN among them) to the nearer end, so the
// clip to +-kSampleLimit can follow on the 16-bit words.
const float* convertSamples(const float* source, void* region, uint32_t bytes, float volumeScale) {
    uint8_t* out = static_cast<uint8_t*>(region);
    const int samples = static_cast<int>(bytes / 2);
    lanes::overTimeBy<8>(0, samples, [&]<int W>(int i) {
        if constexpr (W == 1) {
            // NaN and values beyond the 32-bit range convert to INT32_MIN and
            // so clip to the lower limit, whatever their sign.
            int32_t v = roundToInt(source[i] * volumeScale);
            v = std::clamp(v, -kSampleLimit, kSampleLimit);
            const uint16_t word = static_cast<uint16_t>(v);
            out[2 * i] = static_cast<uint8_t>(word);
            out[2 * i + 1] = static_cast<uint8_t>(word >> 8);
        } else {
            const __m128 scale = _mm_set1_ps(volumeScale);
            const __m128i first = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(source + i), scale));
            const __m128i second = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(source + i + 4), scale));
            __m128i words = _mm_packs_epi32(first, second);
            words = _mm_max_epi16(words, _mm_set1_epi16(static_cast<int16_t>(-kSampleLimit)));
            words = _mm_min_epi16(words, _mm_set1_epi16(static_cast<int16_t>(kSampleLimit)));
            // Little-endian 16-bit words, as the processor stores them.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), words);
        }
    });
    return source + samples;
}

namespace AudioStream {

State& state() { return stream; }

void useDevice(const LoopingDevice* device) { selectedDevice = device; }

bool open(RenderCallback callback, void* context, void* window) {
    State& s = stream;
    // A stream that is still open would lose its thread and device objects
    // to the reset below; close it first.
    if (s.thread.joinable() || s.directSound != nullptr) close();
    // The device of the stream before is not released yet (its feeder is
    // stuck, or its server hangs): a new stream would share the state that
    // feeder still works on, and the device with that release.
    if (s.releasePending.load()) return false;
    resetState(s);
    s.callback = callback;
    s.context = context;
    s.device = selectedDevice;
    if (s.device == nullptr) return false;
    const LoopingDevice& device = *s.device;

    auto fail = [] {
        close();
        return false;
    };

    if (!deviceSucceeded(device.create(&s.directSound)) || s.directSound == nullptr) return fail();
    if (!deviceSucceeded(device.setCooperativeLevel(s.directSound, window, kPriorityLevel))) return fail();

    const BufferDescription primary{kDescriptionBytes, kPrimaryBufferFlag, 0, 0, nullptr};
    if (!deviceSucceeded(device.createBuffer(s.directSound, primary, &s.primaryBuffer))) return fail();
    const BufferDescription secondary{kDescriptionBytes, kPreciseCursorFlag | kGlobalFocusFlag, kRingBytes, 0,
                                      &kStreamFormat};
    if (!deviceSucceeded(device.createBuffer(s.directSound, secondary, &s.secondaryBuffer))) return fail();

    s.format = kStreamFormat;
    device.setFormat(s.primaryBuffer, s.format);

    if (!deviceSucceeded(device.lock(s.secondaryBuffer, 0, 0, &s.region1, &s.region1Bytes, &s.region2,
                                     &s.region2Bytes, kLockEntireBuffer)))
        return fail();
    if (s.region1 != nullptr) std::memset(s.region1, 0, s.region1Bytes);
    if (s.region2 != nullptr) std::memset(s.region2, 0, s.region2Bytes);
    device.unlock(s.secondaryBuffer, s.region1, s.region1Bytes, s.region2, s.region2Bytes);

    s.bytesQueued = kInitialQueue;
    s.lastPosition = kInitialQueue;
    // A feeder that an earlier close gave up on may have left the event and
    // the lock in place; they then serve this stream.
    s.wakeEvent.create();
    s.wakeEventCreated = true;
    s.streamLock.create();
    s.streamLockCreated = true;

    if (!deviceSucceeded(device.play(s.secondaryBuffer, 0, 0, kPlayLooping))) return fail();

    s.volumeScale.store(32768.0f, std::memory_order_relaxed);

    s.feederActive.store(1);
    if (!s.thread.start(feederThread, nullptr, true)) {
        // Without a feeder nothing would ever be written: release the device
        // and stay silent, as when no device opens.
        s.feederActive.store(0);
        return fail();
    }
    return true;
}

void close() {
    State& s = stream;
    s.stopRequest.store(1);
    {
        // A feeder that an earlier close gave up on owns the device.
        std::lock_guard<HandoffLock> lock(s.finishedMutex);
        if (s.feederReleases) return;
    }
    if (s.thread.joinable()) {
        // The thread is not woken: it sees the request after its current
        // wait of at most 21 ms, or gives up a pass it cannot complete.
        bool finished;
        {
            std::lock_guard<HandoffLock> lock(s.finishedMutex);
            finished = s.finishedSignal.waitFor(s.finishedMutex, kCloseWaitMs,
                                                [] { return stream.feederFinished; });
            if (!finished) {
                // Decided under the lock the feeder takes when it ends, so
                // exactly one of the two releases the device.
                s.feederReleases = true;
                s.releasePending.store(true);
            }
        }
        if (finished) {
            s.thread.join();
        } else {
            // A feeder stuck in its callback does not hold up the close. It
            // still holds the stream lock and goes on writing into the ring
            // when its pass ends, so the device stays in its hands: it
            // releases it itself on the way out.
            // The event and the lock stay for it as well.
            s.thread.detach();
            s.wakeEventCreated = false;
            s.streamLockCreated = false;
            return;
        }
    }
    if (s.wakeEventCreated.exchange(false)) s.wakeEvent.destroy();
    if (s.streamLockCreated) s.streamLock.destroy();
    s.streamLockCreated = false;
    DeviceObjects objects = takeDeviceObjects(s);
    if (objects.device != nullptr &&
        (objects.secondary != nullptr || objects.primary != nullptr || objects.object != nullptr))
        releaseWithinBound(objects);
}

void setVolume(float volume) { stream.volumeScale.store(volume * 32768.0f, std::memory_order_relaxed); }

int32_t position() {
    State& s = stream;
    if (!s.streamLock.usable()) return s.lastPosition;
    std::lock_guard<StreamLock> lock(s.streamLock);
    if (s.secondaryBuffer == nullptr) return s.lastPosition;
    uint32_t p = 0;
    // A failed read leaves no cursor to go by; keep the last answer.
    if (!deviceSucceeded(s.device->getCurrentPosition(s.secondaryBuffer, &p, nullptr))) return s.lastPosition;
    int32_t d = int32_t(p - s.writeCursor);
    if (d < 0) d += int32_t(kRingBytes);
    if (uint32_t(d) >= kTrustedDistance) return s.lastPosition;
    s.lastPosition = int32_t(uint32_t(s.bytesQueued) + uint32_t(d));
    return s.lastPosition;
}

void wake() {
    if (stream.wakeEventCreated) stream.wakeEvent.set();
}

void waitForCallback() {
    if (!stream.streamLock.usable()) return;
    std::lock_guard<StreamLock> lock(stream.streamLock);
}

void feedOnce() {
    State& s = stream;
    if (s.device == nullptr || s.secondaryBuffer == nullptr) return;
    const LoopingDevice& device = *s.device;
    BufferHandle ring = s.secondaryBuffer;

    std::lock_guard<StreamLock> lock(s.streamLock);
    clearRegions(s);
    for (;;) {
        while (device.getCurrentPosition(ring, &s.playCursor, nullptr) == kBufferLost) {
            // A buffer that cannot be restored must not keep the feeder from
            // ending when the stream closes; one that cannot be restored yet
            // (its card is gone) ends the pass, and the next pass tries again.
            if (s.stopRequest.load() != 0) return;
            if (!deviceSucceeded(device.restore(ring))) return;
        }

        uint32_t aligned = s.playCursor & kWriteUnitMask;
        int32_t n = int32_t(aligned - s.writeCursor);
        if (n == 0) return;
        if (n < 0) n += int32_t(kRingBytes);

        // Counted modulo 2^32 like the signed 32-bit count it is: it turns
        // negative again after about 3.4 hours of play.
        s.bytesQueued = int32_t(uint32_t(s.bytesQueued) + uint32_t(n));

        DeviceResult locked = device.lock(ring, s.writeCursor, uint32_t(n), &s.region1, &s.region1Bytes,
                                          &s.region2, &s.region2Bytes, 0);
        s.writeCursor = aligned;
        if (locked == kBufferLost) {
            // The bytes skipped here are not written again: the ring plays
            // on with what it held there.
            clearRegions(s);
            if (!deviceSucceeded(device.restore(ring))) return;
            continue;
        }
        if (!deviceSucceeded(locked)) clearRegions(s);

        s.callback(s.context, s.mixBuffer, n / int32_t(kBytesPerFrame));

        float volumeScale = s.volumeScale.load(std::memory_order_relaxed);
        const float* next = s.mixBuffer;
        if (s.region1 != nullptr) next = convertSamples(next, s.region1, s.region1Bytes, volumeScale);
        if (s.region2 != nullptr) convertSamples(next, s.region2, s.region2Bytes, volumeScale);
        device.unlock(ring, s.region1, s.region1Bytes, s.region2, s.region2Bytes);
        return;
    }
}

}  // namespace AudioStream
