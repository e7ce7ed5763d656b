// The song writer's byte layout, and a round trip from event lists through
// the loader and the sequencer back to the same events.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "audio/audio_stream.h"
#include "dsp/dsp_math.h"
#include "dsp/little_endian.h"
#include "player/song_player.h"
#include "tools/songtools/song_image_reader.h"
#include "tools/songtools/song_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads one of the image's four-byte words, low byte first. Nothing checks the range, so at + 4
// must not pass the end of b.
uint32_t u32At(const Bytes& b, size_t at) {
    return readLittleEndian32(b.data() + at);
}

// Copies n bytes starting at at. Iterator offsets are signed, hence the casts; at + n must not
// exceed b.size().
Bytes slice(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + long(at), b.begin() + long(at + n));
}

// A song with one default patch and no events, texts or global block. Each test adds just the part
// it examines, so the offsets of everything around that part can be worked out by hand.
SongDescription emptySong() {
    SongDescription song;
    song.patchData = writePatchBank({PatchDescription{}});
    return song;
}

// The header is three words, at 0, 4 and 8, the last being the number of global events. Channel 0
// starts right here only when that number is 0.
constexpr size_t kHeader = 12;

// A column is a count word followed by planes: the low bytes of all tick deltas, then the middle
// ones, the high ones, and one plane for each value. A note therefore takes five bytes, and three
// notes take 15, which puts the next column at at + 4 + 15.
TEST(SongWriter, NoteColumnIsPlanarWithDeltaCodedTicksAndValues) {
    SongDescription song = emptySong();
    // Deltas 0, 10, 290 (0x122); keys 60, 60, 64; velocities 100, 0, 90.
    song.channels[0].notes = {{0, 60, 100}, {10, 60, 0}, {300, 64, 90}};
    Bytes image = writeSongImage(song);

    size_t at = kHeader;  // no global events
    EXPECT_EQ(u32At(image, at), 3u);
    Bytes expected = {
        0, 10, 0x22,    // delta, low bytes
        0, 0, 0x01,     // middle bytes
        0, 0, 0,        // high bytes
        60, 0, 4,       // key differences
        100, 156, 90,   // velocity differences: 0 - 100 = 156 modulo 256
    };
    EXPECT_EQ(slice(image, at + 4, 15), expected);
    // Program, bend and seven controller columns follow, all empty.
    for (int column = 0; column < 9; ++column) EXPECT_EQ(u32At(image, at + 19 + 4 * column), 0u);
    // Channels 1..15 are unused: four bytes each.
    size_t channelsEnd = at + 19 + 36 + 15 * 4;
    // The 36 bytes skipped are the nine empty columns' count words of channel 0. A channel without
    // notes is a single zero word, not ten, so it has no room for programs, bends or controllers.
    for (size_t c = at + 19 + 36; c < channelsEnd; c += 4) EXPECT_EQ(u32At(image, c), 0u);
    EXPECT_EQ(u32At(image, channelsEnd), 0u);  // empty global block
}

TEST(SongWriter, ValueDifferencesWrapModulo256) {
    SongDescription song = emptySong();
    // Program 100 is used below, so the bank gets entries 0 to 100.
    song.patchData = writePatchBank(std::vector<PatchDescription>(101));
    // The channel needs a note, because value events on a channel without notes are rejected. The
    // note's column takes 4 + 5 bytes, which the first offset below steps over.
    song.channels[3].notes = {{0, 1, 1}};
    // Running values 100 then 44 are stored as 100 and 200 (100 + 200 = 300 = 44 mod 256).
    song.channels[3].programs = {{0, 100}, {5, 44}};
    // Each of the two bend bytes has its own running value: 5 - 10 is stored as 251, and 3 - 250 =
    // -247 as 9.
    song.channels[3].bends = {{0, 10, 250}, {0, 5, 3}};
    song.channels[3].controllers[6] = {{7, 127}, {8, 0}, {9, 1}};
    Bytes image = writeSongImage(song);

    size_t at = kHeader + 3 * 4 + 4 + 5;  // channels 0..2 unused, then channel 3's notes
    EXPECT_EQ(u32At(image, at), 2u);
    // Two events take 2 * 3 delta bytes and 2 value bytes. The deltas 0 and 5 fill the low plane,
    // and the other two planes are zero.
    EXPECT_EQ(slice(image, at + 4, 8), (Bytes{0, 5, 0, 0, 0, 0, 100, 200}));
    at += 4 + 8;
    EXPECT_EQ(u32At(image, at), 2u);
    EXPECT_EQ(slice(image, at + 4, 10), (Bytes{0, 0, 0, 0, 0, 0, 10, 251, 250, 9}));
    at += 4 + 10;
    // The first six controller columns are empty, one zero word each, so at ends up on the column
    // of controllers[6].
    for (int controller = 0; controller < 6; ++controller, at += 4) EXPECT_EQ(u32At(image, at), 0u);
    EXPECT_EQ(u32At(image, at), 3u);
    // Ticks 7, 8, 9 become deltas 7, 1, 1. The values 127, 0, 1 become 127, 129 (0 - 127 modulo
    // 256) and 1.
    EXPECT_EQ(slice(image, at + 4, 12), (Bytes{7, 1, 1, 0, 0, 0, 0, 0, 0, 127, 129, 1}));
}

// A global event takes ten bytes: three of tick delta, a four-byte tempo word and three single
// bytes. For two events the tempo words start at 2 * 3 = 6 and the last three planes at 6 + 2 * 4
// = 14.
TEST(SongWriter, GlobalEventsHoldAbsoluteTempoWordsBetweenThePlanes) {
    SongDescription song = emptySong();
    song.globalEvents = {{0, 371519, 4, 4, 8}, {0x123456, 500000, 3, 8, 24}};
    Bytes image = writeSongImage(song);
    EXPECT_EQ(u32At(image, 0), 128u);
    EXPECT_EQ(u32At(image, 8), 2u);
    Bytes planes = slice(image, kHeader, 20);
    // The delta 0x123456 is split over the planes as 0x56, 0x34, 0x12, each preceded by the first
    // event's 0.
    EXPECT_EQ(slice(planes, 0, 6), (Bytes{0, 0x56, 0, 0x34, 0, 0x12}));
    EXPECT_EQ(u32At(planes, 6), 371519u);
    EXPECT_EQ(u32At(planes, 10), 500000u);
    // Unlike channel values, these bytes are stored as they are: the second event's 3 stays 3 and
    // is not written as a difference from 4.
    EXPECT_EQ(slice(planes, 14, 6), (Bytes{4, 3, 4, 8, 8, 24}));
}

TEST(SongWriter, BlocksCarryTheirSizeWords) {
    SongDescription song = emptySong();
    song.songLength = 4321;
    song.globalBlock = {1, 2, 3};
    song.texts = {"ab", "c"};
    Bytes image = writeSongImage(song);
    EXPECT_EQ(u32At(image, 4), 4321u);

    // Sixteen unused channels take 16 * 4 = 64 bytes. The global block, the patch bank and the
    // speech block follow in that order, each behind its size word, so at can walk from one to the
    // next.
    size_t at = kHeader + 64;
    EXPECT_EQ(u32At(image, at), 3u);
    EXPECT_EQ(slice(image, at + 4, 3), (Bytes{1, 2, 3}));
    at += 4 + 3;
    EXPECT_EQ(u32At(image, at), song.patchData.size());
    EXPECT_EQ(slice(image, at + 4, song.patchData.size()), song.patchData);
    at += 4 + song.patchData.size();
    // Count, offsets from the block's first byte, zero-terminated texts.
    EXPECT_EQ(u32At(image, at), 17u);
    Bytes speech = slice(image, at + 4, 17);
    // With two texts the count and offsets take 4 + 2 * 4 = 12 bytes, where the first text starts.
    // "ab" and its zero take 3, so the second starts at 15, and "c" and its zero end the block at
    // 17.
    EXPECT_EQ(u32At(speech, 0), 2u);
    EXPECT_EQ(u32At(speech, 4), 12u);
    EXPECT_EQ(u32At(speech, 8), 15u);
    EXPECT_EQ(slice(speech, 12, 5), (Bytes{'a', 'b', 0, 'c', 0}));
    EXPECT_EQ(image.size(), at + 4 + 17);  // nothing after the speech block

    song.texts.clear();
    image = writeSongImage(song);
    EXPECT_EQ(u32At(image, image.size() - 4), 0u);  // no texts: speech size 0
}

// A record is 85 parameter bytes, a count byte and three bytes per modulation entry. The offsets
// count from the start of the bank, so the first equals the table's own size, 3 * 4 = 12.
TEST(SongWriter, PatchBankHasAnOffsetTableAndRecordsOf86Plus3mBytes) {
    PatchDescription first, second;
    for (size_t i = 0; i < 85; ++i) first.params[i] = uint8_t(i);
    second.params[84] = 6;
    second.mods = {{7, 127, 59}, {12, 70, 21}};
    Bytes bank = writePatchBank({first, second, first});
    ASSERT_EQ(bank.size(), 12u + 86 + 92 + 86);
    EXPECT_EQ(u32At(bank, 0), 12u);
    EXPECT_EQ(u32At(bank, 4), 12u + 86);
    EXPECT_EQ(u32At(bank, 8), 12u + 86 + 92);
    EXPECT_EQ(bank[12 + 40], 40);
    EXPECT_EQ(bank[12 + 85], 0);  // no modulation entries
    // Start of the second record, whose two entries make it 86 + 2 * 3 = 92 bytes long.
    size_t p = 12 + 86;
    EXPECT_EQ(bank[p + 84], 6);
    EXPECT_EQ(bank[p + 85], 2);
    EXPECT_EQ(slice(bank, p + 86, 6), (Bytes{7, 127, 59, 12, 70, 21}));
}

// Each case makes one change to an otherwise valid song. The builders capture nothing, which lets
// the lambdas convert to plain function pointers.
TEST(SongWriter, RejectsWhatTheFormatCannotHold) {
    struct Case {
        const char* what;
        void (*build)(SongDescription&);
    } cases[] = {
        {"ticks going backwards", [](SongDescription& s) { s.channels[0].notes = {{5, 1, 1}, {4, 1, 0}}; }},
        {"a note delta beyond 24 bits on the speech channel",
         [](SongDescription& s) { s.channels[15].notes = {{0, 1, 1}, {0x1000000, 1, 0}}; }},
        {"a controller delta beyond 24 bits",
         [](SongDescription& s) {
             // Without this note the song would be rejected for having controllers on a channel
             // without notes, and the delta would go untested.
             s.channels[0].notes = {{0, 1, 1}};
             s.channels[0].controllers[0] = {{0, 1}, {0x1000000, 2}};
         }},
        {"a first tick beyond 24 bits", [](SongDescription& s) { s.globalEvents = {{0x1000000, 1}}; }},
        {"tempo ticks going backwards",
         [](SongDescription& s) { s.globalEvents = {{10, 1}, {9, 1}}; }},
        {"controllers on a channel without notes",
         [](SongDescription& s) { s.channels[9].controllers[2] = {{0, 1}}; }},
        {"a program on a channel without notes",
         [](SongDescription& s) { s.channels[1].programs = {{0, 0}}; }},
        {"a speech block of 8192 bytes",
         [](SongDescription& s) { s.texts = {std::string(8192 - 9, 'a')}; }},
    };
    // A fresh song for each case keeps one case's bad data from causing the next one's exception.
    for (const Case& c : cases) {
        SongDescription song = emptySong();
        c.build(song);
        EXPECT_THROW(writeSongImage(song), std::invalid_argument) << c.what;
    }

    // The largest delta and speech block still fit.
    SongDescription song = emptySong();
    song.channels[0].notes = {{0, 1, 1}, {0xFFFFFF, 1, 0}};
    // One text costs 9 bytes besides its characters: the count, one offset and the closing zero.
    // This makes a block of 8191 bytes, one less than the rejected case above.
    song.texts = {std::string(8191 - 9, 'a')};
    EXPECT_NO_THROW(writeSongImage(song));
}

// A note column's gap beyond 24 bits (a held note whose note-off comes at
// the end of a long song) is bridged by note-offs of a key that is not
// sounding there, which the engine ignores; the notes themselves keep their
// ticks.
TEST(SongWriter, BridgesALongNoteGapWithNoteOffsOfSilentKeys) {
    SongDescription song = emptySong();
    // Keys 0 and 2 held across the gap, key 1 ended before it.
    const uint32_t end = 3 * 0xFFFFFF + 5;
    // The gap from tick 10 to end is 3 * 0xFFFFFF - 5, which needs three deltas and so two
    // bridging events. That gives the 8 notes expected below instead of 6.
    song.channels[3].notes = {{0, 0, 100}, {0, 1, 90}, {0, 2, 80}, {10, 1, 0}, {end, 0, 0}, {end, 2, 0}};
    const Bytes image = writeSongImage(song);
    SongDescription read;
    ASSERT_TRUE(readSongImage(SongImage{image.data(), image.size()}, read));
    const std::vector<NoteEvent>& notes = read.channels[3].notes;
    ASSERT_EQ(notes.size(), 8u);
    uint32_t previous = 0;
    std::vector<NoteEvent> kept;
    for (const NoteEvent& n : notes) {
        // The subtraction is unsigned, so a tick that went backwards would wrap to a huge value
        // and fail here too.
        EXPECT_LE(n.tick - previous, 0xFFFFFFu);
        previous = n.tick;
        // The song's own notes lie at ticks 0, 10 and end, so an event at another tick must have
        // been added by the writer.
        const bool bridge = n.tick != 0 && n.tick != 10 && n.tick != end;
        if (bridge) {
            EXPECT_EQ(n.velocity, 0) << n.tick;
            EXPECT_EQ(n.note, 1) << "the first key that is not sounding, at tick " << n.tick;
        } else {
            kept.push_back(n);
        }
    }
    ASSERT_EQ(kept.size(), song.channels[3].notes.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].tick, song.channels[3].notes[i].tick);
        EXPECT_EQ(kept[i].note, song.channels[3].notes[i].note);
    }
}

// ------------------------------------------------------------ round trip

struct Message {
    // One decoded event. Messages with a single value leave second at 0, and the defaulted
    // comparison lets whole columns be compared as vectors.
    uint32_t tick;
    uint8_t first;
    uint8_t second;
    bool operator==(const Message&) const = default;
};

// Every column's events as the sequencer emits them, with their ticks.
struct ChannelMessages {
    // controllers[k] holds controller number k + 1.
    std::vector<Message> notes, programs, bends, controllers[7];
};

// Splits one step's stream into the columns of out, chosen by the status byte's low four bits, and
// appends each status to statuses. Status bytes are left out while they stay the same, so the last
// one is kept for the data that follows; it starts afresh with each stream. The ASSERT macros need
// a void function, so results go through parameters, and a failed one leaves just this function.
void decodeStream(const uint8_t* stream, uint32_t tick, ChannelMessages (&out)[16],
                  std::vector<uint8_t>& statuses) {
    uint8_t status = 0;
    const uint8_t* p = stream;
    ASSERT_GE(*p, 0x80) << "a stream opens with a status byte";
    while (*p != kStreamEnd) {
        if (*p >= 0x80) {
            ASSERT_NE(*p, status) << "a repeated status must be left out";
            status = *p++;
            statuses.push_back(status);
        }
        ChannelMessages& channel = out[status & 15];
        switch (status & 0xF0) {
            case kProgramChange: channel.programs.push_back({tick, p[0], 0}); p += 1; break;
            case kController:
                ASSERT_TRUE(p[0] >= 1 && p[0] <= 7);
                channel.controllers[p[0] - 1].push_back({tick, p[1], 0});
                p += 2;
                break;
            case kPitchBend: channel.bends.push_back({tick, p[0], p[1]}); p += 2; break;
            case kNoteOn: channel.notes.push_back({tick, p[0], p[1]}); p += 2; break;
            default: FAIL() << "unexpected status " << int(status);
        }
    }
}

TEST(SongWriter, RoundTripThroughLoaderAndSequencerGivesBackTheEvents) {
    // The fixed seed repeats the same song from run to run, so a failure can be reproduced.
    std::mt19937 random(12345);
    auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    SongDescription song;
    song.ticksPerQuarter = 96;
    song.globalEvents = {{0, 400000}, {700, 300000}};
    song.globalBlock.assign(22, 0);
    song.patchData = writePatchBank(std::vector<PatchDescription>(4));
    for (int c : {0, 4, 5, 15}) {
        ChannelEvents& channel = song.channels[c];
        uint32_t tick = below(3);
        for (int i = 0; i < 300; ++i) {
            // Mostly shared ticks and short gaps, now and then a gap past 16 bits.
            tick += below(4) == 0 ? 0 : below(40) + (below(50) == 0 ? 70000 : 0);
            channel.notes.push_back({tick, uint8_t(below(128)), uint8_t(below(128))});
        }
        auto values = [&](std::vector<ValueEvent>& column, int n, uint8_t limit) {
            uint32_t t = 0;
            for (int i = 0; i < n; ++i) {
                t += below(3) == 0 ? 0 : below(500);
                column.push_back({t, uint8_t(below(limit))});
            }
        };
        // The limit matches the four patches in the bank, giving programs 0 to 3.
        values(channel.programs, 20, 4);
        // A column gets 0 to 29 events, so empty controller columns may occur between filled ones.
        for (int k = 0; k < 7; ++k) values(channel.controllers[k], int(below(30)), 128);
        uint32_t t = 0;
        for (int i = 0; i < 25; ++i) {
            t += below(300);
            channel.bends.push_back({t, uint8_t(below(128)), uint8_t(below(128))});
        }
    }
    Bytes image = writeSongImage(song);

    AudioStream::useDevice(nullptr);
    useDeterministicSeeds(3);
    SongPlayer& player = SongPlayer::instance();
    player.open(SongImage{image.data(), image.size()}, nullptr);
    ASSERT_EQ(player.parseResult, 1);
    player.resetSequencer();
    // The test drives the sequencer itself: it sets playing, then calls stepSequencer until the
    // sequencer clears it at the song's end. The step limit keeps a song that does not end from
    // hanging the test, and the assertion after the loop tells the two exits apart.
    player.playing = 1;

    static ChannelMessages decoded[16];
    std::vector<uint8_t> statuses;
    std::vector<uint32_t> tempoFactors;
    int steps = 0;
    while (player.playing && steps < 100000) {
        player.stepSequencer();
        ++steps;
        std::vector<uint8_t> stepStatuses;
        // The stream carries no ticks, so its messages take the player's current tick as it stands
        // after the step.
        decodeStream(player.midiBuffer, player.currentTick, decoded, stepStatuses);
        // Within one step: channels in order, and per channel programs,
        // controllers, bends, then notes.
        auto rank = [](uint8_t s) {
            int kind = (s & 0xF0) == kProgramChange ? 0 : (s & 0xF0) == kController ? 1
                     : (s & 0xF0) == kPitchBend ? 2 : 3;
            // Channel counts before kind: a bend on channel 4 ranks 4 * 4 + 2 = 18, a note there
            // 19, and a program on channel 5 ranks 20. As decodeStream refuses a status repeated
            // in a row, sorted order also means that a status occurs at most once per step.
            return (s & 15) * 4 + kind;
        };
        EXPECT_TRUE(std::is_sorted(stepStatuses.begin(), stepStatuses.end(),
                                   [&](uint8_t a, uint8_t b) { return rank(a) < rank(b); }));
        // Records a factor only when it changes, so the list shows the tempos in order however
        // many steps each one lasts. Its first entry is read after the first step, by which time
        // the tempo at tick 0 must be in force.
        if (tempoFactors.empty() || tempoFactors.back() != player.tempoFactor)
            tempoFactors.push_back(player.tempoFactor);
    }
    ASSERT_FALSE(player.playing);
    EXPECT_EQ(tempoFactors, (std::vector<uint32_t>{400000u * 441, 300000u * 441}));

    // All sixteen channels are compared, so an event that strays into one of the twelve unused
    // channels fails as well.
    for (int c = 0; c < 16; ++c) {
        const ChannelEvents& in = song.channels[c];
        const ChannelMessages& out = decoded[c];
        std::vector<Message> notes, programs, bends;
        for (const NoteEvent& e : in.notes) notes.push_back({e.tick, e.note, e.velocity});
        for (const ValueEvent& e : in.programs) programs.push_back({e.tick, e.value, 0});
        for (const BendEvent& e : in.bends) bends.push_back({e.tick, e.first, e.second});
        EXPECT_EQ(out.notes, notes) << "channel " << c;
        EXPECT_EQ(out.programs, programs) << "channel " << c;
        EXPECT_EQ(out.bends, bends) << "channel " << c;
        for (int k = 0; k < 7; ++k) {
            std::vector<Message> controller;
            for (const ValueEvent& e : in.controllers[k]) controller.push_back({e.tick, e.value, 0});
            EXPECT_EQ(out.controllers[k], controller) << "channel " << c << " controller " << k + 1;
        }
    }
    // The player is reached through instance(), so it is stopped here rather than left to the end
    // of a local's lifetime.
    player.stop();
}

}  // namespace
