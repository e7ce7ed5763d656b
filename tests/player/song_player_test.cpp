// The sequencer's streams and the render pacing, driven through the player
// exactly as the audio output drives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/audio_stream.h"
#include "audio/virtual_looping_device.h"
#include "dsp/dsp_math.h"
#include "player/song_player.h"
#include "tools/songtools/song_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A Patch that sounds: one sine oscillator at full level, an envelope that
// opens at once and holds, full channel gain.
PatchDescription sinePatch() {
    PatchDescription patch;
    // p refers to the parameters inside patch, so the writes below change the patch that is
    // returned. Where a value can go either way, as with pan and transpose, 64 is the neutral
    // middle.
    auto& p = patch.params;
    p[0] = 64;                       // pan centre
    p[1] = 64;                       // no transpose
    p[2] = 3;                        // oscillator 1: sine
    p[4] = 64;                       // oscillator transpose
    p[5] = 64;                       // oscillator detune
    p[7] = 100;                      // oscillator level
    for (int i : {10, 11, 16, 17}) p[i] = 64;
    p[35] = 64;                      // envelope 1 sustain time: hold
    p[34] = 127;                     // sustain level
    p[37] = 127;                     // envelope 1 gain
    p[41] = 64;
    p[27] = 64;
    p[59] = 127;                     // channel gain
    for (int i : {68, 69}) p[i] = 64;  // chorus off
    p[84] = 8;                       // polyphony
    return patch;
}

// Reverb silent, delay off, filters open, master compressor off.
Bytes openGlobalBlock() {
    Bytes block(22, 0);
    block[4] = 64;   // delay amount: off
    block[5] = 64;
    block[12] = 127; // high cut off
    return block;
}

// Has no events; each test adds its own. The two identical patches make programs 0 and 1 both
// valid, so a program change can be tested without changing the sound.
SongDescription baseSong() {
    SongDescription song;
    song.ticksPerQuarter = 128;
    song.globalBlock = openGlobalBlock();
    song.patchData = writePatchBank({sinePatch(), sinePatch()});
    return song;
}

// The player is one shared instance, so its state carries over from test to test, and each test
// begins with an open. The fixture owns the image bytes because the player is handed only a
// pointer and a length; they must stay unchanged while a song is in use.
struct PlayerTest : ::testing::Test {
    Bytes image;
    SongPlayer& player = SongPlayer::instance();

    // Runs once for the whole suite, not before each test. A test that selects another device has
    // to put the null device back.
    static void SetUpTestSuite() {
        AudioStream::useDevice(nullptr);
        useDeterministicSeeds(7);
    }

    // Opens the song and starts it, but takes no step: the first one comes from stepSequencer or
    // renderAudio. A failed ASSERT leaves only this function, so the calling test goes on with a
    // player that was not started.
    void load(const SongDescription& song) {
        image = writeSongImage(song);
        player.open(SongImage{image.data(), image.size()}, nullptr);
        ASSERT_EQ(player.parseResult, 1);
        player.play();
    }

    // The stream of the last step, without its terminator.
    Bytes lastStream() const {
        Bytes out;
        // The loop has no length limit and relies on the terminator that each step writes.
        for (const uint8_t* p = player.midiBuffer; *p != kStreamEnd; ++p) out.push_back(*p);
        return out;
    }

    // The stream is copied right after its step, before the next step reuses the buffer. The step
    // that ends the song clears playing but still has its stream collected. The cap turns a song
    // that does not end into a failed check instead of a hang.
    std::vector<Bytes> stepAll() {
        std::vector<Bytes> streams;
        while (player.playing && streams.size() < 100000) {
            player.stepSequencer();
            streams.push_back(lastStream());
        }
        return streams;
    }
};

TEST_F(PlayerTest, StreamsOfOneEventPoint) {
    struct Case {
        const char* what;
        void (*build)(SongDescription&);
        Bytes expected;
    } cases[] = {
        {"two notes share one status",
         [](SongDescription& s) { s.channels[0].notes = {{0, 60, 100}, {0, 64, 100}}; },
         {0x90, 60, 100, 64, 100}},
        {"controllers 1 and 7 in column order",
         [](SongDescription& s) {
             // The note at tick 5 lies beyond the first event point, so the expected stream holds
             // controllers only.
             s.channels[4].notes = {{5, 1, 0}};
             // Column c holds controller c + 1: column 6 goes out as controller 7 and column 0 as
             // controller 1. The output follows the columns, not the order of these assignments.
             s.channels[4].controllers[6] = {{0, 90}};
             s.channels[4].controllers[0] = {{0, 33}};
         },
         {0xB4, 1, 33, 7, 90}},
        {"channel 3 before channel 5, each with its status",
         [](SongDescription& s) {
             // Channel 5 is filled first on purpose: the stream goes by channel number, and each
             // change of channel needs a new status byte, 0x90 + 3 and then 0x90 + 5.
             s.channels[5].notes = {{0, 70, 1}};
             s.channels[3].notes = {{0, 50, 2}};
         },
         {0x93, 50, 2, 0x95, 70, 1}},
        {"program change before the notes",
         [](SongDescription& s) {
             s.channels[1].notes = {{0, 48, 90}};
             s.channels[1].programs = {{0, 1}};
         },
         {0xC1, 1, 0x91, 48, 90}},
        {"bend after controllers, before notes",
         [](SongDescription& s) {
             s.channels[2].notes = {{0, 40, 10}};
             // The two values go out in this order, low 7 bits first: 0 + 64 x 128 = 8192, the
             // centre of the bend range.
             s.channels[2].bends = {{0, 0, 64}};
             s.channels[2].controllers[1] = {{0, 5}};
         },
         {0xB2, 2, 5, 0xE2, 0, 64, 0x92, 40, 10}},
    };
    for (const Case& c : cases) {
        SongDescription song = baseSong();
        c.build(song);
        load(song);
        // One step gathers everything due at the earliest tick, across all channels, into one
        // stream.
        player.stepSequencer();
        EXPECT_EQ(lastStream(), c.expected) << c.what;
    }
}

TEST_F(PlayerTest, SecondProgramAtOneTickGoesOutInItsOwnStepAfterZeroFrames) {
    SongDescription song = baseSong();
    // A step takes at most one program change per channel. Program 1 goes out with both notes, and
    // program 0 waits although it has the same tick.
    song.channels[0].notes = {{10, 60, 100}, {10, 62, 100}};
    song.channels[0].programs = {{10, 1}, {10, 0}};
    load(song);
    player.stepSequencer();
    EXPECT_EQ(lastStream(), (Bytes{0xC0, 1, 0x90, 60, 100, 62, 100}));
    // The pending tick equals the current one, so the interval is 0 frames and the second step
    // follows without any sound rendered between.
    EXPECT_EQ(player.nextTick, 10u);
    EXPECT_EQ(player.intervalToNextEvent(), 0u);
    player.stepSequencer();
    EXPECT_EQ(lastStream(), (Bytes{0xC0, 0}));
    EXPECT_FALSE(player.playing) << "the step that consumes the last event ends the song";
}

TEST_F(PlayerTest, ValueBytesAccumulateModulo256) {
    SongDescription song = baseSong();
    // Absolute values 100 then 44 are stored as differences 100 and 200.
    song.channels[0].notes = {{0, 100, 100}, {1, 44, 0}};
    load(song);
    player.stepSequencer();
    EXPECT_EQ(lastStream(), (Bytes{0x90, 100, 100}));
    player.stepSequencer();
    // The running value is 100 + 200 = 300, and 300 - 256 = 44.
    EXPECT_EQ(lastStream(), (Bytes{0x90, 44, 0}));
}

TEST_F(PlayerTest, DataBytesAboveSevenBitsNeverBecomeStatusBytes) {
    SongDescription song = baseSong();
    // Running values 200 and 0xFF would read as a status byte of some other
    // message; the stream carries their low 7 bits.
    song.channels[0].notes = {{0, 200, 0xFF}};
    song.channels[0].controllers[0] = {{0, 0xC3}};
    load(song);
    player.stepSequencer();
    // 200 is 0xC8 and 0xC3 is a program change on channel 3 if taken as a status. Masked, they
    // become 72 and 0x43, and 0xFF becomes 0x7F.
    EXPECT_EQ(lastStream(), (Bytes{0xB0, 1, 0x43, 0x90, 200 & 0x7F, 0x7F}));
}

TEST_F(PlayerTest, LastStepStillDeliversItsStream) {
    SongDescription song = baseSong();
    song.channels[9].notes = {{0, 60, 100}, {256, 60, 0}};
    load(song);
    auto streams = stepAll();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams.back(), (Bytes{0x99, 60, 0}));
    EXPECT_FALSE(player.playing);
    // With playing already false the step must leave the position alone, so the tick stays at that
    // of the last event.
    player.stepSequencer();  // nothing happens after the end
    EXPECT_EQ(player.currentTick, 256u);
}

TEST_F(PlayerTest, TempoArithmeticOfTheSongTempo) {
    SongDescription song = baseSong();
    song.globalEvents = {{0, 371519}};
    song.channels[0].notes = {{0, 60, 1}, {128, 60, 0}, {256, 60, 1}, {384, 60, 0}};
    load(song);
    // The factor is the microseconds per quarter times 441: 500000 x 441 = 220500000. The tempo
    // event at tick 0 takes effect only when the first step consumes it, giving 371519 x 441 =
    // 163839879.
    EXPECT_EQ(player.tempoFactor, 220500000u) << "default tempo until the tempo event";
    player.stepSequencer();
    EXPECT_EQ(player.tempoFactor, 163839879u);
    EXPECT_EQ(player.song.tickDivisor, 1280000u);
    // 128 ticks: 16383 frames, remainder 1264512 carried; the next interval
    // collects a whole frame from the remainders.
    EXPECT_EQ(player.intervalToNextEvent(), 16383u);
    EXPECT_EQ(player.subFrameAccumulator, 1264512u);
    player.stepSequencer();
    EXPECT_EQ(player.intervalToNextEvent(), 16384u);
    // Twice the remainder is 2529024, which exceeds the divisor. One frame is taken out and
    // 1249024 stays for the next interval.
    EXPECT_EQ(player.subFrameAccumulator, 1264512u * 2 - 1280000u);
}

TEST_F(PlayerTest, DefaultTempoGivesExactFrames) {
    SongDescription song = baseSong();
    song.channels[0].notes = {{0, 60, 1}, {128, 60, 0}};
    load(song);
    player.stepSequencer();
    // 128 x 220500000 / 1280000 divides evenly, half a second at 44100 frames per second.
    EXPECT_EQ(player.intervalToNextEvent(), 22050u);
    EXPECT_EQ(player.subFrameAccumulator, 0u);
}

TEST_F(PlayerTest, MoreNotesThanOneStreamHoldsAreSplitAtTheSameTick) {
    SongDescription song = baseSong();
    const int count = 2100;  // 2 x 2100 data bytes: more than one stream holds
    // All notes share tick 7, so only the size of the stream can split them, not time.
    for (int i = 0; i < count; ++i) song.channels[0].notes.push_back({7, uint8_t(i % 128), 0});
    load(song);
    auto streams = stepAll();
    ASSERT_GE(streams.size(), 2u);
    size_t notes = 0;
    for (const Bytes& s : streams) {
        EXPECT_LT(s.size(), size_t(kMidiStreamBytes));
        EXPECT_EQ(s.front(), 0x90) << "every stream starts with its status";
        // One status byte and two data bytes per note. This count holds only while a stream has a
        // single status, as it does here with one channel and nothing but notes.
        notes += (s.size() - 1) / 2;
    }
    EXPECT_EQ(notes, size_t(count));
    // The extra streams are sent without moving time forward.
    EXPECT_EQ(player.currentTick, 7u);
    EXPECT_GE(player.streamsSplit, 1u);
}

// 2047 notes under one running status fill a stream exactly: 1 status
// byte, 4094 data bytes and the terminator make 4096. One note more splits.
TEST_F(PlayerTest, StreamFillsUpToTheLastByteBeforeItSplits) {
    for (const int count : {2047, 2048}) {
        SongDescription song = baseSong();
        for (int i = 0; i < count; ++i) song.channels[0].notes.push_back({7, uint8_t(i % 128), 0});
        load(song);
        // The counter belongs to the shared player, so only its growth during this song is
        // compared.
        const uint32_t splitsBefore = player.streamsSplit;
        const auto streams = stepAll();
        ASSERT_FALSE(streams.empty());
        if (count == 2047) {
            EXPECT_EQ(player.streamsSplit - splitsBefore, 0u);
            EXPECT_EQ(streams.back().size() + 1, size_t(kMidiStreamBytes));
        } else {
            EXPECT_EQ(player.streamsSplit - splitsBefore, 1u);
        }
    }
}

TEST_F(PlayerTest, FirstCallbackStepsBeforeRenderingAFrame) {
    SongDescription song = baseSong();
    // The 300 ticks before the first note are not waited out. From there it is 128 ticks to the
    // second event, 22050 frames at the default tempo, and the 8 frames of the request are already
    // taken off.
    song.channels[0].notes = {{300, 60, 100}, {428, 60, 0}};
    load(song);
    std::vector<float> buffer(2 * 8);
    renderAudio(nullptr, buffer.data(), 0);
    EXPECT_EQ(player.currentTick, 0u) << "a request of 0 frames steps nothing";
    renderAudio(nullptr, buffer.data(), 8);
    EXPECT_EQ(player.currentTick, 300u) << "the earliest event goes out at frame 0";
    EXPECT_EQ(player.framesToEvent, 22050u - 8u);
}

TEST_F(PlayerTest, RequestsAreSplitAtEventPoints) {
    SongDescription song = baseSong();
    // An event every 2 ticks: about 344.5 frames apart at the default tempo.
    for (uint32_t t = 0; t < 64; t += 2) song.channels[0].notes.push_back({t, 60, 100});
    load(song);
    std::vector<float> buffer(2 * 1000);
    renderAudio(nullptr, buffer.data(), 8);
    uint32_t before = player.framesToEvent;
    // The next request is 1000 frames long, so this makes sure that an event point falls inside
    // it.
    ASSERT_LT(before, 1000u);
    uint32_t tickBefore = player.currentTick;
    // Carried remainders put the event points at frames 344, 689 and 1033. This call covers frames
    // 8 to 1007, so it steps twice and ends 25 frames before the third.
    renderAudio(nullptr, buffer.data(), 1000);
    EXPECT_GT(player.currentTick, tickBefore) << "the call stepped at its event point";
    EXPECT_LT(player.framesToEvent, 1000u);
}

TEST_F(PlayerTest, OutputDoesNotDependOnRequestSizes) {
    SongDescription song = baseSong();
    song.globalEvents = {{0, 371519}};
    // At this tempo a tick is about 128 frames, so notes start every 2048 frames and end 1536
    // later. A 1024-frame request has event points at its edges and inside, and the last events
    // lie beyond the 44100 frames rendered.
    for (uint32_t i = 0; i < 24; ++i) {
        song.channels[0].notes.push_back({i * 16, uint8_t(48 + i), 100});
        song.channels[0].notes.push_back({i * 16 + 12, uint8_t(48 + i), 0});
    }
    song.channels[3].notes = {{5, 72, 80}, {200, 72, 0}};
    song.channels[3].programs = {{0, 1}};
    const size_t frames = 44100;
    // Each run loads the song anew, so both start from the beginning.
    auto renderWith = [&](std::vector<uint32_t> pattern) {
        load(song);
        std::vector<float> out(2 * frames);
        size_t done = 0;
        for (size_t k = 0; done < frames; ++k) {
            // The last request is cut to what is left of the buffer. A 0 in the pattern adds no
            // frames but still moves k on, so the loop ends as long as one entry is not 0.
            uint32_t n = std::min<uint32_t>(pattern[k % pattern.size()], uint32_t(frames - done));
            renderAudio(nullptr, out.data() + 2 * done, int(n));
            done += n;
        }
        return out;
    };
    auto a = renderWith({1024});
    auto b = renderWith({8, 920, 3, 0, 4000, 17});
    ASSERT_EQ(a.size(), b.size());
    // The samples must match bit for bit, without tolerance: a voice or filter that depended on
    // the block size would show here.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    float peak = 0;
    for (float v : a) peak = std::max(peak, std::fabs(v));
    // Two silent renders would also compare equal.
    EXPECT_GT(peak, 0.01f) << "the fixture must actually sound";
}

TEST_F(PlayerTest, StopSilencesAndPlayRestartsFromTheBeginning) {
    SongDescription song = baseSong();
    // The note lasts 64 ticks, 11025 frames, so it is still held when stop comes after 4096
    // frames.
    song.channels[0].notes = {{0, 69, 127}, {64, 69, 0}};
    load(song);
    std::vector<float> buffer(2 * 4096);
    // Reads the shared buffer by reference, so it measures the latest render.
    auto peakOf = [&] {
        float peak = 0;
        for (float v : buffer) peak = std::max(peak, std::fabs(v));
        return peak;
    };
    renderAudio(nullptr, buffer.data(), 4096);
    EXPECT_GT(peakOf(), 0.01f);

    player.stop();
    renderAudio(nullptr, buffer.data(), 4096);
    EXPECT_EQ(peakOf(), 0.0f) << "after stop the callback writes zeros";

    player.play();
    EXPECT_EQ(player.currentTick, 0u);
    renderAudio(nullptr, buffer.data(), 4096);
    EXPECT_GT(peakOf(), 0.01f);
    // Play to the end: the song is over, the tail still sounds from the engine.
    while (player.playing) renderAudio(nullptr, buffer.data(), 4096);
    EXPECT_EQ(player.nextTick, 0xFFFFFFFFu) << "nothing is pending once the song is over";
    EXPECT_EQ(player.muted, 0u);
    player.play();
    EXPECT_TRUE(player.playing);
    EXPECT_EQ(player.nextTick, 0u) << "the first event point is pending again";
    renderAudio(nullptr, buffer.data(), 8);
    EXPECT_EQ(player.currentTick, 0u) << "a play after the end restarts at tick 0";
}

TEST_F(PlayerTest, ReopeningKeepsNoTextOfTheImageBefore) {
    SongDescription song = baseSong();
    song.channels[15].notes = {{0, 60, 100}};
    song.texts = {"aa", "iy"};
    load(song);
    Bytes first = image;  // keep the first image alive only until the next open
    song.texts = {"uw"};
    load(song);
    first.assign(first.size(), 0xAA);
    EXPECT_STREQ(player.song.textSlots[0], "uw");
    // parseSong alone leaves slots past the text count as they were, so the null shows that open
    // clears the record before it parses.
    EXPECT_EQ(player.song.textSlots[1], nullptr) << "no pointer into the earlier image";
}

TEST_F(PlayerTest, AnImageThatDoesNotParsePlaysSilence) {
    Bytes garbage = {1, 2, 3};
    // Calls open directly, since load insists on a song that parses. The array has to outlive the
    // render below.
    player.open(SongImage{garbage.data(), garbage.size()}, nullptr);
    EXPECT_EQ(player.parseResult, 0);
    player.play();
    // Filled with ones, so that a callback that returned without writing would be noticed.
    std::vector<float> buffer(2 * 1024, 1.0f);
    renderAudio(nullptr, buffer.data(), 1024);
    for (float v : buffer) ASSERT_EQ(v, 0.0f);
    EXPECT_FALSE(player.playing) << "an empty song ends at its first step";
}

// An open while the feeder thread streams an earlier open must not reset
// the engine and the parsed song under the running callback (under
// ThreadSanitizer any such overlap is reported). The new song then plays.
TEST_F(PlayerTest, OpenWhileAStreamPlaysReplacesItSafely) {
    // The device is chosen before load, because load also calls play.
    AudioStream::useDevice(&virtualLoopingDevice);
    resetVirtualDevice();
    SongDescription song = baseSong();
    // The note is held for 4096 ticks, 705600 frames or 16 seconds, so the song does not end while
    // the test runs.
    song.channels[0].notes = {{0, 69, 127}, {4096, 69, 0}};
    load(song);
    // The card's side: each move of the cursor, and a wake, make the feeder
    // render at once, from 0 to 9 ms before the next open.
    for (int round = 0; round < 10; ++round) {
        advanceVirtualCursor(4096);
        AudioStream::wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        // Reopens the same bytes. Writing a new image into the fixture here would change memory
        // that the running stream may still be reading.
        player.open(SongImage{image.data(), image.size()}, nullptr);
        player.play();
    }
    for (int pass = 0; pass < 8; ++pass) {
        advanceVirtualCursor(4096);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    AudioStream::waitForCallback();
    int16_t peak = 0;
    // The offset counts bytes and a sample has two, hence the step of 2.
    for (uint32_t offset = 0; offset < virtualDevice().ringBytes; offset += 2)
        peak = std::max<int16_t>(peak, int16_t(std::abs(virtualRingSample(offset))));
    // The peak is already in a local variable, so the stream is closed and the null device
    // restored for later tests before the result is judged.
    player.close();
    AudioStream::useDevice(nullptr);
    EXPECT_GT(peak, 300) << "the last open streams its song";
}

}  // namespace
