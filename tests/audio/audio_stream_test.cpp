#include "audio/audio_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <iterator>
#include <vector>

#include "audio/virtual_looping_device.h"
#include "dsp/dsp_math.h"
#include "dsp/little_endian.h"
#include "player/song_player.h"
#include "tools/songtools/song_source.h"
#include "tools/songtools/song_writer.h"

namespace {

constexpr uint32_t kRing = AudioStream::kRingBytes;

// ---------------------------------------------------------------------------
// Conversion

struct ConversionCase {
    float input;
    int16_t expected;
};

class ConvertSamplesTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertSamplesTest, ScalesRoundsAndClips) {
    const ConversionCase c = GetParam();
    uint8_t out[2] = {0x55, 0x55};
    convertSamples(&c.input, out, 2, 32768.0f);
    int16_t got = readLittleEndian16(out);
    EXPECT_EQ(got, c.expected) << "input " << c.input;
}

const ConversionCase kConversionCases[] = {
    ConversionCase{1.0f, 32600},                 // 32768 clipped
    ConversionCase{0.5f, 16384},
    ConversionCase{-1.0f, -32600},
    ConversionCase{0.00001f, 0},                 // 0.32768
    ConversionCase{2.5f / 32768.0f, 2},          // halfway: to even
    ConversionCase{3.5f / 32768.0f, 4},
    ConversionCase{-2.5f / 32768.0f, -2},
    ConversionCase{-0.5f / 32768.0f, 0},
    ConversionCase{32599.5f / 32768.0f, 32600},  // just inside the clip after rounding
    ConversionCase{-32600.5f / 32768.0f, -32600},
    ConversionCase{32601.0f / 32768.0f, 32600},   // inside 16 bits, beyond the clip
    ConversionCase{-32601.0f / 32768.0f, -32600},
    ConversionCase{65535.99f, 32600},            // scales to 2147483392, still in range
    ConversionCase{65536.0f, -32600},            // scales to 2^31: out of range
    ConversionCase{1.0e10f, -32600},
    ConversionCase{-1.0e10f, -32600},
    ConversionCase{std::numeric_limits<float>::infinity(), -32600},
    ConversionCase{std::numeric_limits<float>::quiet_NaN(), -32600},
    ConversionCase{-std::numeric_limits<float>::quiet_NaN(), -32600}};

INSTANTIATE_TEST_SUITE_P(Cases, ConvertSamplesTest, ::testing::ValuesIn(kConversionCases));

// One call converts several samples at a time: every case gives its own
// result in every position of a longer run.
TEST(ConvertSamples, RunsGiveEachSampleItsOwnResult) {
    constexpr size_t kCount = std::size(kConversionCases);
    for (size_t shift = 0; shift < 8; ++shift) {
        std::vector<float> input(kCount + shift, 0.0f);
        for (size_t k = 0; k < kCount; ++k) input[shift + k] = kConversionCases[k].input;
        std::vector<uint8_t> out(2 * input.size(), 0x55);
        convertSamples(input.data(), out.data(), uint32_t(out.size()), 32768.0f);
        for (size_t k = 0; k < kCount; ++k) {
            EXPECT_EQ(readLittleEndian16(out.data() + 2 * (shift + k)), kConversionCases[k].expected)
                << "input " << kConversionCases[k].input << " at " << shift + k;
        }
    }
}

TEST(ConvertSamples, StoresLittleEndianAndContinuesWhereTheRegionEnded) {
    const float source[4] = {-2.0f / 32768.0f, 258.0f / 32768.0f, 7.0f / 32768.0f, 9.0f / 32768.0f};
    uint8_t first[4];
    uint8_t second[4];
    const float* next = convertSamples(source, first, 4, 32768.0f);
    EXPECT_EQ(next, source + 2);
    convertSamples(next, second, 4, 32768.0f);
    const uint8_t expectedFirst[4] = {0xFE, 0xFF, 0x02, 0x01};
    const uint8_t expectedSecond[4] = {0x07, 0x00, 0x09, 0x00};
    EXPECT_EQ(0, std::memcmp(first, expectedFirst, 4));
    EXPECT_EQ(0, std::memcmp(second, expectedSecond, 4));
}

TEST(ConvertSamples, AppliesTheVolumeScale) {
    const float source[2] = {1.0f, -0.5f};
    uint8_t out[4];
    convertSamples(source, out, 4, 0.25f * 32768.0f);
    EXPECT_EQ(readLittleEndian16(out), 8192);
    EXPECT_EQ(readLittleEndian16(out + 2), -4096);
}

// ---------------------------------------------------------------------------
// The stream on the virtual device

// What the callback saw. Written only inside the stream's lock; the test
// reads it after a pass of its own or after waitForCallback.
struct Recorder {
    uint32_t calls;
    int lastFrames;
    uint32_t samplesServed;  // sample i of the stream is (i + 1) / 32768
    bool badRequest;         // a request not a multiple of 8 frames or too long
    std::atomic<uint32_t> callsSeen;  // for waiting on the feeder thread
};
Recorder recorder;

int recordingCallback(void* context, float* buffer, int frames) {
    Recorder& r = *static_cast<Recorder*>(context);
    r.calls += 1;
    r.lastFrames = frames;
    if (frames % 8 != 0 || frames <= 0 || frames >= 16384) r.badRequest = true;
    for (int i = 0; i < 2 * frames; ++i) {
        r.samplesServed += 1;
        buffer[i] = float(r.samplesServed % 30000) / 32768.0f;
    }
    r.callsSeen.fetch_add(1);
    return 0;
}

int16_t expectedSample(uint32_t index) { return int16_t((index + 1) % 30000); }

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetVirtualDevice();
        recorder.calls = 0;
        recorder.lastFrames = 0;
        recorder.samplesServed = 0;
        recorder.badRequest = false;
        recorder.callsSeen = 0;
        AudioStream::useDevice(&virtualLoopingDevice);
    }
    void TearDown() override {
        AudioStream::close();
        AudioStream::useDevice(nullptr);
    }
    static void openStream() {
        ASSERT_TRUE(AudioStream::open(recordingCallback, &recorder, &windowToken));
    }
    // Moves the play cursor and runs one feeder pass. The stream's own
    // thread may run the pass first; the result is the same either way.
    static void playAndFeed(uint32_t bytes) {
        advanceVirtualCursor(bytes);
        AudioStream::feedOnce();
    }
    static inline char windowToken;
};

TEST_F(StreamTest, OpenSetsUpALoopingZeroedRingInTheStreamFormat) {
    openStream();
    VirtualLoopingState& d = virtualDevice();
    EXPECT_EQ(d.window, &windowToken);
    EXPECT_EQ(d.cooperativeLevel, 2u);
    EXPECT_EQ(d.ringBytes, kRing);
    EXPECT_EQ(d.descriptionFlags, 0x18000u);
    EXPECT_TRUE(d.playing);
    EXPECT_EQ(d.playFlags, kPlayLooping);
    for (const StreamFormat& f : {d.secondaryFormat, d.primaryFormat}) {
        // Copied out of the packed record: gtest binds its operands by reference.
        EXPECT_EQ(uint32_t(f.formatTag), 1u);
        EXPECT_EQ(uint32_t(f.channels), 2u);
        EXPECT_EQ(uint32_t(f.samplesPerSecond), 44100u);
        EXPECT_EQ(uint32_t(f.averageBytesPerSecond), 176400u);
        EXPECT_EQ(uint32_t(f.blockAlign), 4u);
        EXPECT_EQ(uint32_t(f.bitsPerSample), 16u);
        EXPECT_EQ(uint32_t(f.extraBytes), 0u);
    }
    uint32_t nonZero = 0;
    for (uint32_t i = 0; i < kRing; ++i) nonZero += d.ring[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_EQ(AudioStream::state().bytesQueued, -65536);
    EXPECT_EQ(AudioStream::state().volumeScale.load(), 32768.0f);
}

TEST_F(StreamTest, FeedsExactlyWhatWasPlayedBehindTheCursor) {
    openStream();
    playAndFeed(3700);  // aligned down to 3680 bytes, 920 frames
    EXPECT_EQ(recorder.calls, 1u);
    EXPECT_EQ(recorder.lastFrames, 920);
    EXPECT_EQ(AudioStream::state().writeCursor, 3680u);
    EXPECT_EQ(AudioStream::state().bytesQueued, -65536 + 3680);
    for (uint32_t s = 0; s < 3680 / 2; ++s) ASSERT_EQ(virtualRingSample(2 * s), expectedSample(s)) << s;
    // Beyond the written part the ring is still the zeroed ring of open.
    EXPECT_EQ(virtualRingSample(3680), 0);

    playAndFeed(100);  // cursor 3800: aligned 3776, 24 frames more
    EXPECT_EQ(recorder.lastFrames, 24);
    EXPECT_EQ(virtualRingSample(3680), expectedSample(1840));
    EXPECT_FALSE(recorder.badRequest);
}

TEST_F(StreamTest, WrapOfThePlayCursorLocksTwoRegions) {
    openStream();
    playAndFeed(65504);
    ASSERT_EQ(recorder.lastFrames, 16376);
    ASSERT_EQ(AudioStream::state().writeCursor, 65504u);
    uint32_t before = recorder.samplesServed;

    playAndFeed(128 + 5);  // cursor 101, aligned 96
    EXPECT_EQ(recorder.lastFrames, 32);
    VirtualLoopingState& d = virtualDevice();
    EXPECT_EQ(d.lastLockOffset, 65504u);
    EXPECT_EQ(d.lastLockBytes, 128u);
    EXPECT_EQ(d.lastRegion1Bytes, 32u);
    EXPECT_EQ(d.lastRegion2Bytes, 96u);
    EXPECT_EQ(AudioStream::state().writeCursor, 96u);
    EXPECT_EQ(AudioStream::state().bytesQueued, -65536 + 65504 + 128);
    // The first 16 samples end the ring, the next 48 start it again.
    for (uint32_t s = 0; s < 16; ++s) EXPECT_EQ(virtualRingSample(65504 + 2 * s), expectedSample(before + s));
    for (uint32_t s = 0; s < 48; ++s) EXPECT_EQ(virtualRingSample(2 * s), expectedSample(before + 16 + s));
}

TEST_F(StreamTest, UnchangedAlignedPositionDoesNothing) {
    openStream();
    playAndFeed(96);
    VirtualLoopingState& d = virtualDevice();
    uint32_t locks = d.locks;
    uint32_t unlocks = d.unlocks;
    uint32_t calls = recorder.calls;
    playAndFeed(31);  // 127: still aligned at 96
    EXPECT_EQ(recorder.calls, calls);
    EXPECT_EQ(d.locks.load(), locks);
    EXPECT_EQ(d.unlocks.load(), unlocks);
    EXPECT_EQ(AudioStream::state().bytesQueued, -65536 + 96);
}

TEST_F(StreamTest, PositionCountsFromMinusRingLengthAndTrustsOnlyNearCursors) {
    openStream();
    EXPECT_EQ(AudioStream::position(), -65536);
    advanceVirtualCursor(4000);
    EXPECT_EQ(AudioStream::position(), -65536 + 4000);
    advanceVirtualCursor(16383 - 4000);
    EXPECT_EQ(AudioStream::position(), -65536 + 16383);
    // 16384 bytes or more ahead of the write cursor: the last answer stays.
    advanceVirtualCursor(1);
    EXPECT_EQ(AudioStream::position(), -65536 + 16383);
    advanceVirtualCursor(3616);  // 20000
    EXPECT_EQ(AudioStream::position(), -65536 + 16383);

    AudioStream::feedOnce();  // writes up to 20000
    EXPECT_EQ(AudioStream::position(), -65536 + 20000);
    advanceVirtualCursor(100);
    EXPECT_EQ(AudioStream::position(), -65536 + 20100);
    // Across a wrap of the cursor the distance is still counted forward:
    // the position is the bytes played so far less one ring length.
    playAndFeed(40000);  // cursor 60100, written up to 60096
    EXPECT_EQ(AudioStream::state().bytesQueued, -65536 + 60096);
    advanceVirtualCursor(10000);  // cursor 4564, 70100 bytes played
    EXPECT_EQ(AudioStream::position(), 70100 - 65536);
    advanceVirtualCursor(6400);  // 16404 ahead of the write cursor
    EXPECT_EQ(AudioStream::position(), 70100 - 65536);
}

TEST_F(StreamTest, LostBufferOnPositionReadIsRestoredAndThePassGoesOn) {
    openStream();
    virtualDevice().loseOnNextPositionRead = true;
    playAndFeed(1024);
    EXPECT_EQ(virtualDevice().restores.load(), 1u);
    EXPECT_EQ(recorder.calls, 1u);
    EXPECT_EQ(recorder.lastFrames, 256);
    EXPECT_EQ(virtualRingSample(0), expectedSample(0));
    EXPECT_EQ(virtualRingSample(1022), expectedSample(511));
}

// While the card is gone (a sound server that died) the buffer cannot be
// restored: each pass gives up at once, without holding the stream lock in
// a loop and without rendering, so the song stands where it was. Once the
// card is back the stream goes on from there.
TEST_F(StreamTest, BufferThatCannotBeRestoredYetEndsThePassAndTheSongWaits) {
    openStream();
    virtualDevice().failedRestores = 5;
    virtualDevice().lost = true;
    for (int pass = 0; pass < 1000 && virtualDevice().failedRestores.load() != 0; ++pass) AudioStream::feedOnce();
    EXPECT_EQ(virtualDevice().failedRestores.load(), 0u);
    EXPECT_EQ(recorder.callsSeen.load(), 0u);
    playAndFeed(1024);
    AudioStream::waitForCallback();
    EXPECT_FALSE(virtualDevice().lost);
    EXPECT_EQ(recorder.callsSeen.load(), 1u);
    EXPECT_EQ(recorder.lastFrames, 256);
    EXPECT_EQ(virtualRingSample(0), expectedSample(0)) << "the stream goes on from its first sample";
}

TEST_F(StreamTest, LostBufferOnLockIsRestoredAndItsBytesAreSkipped) {
    openStream();
    virtualDevice().loseOnNextLock = true;
    playAndFeed(1024);
    EXPECT_EQ(virtualDevice().restores.load(), 1u);
    EXPECT_EQ(recorder.calls, 0u);
    EXPECT_EQ(AudioStream::state().writeCursor, 1024u);
    EXPECT_EQ(AudioStream::state().bytesQueued, -65536 + 1024);
    EXPECT_EQ(virtualRingSample(0), 0);

    playAndFeed(512);
    EXPECT_EQ(recorder.calls, 1u);
    EXPECT_EQ(recorder.lastFrames, 128);
    EXPECT_EQ(virtualDevice().lastLockOffset, 1024u);
    EXPECT_EQ(virtualRingSample(1024), expectedSample(0));
    EXPECT_EQ(virtualRingSample(1022), 0);
}

TEST_F(StreamTest, VolumeScalesTheWrittenSamples) {
    openStream();
    AudioStream::setVolume(0.5f);
    EXPECT_EQ(AudioStream::state().volumeScale.load(), 16384.0f);
    playAndFeed(32);
    // Samples 1, 2, 3, 4, 5 at half volume: 0.5, 1, 1.5, 2, 2.5.
    EXPECT_EQ(virtualRingSample(0), 0);   // 0.5 to even
    EXPECT_EQ(virtualRingSample(2), 1);
    EXPECT_EQ(virtualRingSample(4), 2);   // 1.5 to even
    EXPECT_EQ(virtualRingSample(6), 2);
    EXPECT_EQ(virtualRingSample(8), 2);   // 2.5 to even
}

TEST_F(StreamTest, CloseReleasesInOrderAndStopsFeeding) {
    openStream();
    playAndFeed(64);
    AudioStream::close();
    VirtualLoopingState& d = virtualDevice();
    EXPECT_EQ(d.releaseOrder.load(), 123u);  // secondary, primary, device
    EXPECT_EQ(AudioStream::state().feederActive.load(), 0u);
    EXPECT_FALSE(AudioStream::state().thread.joinable());
    uint32_t calls = recorder.calls;
    playAndFeed(640);
    EXPECT_EQ(recorder.calls, calls);
    AudioStream::close();  // a second close finds nothing to release
    EXPECT_EQ(d.releases.load(), 3u);
}

TEST_F(StreamTest, TheFeederThreadRunsPassesByItself) {
    openStream();
    advanceVirtualCursor(4096);
    AudioStream::wake();
    // No pass of our own: wait, bounded, for the feeder thread's.
    for (int i = 0; i < 10000 && recorder.callsSeen.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(recorder.callsSeen.load(), 1u);
    EXPECT_EQ(recorder.lastFrames, 1024);
    AudioStream::waitForCallback();
    EXPECT_EQ(AudioStream::state().writeCursor, 4096u);
}

TEST_F(StreamTest, OpenOnAnOpenStreamClosesTheFirstOne) {
    openStream();
    playAndFeed(64);
    openStream();  // the new ring's cursor starts at 0 again
    AudioStream::waitForCallback();
    EXPECT_EQ(virtualDevice().releaseOrder.load(), 123u);
    EXPECT_TRUE(virtualDevice().secondaryExists);
    EXPECT_EQ(AudioStream::state().bytesQueued, -65536);
    EXPECT_EQ(AudioStream::state().writeCursor, 0u);
}

struct FailureCase {
    VirtualFailure step;
    uint32_t releaseOrder;  // what close released, in order
};

class OpenFailureTest : public StreamTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailureTest, ReleasesWhatExistsAndNeverCallsBack) {
    virtualDevice().failure = GetParam().step;
    EXPECT_FALSE(AudioStream::open(recordingCallback, &recorder, nullptr));
    VirtualLoopingState& d = virtualDevice();
    EXPECT_EQ(d.releaseOrder.load(), GetParam().releaseOrder);
    EXPECT_FALSE(d.deviceExists);
    EXPECT_FALSE(d.primaryExists);
    EXPECT_FALSE(d.secondaryExists);
    EXPECT_FALSE(AudioStream::state().thread.joinable());
    playAndFeed(1024);
    EXPECT_EQ(recorder.calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(Steps, OpenFailureTest,
                         ::testing::Values(FailureCase{VirtualFailure::create, 0},
                                           FailureCase{VirtualFailure::cooperativeLevel, 3},
                                           FailureCase{VirtualFailure::primaryBuffer, 3},
                                           FailureCase{VirtualFailure::secondaryBuffer, 23},
                                           FailureCase{VirtualFailure::lockEntire, 123},
                                           FailureCase{VirtualFailure::play, 123}));

TEST_F(StreamTest, NoDeviceMeansOpenFails) {
    AudioStream::useDevice(nullptr);
    EXPECT_FALSE(AudioStream::open(recordingCallback, &recorder, nullptr));
    EXPECT_FALSE(AudioStream::state().thread.joinable());
    EXPECT_EQ(AudioStream::position(), 0);
    AudioStream::wake();
    AudioStream::close();
}

// A callback that does not return until the test lets it.
struct Blocker {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool returned = false;
};
Blocker blocker;

int blockingCallback(void*, float* buffer, int frames) {
    std::memset(buffer, 0, sizeof(float) * 2 * size_t(frames));
    std::unique_lock<std::mutex> lock(blocker.mutex);
    blocker.entered = true;
    blocker.changed.notify_all();
    blocker.changed.wait(lock, [] { return blocker.released; });
    blocker.returned = true;
    return 0;
}

TEST_F(StreamTest, CloseGivesUpOnAFeederStuckInItsCallbackAfterOneSecond) {
    blocker.entered = false;
    blocker.released = false;
    blocker.returned = false;
    ASSERT_TRUE(AudioStream::open(blockingCallback, nullptr, nullptr));
    advanceVirtualCursor(1024);
    AudioStream::wake();
    {
        std::unique_lock<std::mutex> lock(blocker.mutex);
        ASSERT_TRUE(blocker.changed.wait_for(lock, std::chrono::seconds(10), [] { return blocker.entered; }));
    }
    auto start = std::chrono::steady_clock::now();
    AudioStream::close();
    auto waited = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard<std::mutex> lock(blocker.mutex);
        EXPECT_FALSE(blocker.returned);
    }
    EXPECT_GE(waited, std::chrono::milliseconds(990));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
    // The stuck pass still holds the stream lock and will write into the
    // ring: nothing is released under it, and no new stream starts beside it.
    EXPECT_EQ(virtualDevice().releaseOrder.load(), 0u);
    EXPECT_TRUE(virtualDevice().secondaryExists);
    AudioStream::close();
    EXPECT_EQ(virtualDevice().releaseOrder.load(), 0u) << "a second close leaves the device to the feeder";
    EXPECT_FALSE(AudioStream::open(recordingCallback, &recorder, nullptr));

    // Let the stuck pass finish: it writes its block into the ring, unlocks,
    // releases the device on its way out and ends the thread.
    {
        std::lock_guard<std::mutex> lock(blocker.mutex);
        blocker.released = true;
    }
    blocker.changed.notify_all();
    for (int i = 0; i < 10000 && AudioStream::state().feederActive.load(std::memory_order_acquire) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(AudioStream::state().feederActive.load(std::memory_order_acquire), 0u);
    EXPECT_EQ(virtualDevice().releaseOrder.load(), 123u);
    EXPECT_EQ(virtualDevice().unlocks.load(), 2u) << "the stuck pass unlocked the ring it had locked";
    resetVirtualDevice();
    EXPECT_TRUE(AudioStream::open(recordingCallback, &recorder, nullptr)) << "a stream opens once the device is free";
}

// A device whose release does not return (its sound server stopped
// answering) does not hold up close; the next open waits for nothing and
// refuses until the release has ended.
TEST_F(StreamTest, CloseDoesNotWaitForAReleaseThatHangs) {
    openStream();
    virtualDevice().holdRelease = true;
    AudioStream::close();  // without the bound this never returns
    EXPECT_EQ(virtualDevice().releaseOrder.load(), 0u);
    EXPECT_FALSE(AudioStream::open(recordingCallback, &recorder, nullptr));
    virtualDevice().holdRelease = false;
    for (int i = 0; i < 10000 && AudioStream::state().releasePending.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    { std::lock_guard<HandoffLock> released(AudioStream::state().finishedMutex); }
    EXPECT_EQ(virtualDevice().releaseOrder.load(), 123u);
    EXPECT_TRUE(AudioStream::open(recordingCallback, &recorder, nullptr));
}


// ---------------------------------------------------------------------------
// One path, two consumers: the bytes the stream writes into the ring are the
// player's render converted to 16 bits, nothing lost, doubled or reordered.

constexpr const char* kSongSource = R"(
ticksPerQuarter 128
tempo 0 371519
global
  reverbTime 90
  reverbVolume 60
end
patch 0 lead
  osc1.mode pulse
  osc1.level 100
  osc2.mode noise
  osc2.level 40
  osc2.colour 30
  filter1.mode lowpass
  filter1.cutoff 90
  env1.release 40
  lfo1.wave samplehold
  lfo1.amount 20
  mod lfo1 80 filter1.cutoff
  channel.gain 110
  channel.reverb 50
end
channel 0
  note 1:1 c4 100 1/8
  note 1:2 e4 90 1/8
  note 1:3 g4 110 1/4
  note 2:1 c5,g4 100 1/2
end
)";

constexpr uint32_t kSeed = 7;

std::vector<uint8_t> songBytes() {
    SongDescription song;
    std::vector<SourceError> errors;
    bool compiled = compileSongSource(kSongSource, song, errors);
    for (const SourceError& e : errors) ADD_FAILURE() << "line " << e.line << ": " << e.message;
    EXPECT_TRUE(compiled);
    return writeSongImage(song);
}

TEST(StreamOfTheSong, RingBytesAreTheConvertedRender) {
    static const std::vector<uint8_t> image = songBytes();
    ASSERT_FALSE(image.empty());
    SongPlayer& player = SongPlayer::instance();

    // Odd cursor steps, so that alignment and the ring's wrap both come in.
    constexpr uint32_t kSteps[] = {3701, 3650, 4000, 129, 17, 5000, 3333, 12345, 2, 3690};
    static std::vector<uint8_t> streamed;
    static std::vector<int> requests;
    streamed.clear();
    requests.clear();

    resetVirtualDevice();
    AudioStream::useDevice(&virtualLoopingDevice);
    useDeterministicSeeds(kSeed);
    player.open(SongImage{image.data(), image.size()}, nullptr);
    ASSERT_EQ(player.parseResult, 1);
    player.play();
    // About three seconds of sound, five laps of the ring.
    for (int pass = 0; streamed.size() < 3 * 176400; ++pass) {
        uint32_t from = AudioStream::state().writeCursor;
        advanceVirtualCursor(kSteps[pass % std::size(kSteps)]);
        AudioStream::feedOnce();
        uint32_t to = AudioStream::state().writeCursor;
        uint32_t bytes = (to - from) % kRing;
        if (bytes == 0) continue;
        requests.push_back(int(bytes / 4));
        for (uint32_t i = 0; i < bytes; ++i) streamed.push_back(virtualDevice().ring[(from + i) % kRing]);
    }
    player.stop();
    player.close();
    AudioStream::useDevice(nullptr);

    // The same render with no device: the player's callback called directly.
    AudioStream::useDevice(nullptr);
    useDeterministicSeeds(kSeed);
    player.open(SongImage{image.data(), image.size()}, nullptr);
    player.play();
    static float render[2 * 16384];
    static std::vector<uint8_t> expected;
    expected.clear();
    for (int frames : requests) {
        renderAudio(nullptr, render, frames);
        size_t at = expected.size();
        expected.resize(at + size_t(frames) * 4);
        convertSamples(render, expected.data() + at, uint32_t(frames) * 4, 32768.0f);
    }
    player.stop();
    player.close();
    AudioStream::useDevice(nullptr);

    ASSERT_EQ(streamed.size(), expected.size());
    size_t loud = 0;
    for (size_t i = 0; i + 1 < streamed.size(); i += 2) {
        int16_t s = readLittleEndian16(streamed.data() + i);
        loud += s > 1000 || s < -1000;
    }
    EXPECT_GT(loud, streamed.size() / 40) << "the song should be heard";
    for (size_t i = 0; i < streamed.size(); ++i) ASSERT_EQ(streamed[i], expected[i]) << "byte " << i;
}

}  // namespace
