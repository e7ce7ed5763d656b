#include "audio/sdl_looping_device.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_stream.h"

namespace {

// The sizes must agree: 2 channels of 16 bits make 4 bytes a frame, and 44100 such frames make
// 176400 bytes a second.
constexpr StreamFormat kFormat{kFormatPcm, 2, 44100, 176400, 4, 16, 0};
constexpr uint32_t kRing = 65536;

// Waits, bounded, until `done` holds; the devices here run in real time.
template <typename Condition>
bool eventually(Condition done, int seconds = 20) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the clock, so one that comes true during the last sleep still
    // counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string scratchFile(const char* name) {
    const char* dir = getenv("TMPDIR");
    // The process id keeps test processes that run side by side out of each other's files.
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + "_" + std::to_string(getpid()) + ".raw";
}

// The disk driver writes what the card would have played to a file: the
// ring, read from offset 0 on, round and round.
TEST(SdlLoopingDevice, PlaysTheRingRoundAndRoundFromItsStart) {
    std::string file = scratchFile("sdl_ring");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);

    const LoopingDevice& d = sdlLoopingDevice;
    DeviceHandle device = nullptr;
    ASSERT_EQ(d.create(&device), kDeviceOk);
    BufferHandle primary = nullptr;
    BufferHandle ring = nullptr;
    ASSERT_EQ(d.createBuffer(device, BufferDescription{20, kPrimaryBufferFlag, 0, 0, nullptr}, &primary), kDeviceOk);
    ASSERT_EQ(d.createBuffer(device, BufferDescription{20, 0x18000, kRing, 0, &kFormat}, &ring), kDeviceOk);
    EXPECT_EQ(d.setFormat(primary, kFormat), kDeviceOk);

    void* r1 = nullptr;
    void* r2 = nullptr;
    uint32_t b1 = 0;
    uint32_t b2 = 0;
    ASSERT_EQ(d.lock(ring, 0, 0, &r1, &b1, &r2, &b2, kLockEntireBuffer), kDeviceOk);
    ASSERT_EQ(b1, kRing);
    EXPECT_EQ(r2, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r1) % 32, 0u);
    auto* bytes = static_cast<uint8_t*>(r1);
    // A zero byte in the file can therefore only be silence. Without i >> 8 the pattern would
    // repeat every 255 bytes; with it byte 256 is 1 + 1793 % 255 = 9, while byte 1 is 8.
    for (uint32_t i = 0; i < kRing; ++i) bytes[i] = uint8_t(1 + (i * 7 + (i >> 8)) % 255);  // never 0
    EXPECT_EQ(d.unlock(ring, r1, b1, r2, b2), kDeviceOk);

    // A region across the end comes back in two parts.
    ASSERT_EQ(d.lock(ring, kRing - 32, 128, &r1, &b1, &r2, &b2, 0), kDeviceOk);
    EXPECT_EQ(r1, bytes + kRing - 32);
    EXPECT_EQ(b1, 32u);
    EXPECT_EQ(r2, bytes);
    EXPECT_EQ(b2, 96u);
    d.unlock(ring, r1, b1, r2, b2);

    // Starts at 1, so the 0 expected below must have been written by the call.
    uint32_t cursor = 1;
    ASSERT_EQ(d.getCurrentPosition(ring, &cursor, nullptr), kDeviceOk);
    EXPECT_EQ(cursor, 0u);  // paused until Play
    ASSERT_EQ(d.play(ring, 0, 0, kPlayLooping), kDeviceOk);

    // Wait for more than one lap of the cursor.
    uint32_t laps = 0;
    uint32_t previous = 0;
    // A cursor lower than the last one seen means it wrapped. One wrap plus 8192 bytes is 73728
    // bytes covered, the amount demanded of the file below.
    ASSERT_TRUE(eventually([&] {
        uint32_t now = 0;
        d.getCurrentPosition(ring, &now, nullptr);
        if (now < previous) laps += 1;
        previous = now;
        return laps >= 1 && now >= 8192;
    }));
    EXPECT_EQ(previous % (kSdlCallbackFrames * 4), 0u);
    d.releaseBuffer(ring);
    d.releaseBuffer(primary);
    d.releaseDevice(device);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);

    std::FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> played(4 * kRing);
    size_t got = std::fread(played.data(), 1, played.size(), f);
    std::fclose(f);
    std::remove(file.c_str());
    // Before Play the card gets silence, whole callbacks of it.
    size_t silence = 0;
    while (silence < got && played[silence] == 0) silence += 1;
    EXPECT_EQ(silence % (kSdlCallbackFrames * 4), 0u);
    ASSERT_GE(got, silence + kRing + 8192);
    for (size_t i = silence; i < got; ++i) ASSERT_EQ(played[i], bytes[(i - silence) % kRing]) << "byte " << i;
}

// The plain counters are read only after the stream is closed; callsSeen is atomic because the
// tests poll it while the callback may be running.
int callbackCalls;
int badRequests;
std::atomic<int> callsSeen;

int countingCallback(void*, float* buffer, int frames) {
    callbackCalls += 1;
    if (frames <= 0 || frames % 8 != 0 || frames >= 16384) badRequests += 1;
    for (int i = 0; i < 2 * frames; ++i) buffer[i] = 0.25f;
    // Counted last, so a call is seen only once its buffer is filled.
    callsSeen.fetch_add(1);
    return 0;
}

// The whole stream on the dummy driver, which consumes in real time and
// plays nothing: the feeder thread is asked for what the card took.
TEST(SdlLoopingDevice, FeedsTheStreamInRealTime) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudioStream::useDevice(&sdlLoopingDevice);
    ASSERT_TRUE(AudioStream::open(countingCallback, nullptr, nullptr));
    int32_t start = AudioStream::position();
    EXPECT_LT(start, -65536 + 16384);
    EXPECT_TRUE(eventually([] { return callsSeen.load() >= 5; }));
    // The start is below -49152, so progress is measured from it and not from 0.
    EXPECT_TRUE(eventually([&] { return AudioStream::position() > start + 8192; }));
    AudioStream::close();
    EXPECT_EQ(badRequests, 0);
    EXPECT_GE(callbackCalls, 5);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

std::atomic<int> noticesPresent;
std::atomic<int> noticesMissing;
void countNotice(bool present) { (present ? noticesPresent : noticesMissing).fetch_add(1); }

// No driver answers when the stream opens (a sound server that is not
// running yet): the stream opens all the same and renders nothing, and once
// a driver is there the card opens and the stream is fed from its start.
TEST(SdlLoopingDevice, NoDriverAtTheStartIsWaitedFor) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    AudioStream::useDevice(&sdlLoopingDevice);
    setSdlCardNotice(countNotice);
    callsSeen = 0;
    noticesPresent = 0;
    noticesMissing = 0;
    ASSERT_TRUE(AudioStream::open(countingCallback, nullptr, nullptr));
    EXPECT_TRUE(AudioStream::state().thread.joinable());
    EXPECT_FALSE(sdlCardPresent());
    // Several reopen attempts, each 250 ms apart, find nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(callsSeen.load(), 0);
    EXPECT_EQ(AudioStream::position(), -65536);
    EXPECT_EQ(noticesPresent.load(), 0);

    {
        // The feeder reads the environment only in its pass (starting SDL's
        // audio afresh), which holds the stream lock.
        std::lock_guard<StreamLock> pass(AudioStream::state().streamLock);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    EXPECT_TRUE(eventually([] { return callsSeen.load() >= 5; }));
    EXPECT_TRUE(sdlCardPresent());
    EXPECT_EQ(noticesPresent.load(), 1);
    EXPECT_EQ(noticesMissing.load(), 0);
    EXPECT_TRUE(eventually([] { return AudioStream::position() > -65536 + 8192; }));
    AudioStream::close();
    setSdlCardNotice(nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_EQ(badRequests, 0);
}

}  // namespace
