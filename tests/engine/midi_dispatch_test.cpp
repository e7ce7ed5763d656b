/*
 * Feeds MIDI byte streams to a synth engine and checks which voices end up on which channel, note
 * and gate. A table of cases drives one shared engine through voice allocation, stealing and
 * running status, and each case is a list of steps run in order after init. Fixture tests then
 * cover controllers, program changes, terminators, voice state kept across reuse, and the speech
 * calls of channel 15. A last test throws pseudo-random streams at one engine without resetting it
 * between rounds, so state left by one stream meets the next.
 */
#include "engine/midi_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "engine/synth_engine.h"
#include "tests/engine/engine_test_support.h"

using namespace enginetest;

namespace {

using Stream = std::vector<uint8_t>;

// Gate 1 means held and 0 released. A free voice still has its note and gate compared, because
// freeing a voice may leave both as they were.
struct VoiceExpectation {
    int voice;
    int channel;  // kFreeVoice for a free voice
    int note;
    int gate;
};

using Step = std::function<void(SynthEngine&)>;

// The lambda keeps its own copy of the bytes, since the step runs long after the table is built.
// Each send is one processMidi call with its own terminator, so two sends in a row test what
// carries over between calls.
Step send(Stream stream) {
    return [stream](SynthEngine& e) { midi(e, stream); };
}

// One table row. The polyphony goes into both programs of the bank, and the counters are compared
// only when the row gives them.
struct AllocationCase {
    std::string name;
    uint8_t polyphony;
    std::vector<Step> steps;  // run in order after init
    int voicesInUse;
    std::vector<VoiceExpectation> expected;
    // The allocation counters afterwards: peak, stolen held at the limit /
    // with all voices busy, stolen in release at the limit / all busy.
    std::optional<std::array<uint32_t, 5>> stats = std::nullopt;
};

// 32 note-ons, voice v playing note 30 + v on channel v % 2.
Step fillAllVoices() {
    // The status byte alternates, so each channel gets 16 notes, below a polyphony of 32, and
    // nothing is stolen while filling. Voices take rising stamps, which makes voice 0 the oldest
    // unless the counter wraps on the way.
    Stream s;
    for (int v = 0; v < kVoiceCount; ++v) {
        s.push_back(static_cast<uint8_t>(0x90 | (v % 2)));
        s.push_back(static_cast<uint8_t>(30 + v));
        s.push_back(100);
    }
    return send(s);
}

std::vector<AllocationCase> allocationCases() {
    return {
        {"RunningStatusWithinAStream", 32, {send({0x90, 60, 100, 64, 100})}, 2,
         {{0, 0, 60, 1}, {1, 0, 64, 1}}, {{2, 0, 0, 0, 0}}},
        {"RunningStatusAcrossCalls", 32, {send({0x90, 60, 100}), send({62, 100})}, 2,
         {{0, 0, 60, 1}, {1, 0, 62, 1}}},
        {"DataByteFirstAfterInit", 32, {send({60, 100, 0x90, 61, 100})}, 0, {{0, kFreeVoice, 0, 0}}},
        {"VelocityZeroIsNoteOff", 32, {send({0x90, 60, 100, 64, 100}), send({0x90, 64, 0})}, 2,
         {{0, 0, 60, 1}, {1, 0, 64, 0}}},
        {"NoteOffReleasesLowerVoiceFirst", 2, {send({0x90, 60, 100, 60, 100}), send({0x80, 60, 0})},
         2, {{0, 0, 60, 0}, {1, 0, 60, 1}}},
        {"SecondNoteOffReleasesTheOther", 2,
         {send({0x90, 60, 100, 60, 100}), send({0x80, 60, 0, 60, 0})}, 2,
         {{0, 0, 60, 0}, {1, 0, 60, 0}}},
        {"NoteOffNeedsAVoiceOfThatChannel", 32, {send({0x90, 60, 100, 0x81, 60, 0})}, 1,
         {{0, 0, 60, 1}}},
        {"PolyphonyOneTakesOverTheHeldVoice", 1, {send({0x90, 60, 100}), send({0x90, 64, 100})}, 1,
         {{0, 0, 64, 1}, {1, kFreeVoice, 0, 0}}, {{1, 1, 0, 0, 0}}},
        // At the limit the channel's released voice goes before its held one.
        {"AtLimitReleasedVoiceFirst", 2,
         {send({0x90, 60, 100, 62, 100}), send({0x80, 62, 0}), send({0x90, 64, 100})}, 2,
         {{0, 0, 60, 1}, {1, 0, 64, 1}}, {{2, 0, 0, 1, 0}}},
        // Oldest released voice wins whatever its channel: voices 9 and 5
        // (both channel 1) are released, 5 is older.
        {"AllBusyTakesOldestReleased", 32,
         {fillAllVoices(), send({0x81, 39, 0, 35, 0}), send({0x90, 100, 90})}, 32,
         {{5, 0, 100, 1}, {9, 1, 39, 0}, {0, 0, 30, 1}}, {{32, 0, 0, 0, 1}}},
        {"AllHeldTakesOldest", 32, {fillAllVoices(), send({0x90, 100, 90}), send({0x90, 101, 90})},
         32, {{0, 0, 100, 1}, {1, 0, 101, 1}, {2, 0, 32, 1}}, {{32, 0, 2, 0, 0}}},
        // Stamps are unsigned: after the counter wraps, stamp 0 (voice 2) is
        // older than 0xFFFFFFFE (voice 0) only under an unsigned compare.
        {"StampsCompareUnsigned", 32,
         {[](SynthEngine& e) { e.noteCounter = 0xFFFFFFFEu; }, fillAllVoices(),
          send({0x90, 100, 90})},
         32, {{0, 0, 30, 1}, {2, 0, 100, 1}}},
        {"EqualStampsLowestVoiceWins", 32,
         {fillAllVoices(),
          [](SynthEngine& e) {
              // With all stamps equal, age decides nothing. Voices 3 and 4 are the only released
              // ones, so the new note must take 3 and leave 4 with its note 34.
              for (uint32_t& stamp : e.voiceStamp) stamp = 9;
              e.voices[3].gate = 0;
              e.voices[4].gate = 0;
          },
          send({0x90, 100, 90})},
         32, {{3, 0, 100, 1}, {4, 0, 34, 0}}},
        {"ProgramChangeToSameProgramKeepsVoices", 32, {send({0x90, 60, 100}), send({0xC0, 0})}, 1,
         {{0, 0, 60, 1}}},
        // Freed but neither reset nor released.
        {"ProgramChangeFreesTheChannel", 32,
         {send({0x90, 60, 100, 0x91, 61, 100}), send({0xC0, 1})}, 1,
         {{0, kFreeVoice, 60, 1}, {1, 1, 61, 1}}},
        {"AllSoundOff", 32, {send({0x90, 60, 100, 0x91, 61, 100}), send({0xB0, 120, 0})}, 1,
         {{0, kFreeVoice, 60, 1}, {1, 1, 61, 1}}},
        {"AllNotesOff", 32, {send({0x90, 60, 100, 62, 100, 0x91, 61, 100}), send({0xB0, 123, 0})},
         3, {{0, 0, 60, 0}, {1, 0, 62, 0}, {2, 1, 61, 1}}},
        {"IgnoredKindsChangeNothing", 32,
         {send({0xA0, 60, 100, 0xE0, 60, 100, 61, 101, 0xD0, 62, 63})}, 0, {}},
        {"MessageCutShortByStatusIsDropped", 32, {send({0x90, 60, 0x91, 61, 100})}, 1,
         {{0, 1, 61, 1}}},
        {"SystemStatusSkipsDataBytes", 32, {send({0xF8, 60, 100, 0x90, 61, 100})}, 1,
         {{0, 0, 61, 1}, {1, kFreeVoice, 0, 0}}},
        {"DataAfterSystemStatusIgnoredInLaterCalls", 32, {send({0xF8}), send({60, 100})}, 0, {}},
        {"PolyphonyZeroWithoutVoicesDropsTheNote", 0, {send({0x90, 60, 100})}, 0,
         {{0, kFreeVoice, 0, 0}}},
        {"PolyphonyZeroStealsWithinTheChannel", 0,
         {[](SynthEngine& e) {
              // A limit of 0 lets no voice start normally, so voice 7 is put on the channel by
              // hand. The note must take over that voice although the other 31 are free.
              e.voiceChannel[7] = 0;
              e.voices[7].gate = 1;
          },
          send({0x90, 60, 100})},
         1, {{7, 0, 60, 1}}},
    };
}

class VoiceAllocation : public ::testing::TestWithParam<AllocationCase> {
protected:
    // All cases share this instance, so each one relies on init to clear the voices, stamps,
    // counters and running status that the previous case left.
    static SynthEngine& engine() {
        static std::unique_ptr<SynthEngine> instance = makeEngine();
        return *instance;
    }
};

TEST_P(VoiceAllocation, Case) {
    const AllocationCase& c = GetParam();
    // The second patch gives the program-change cases a program 1 to switch to.
    TestPatch second = sinePatch(c.polyphony);
    second.params[7] = 100;
    const std::vector<uint8_t> bank = buildPatchBank({sinePatch(c.polyphony), second});
    SynthEngine& e = engine();
    e.init(bank.data(), 44100);
    for (const Step& step : c.steps) step(e);
    EXPECT_EQ(voicesInUse(e), c.voicesInUse);
    // Only the listed voices are compared; the total above catches a voice started or freed
    // elsewhere.
    for (const VoiceExpectation& x : c.expected) {
        SCOPED_TRACE("voice " + std::to_string(x.voice));
        EXPECT_EQ(e.voiceChannel[x.voice], x.channel);
        EXPECT_EQ(e.voices[x.voice].note, x.note);
        EXPECT_EQ(e.voices[x.voice].gate, x.gate);
    }
    if (c.stats) {
        const AllocationStats a = e.allocationStats();
        EXPECT_EQ((std::array<uint32_t, 5>{uint32_t(a.peakVoices), a.stolenHeldAtLimit,
                                           a.stolenHeldPoolFull, a.stolenReleasedAtLimit,
                                           a.stolenReleasedPoolFull}),
                  *c.stats);
    }
    // A dropped note must not use up a stamp, so the counter still reads 0.
    if (c.polyphony == 0 && c.voicesInUse == 0) {
        EXPECT_EQ(e.noteCounter, 0u);
    }
}

// The row's name becomes the test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Dispatch, VoiceAllocation, ::testing::ValuesIn(allocationCases()),
                         [](const auto& info) { return info.param.name; });

class MidiDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Three programs, so that changes to programs 1 and 2 have a patch to select. As a member,
        // the bank stays alive for the whole test.
        bank = buildPatchBank({sinePatch(), sinePatch(), sinePatch()});
        engine->init(bank.data(), 44100);
    }
    std::vector<uint8_t> bank;
    std::unique_ptr<SynthEngine> engine = makeEngine();
};

TEST_F(MidiDispatch, StampsCountAllocations) {
    // Four messages but three stamps: the note-off takes none. Note 62 goes to the unused voice 2,
    // not to the released voice 0, because the limit of 32 is far off.
    midi(*engine, {0x90, 60, 100, 61, 100, 0x80, 60, 0, 0x90, 62, 100});
    EXPECT_EQ(engine->noteCounter, 3u);
    EXPECT_EQ(engine->voiceStamp[0], 0u);
    EXPECT_EQ(engine->voiceStamp[1], 1u);
    EXPECT_EQ(engine->voiceStamp[2], 2u);
}

// Controllers 1..7 are stored; a program change, whether or not it changes
// the program, clears 1..6 and keeps 7.
TEST_F(MidiDispatch, ControllersAndProgramChange) {
    // Running status turns this into seven controller messages. Controller n lands at index n - 1,
    // so 6 with value 66 is at index 5. Numbers 0, 8 and 119 are outside 1..7 and must not be
    // stored.
    midi(*engine, {0xB2, 1, 11, 2, 22, 6, 66, 7, 77, 0, 5, 8, 9, 119, 10});
    const ChannelControls& c = engine->controls[2];
    EXPECT_EQ(c.controller[0], 11);
    EXPECT_EQ(c.controller[1], 22);
    EXPECT_EQ(c.controller[5], 66);
    EXPECT_EQ(c.controller[6], 77);
    EXPECT_EQ(c.program, 0);
    for (int k : {2, 3, 4}) EXPECT_EQ(c.controller[k], 0);

    midi(*engine, {0xC2, 0});
    for (int k = 0; k < 6; ++k) EXPECT_EQ(c.controller[k], 0);
    EXPECT_EQ(c.controller[6], 77);

    midi(*engine, {0xB2, 1, 11, 0xC2, 2});
    EXPECT_EQ(c.program, 2);
    EXPECT_EQ(c.controller[0], 0);
    EXPECT_EQ(c.controller[6], 77);
    int32_t programs[16];
    engine->programs(programs);
    EXPECT_EQ(programs[2], 2);
    // Called directly because 0x81 in a stream would be read as a status byte. 0x81 & 0x7F = 1.
    midiProgramChange(*engine, 2, 0x81);  // only the low 7 bits select
    EXPECT_EQ(c.program, 1);
}

// A message cut short by the terminator is dropped, nothing behind the
// terminator is read, and the running status carries on.
TEST_F(MidiDispatch, TerminatorInsideAMessage) {
    // Note 60 lacks its velocity when the terminator comes. Had the parser read on, note 61 would
    // have started a voice.
    const uint8_t stream[] = {0x90, 60, 0xFD, 100, 0x90, 61, 100, 0xFD};
    engine->processMidi(stream);
    EXPECT_EQ(voicesInUse(*engine), 0);
    EXPECT_EQ(engine->runningStatus, 0x90u);
    // Taking the terminator as data would select 0xFD & 0x7F = 125, and skipping it would select
    // 5. Program 0 rules out both.
    const uint8_t program[] = {0xC1, 0xFD, 0x05, 0xFD};
    engine->processMidi(program);
    EXPECT_EQ(engine->controls[1].program, 0);
}

TEST_F(MidiDispatch, AllSoundOffResetsTheVoice) {
    midi(*engine, {0x90, 60, 100});
    // Non-zero markers make the reset visible: all sound off clears phase and envelope stage,
    // where a program change only frees the voice.
    engine->voices[0].osc[0].phase = 12345;
    engine->voices[0].env[0].stage = 3;
    midi(*engine, {0xB0, 120, 0});
    EXPECT_EQ(engine->voiceChannel[0], kFreeVoice);
    EXPECT_EQ(engine->voices[0].osc[0].phase, 0u);
    EXPECT_EQ(engine->voices[0].env[0].stage, 0);
}

// A reused voice starts from its current envelope level and amplitude.
TEST_F(MidiDispatch, NoteOnKeepsTheVoiceState) {
    // A polyphony of 1 forces the second note onto voice 0 instead of a free one. The values set
    // below stand for a voice caught in its release.
    bank = buildPatchBank({sinePatch(1)});
    engine->init(bank.data(), 44100);
    midi(*engine, {0x90, 60, 100});
    engine->voices[0].amplitude = 0.25f;
    engine->voices[0].env[0].level = 40.0f;
    engine->voices[0].env[0].stage = 4;
    engine->voices[0].gate = 0;
    midi(*engine, {0x90, 64, 90});
    const Voice& v = engine->voices[0];
    EXPECT_EQ(v.note, 64);
    EXPECT_EQ(v.velocity, 90.0f);
    EXPECT_EQ(v.gate, 1);
    EXPECT_EQ(v.amplitude, 0.25f);
    EXPECT_EQ(v.env[0].level, 40.0f);
    EXPECT_EQ(v.env[0].stage, 1);
    EXPECT_EQ(v.env[1].stage, 1);
}

// Channel 15 carries the speech synthesiser: its note-ons, note-offs,
// all-notes-off and controllers 1..7 reach it, other channels' never do.
TEST_F(MidiDispatch, SpeechCallsOnChannel15) {
    SpeechSynth& speech = engine->speech;
    speech.waitNoteOn = 1;
    speech.waitNoteOff = 1;
    // The same kinds of message on channel 14 must leave both wait flags and the speed alone.
    midi(*engine, {0x9E, 60, 100, 0x8E, 60, 0, 0xBE, 4, 70, 123, 0});
    EXPECT_EQ(speech.waitNoteOn, 1);
    EXPECT_EQ(speech.waitNoteOff, 1);
    EXPECT_EQ(speech.speed, 3);

    // Velocity 0 counts as a note-off here too, so only the note-off wait ends.
    midi(*engine, {0x9F, 60, 0});
    EXPECT_EQ(speech.waitNoteOn, 1);
    EXPECT_EQ(speech.waitNoteOff, 0);
    speech.waitNoteOff = 1;
    midi(*engine, {0x9F, 60, 100});
    EXPECT_EQ(speech.waitNoteOn, 0);
    EXPECT_EQ(speech.waitNoteOff, 1);
    midi(*engine, {0xBF, 123, 0});
    EXPECT_EQ(speech.waitNoteOff, 0);
    midi(*engine, {0xBF, 4, 70});
    EXPECT_EQ(speech.speed, 7);
    EXPECT_EQ(engine->controls[15].controller[3], 70);
}

}  // namespace

namespace {

// Random streams, each exactly as long as its terminator allows: whatever
// the bytes, the parser stays inside the stream (checked by the sanitizer
// builds) and the allocation state stays consistent.
TEST(MidiDispatchStreams, RandomStreamsKeepTheStateConsistent) {
    // All 128 program numbers exist, so any program change finds a patch. Polyphony cycles through
    // 0..4, which makes dropped and stolen notes frequent.
    std::vector<TestPatch> patches;
    for (int p = 0; p < 128; ++p) patches.push_back(sinePatch(static_cast<uint8_t>(p % 5)));
    const std::vector<uint8_t> bank = buildPatchBank(patches);
    static std::unique_ptr<SynthEngine> engine = makeEngine();
    engine->init(bank.data(), 44100);
    uint32_t random = 12345;
    for (int round = 0; round < 3000; ++round) {
        random = random * 196314165u + 907633515u;
        // The top five bits give a length of 0..31; at 0 the stream is just its terminator.
        const int length = static_cast<int>(random >> 27);
        std::vector<uint8_t> stream;
        for (int k = 0; k < length; ++k) {
            random = random * 196314165u + 907633515u;
            uint8_t byte = static_cast<uint8_t>(random >> 24);
            // The body must not contain a terminator, or the parser would stop early and the end
            // of the array would go untested.
            if (byte == 0xFD) byte = 0x90;
            // About half of the other system bytes become controller statuses, since data after a
            // system status is ignored and would leave little to test.
            if (byte >= 0xF0 && byte != 0xFF && (random & 0x100) == 0) byte = 0xB0;
            // 0xFF survives only when three further bits are all zero, about one time in eight.
            if (byte == 0xFF && (random & 0x7000) != 0) byte = 0x99;
            stream.push_back(byte);
        }
        stream.push_back(0xFD);
        // A vector may own spare capacity behind its last byte. An array of the exact size lets a
        // sanitizer catch a read even one byte past the terminator.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size()]);
        std::copy(stream.begin(), stream.end(), exact.get());
        engine->processMidi(exact.get());

        ASSERT_NE(engine->runningStatus, 0xFDu);
        int32_t usage[17];
        engine->voiceUsage(usage);
        int total = 0;
        // Entries 0..15 count voices per channel and entry 16 is the total, so a mismatch means a
        // voice was counted twice or missed.
        for (int c = 0; c < kChannelCount; ++c) total += usage[c];
        ASSERT_EQ(total, usage[16]);
        ASSERT_LE(usage[16], kVoiceCount);
        for (int v = 0; v < kVoiceCount; ++v) {
            ASSERT_GE(engine->voiceChannel[v], kFreeVoice);
            ASSERT_LT(engine->voiceChannel[v], kChannelCount);
        }
        for (const ChannelControls& c : engine->controls) ASSERT_LT(c.program, 128);
    }
}

}  // namespace
