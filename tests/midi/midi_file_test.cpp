// The MIDI file reader: what it reads from well-formed files, and that every
// malformed file is refused at the right byte with a message that says why.

#include "tools/midi/midi_file.h"

#include <gtest/gtest.h>

#include "tests/midi/midi_test_support.h"

namespace {

using namespace miditest;

// Wraps raw event bytes in a chunk of the right length, so that only the events can be at fault.
// The data must bring its own end-of-track, and a declaredTracks above 1 makes a file that lacks
// tracks.
Bytes withTrackData(const Bytes& data, uint16_t declaredTracks = 1) {
    Bytes out = header(1, declaredTracks, 96);
    Bytes c = chunk("MTrk", data);
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

struct Malformed {
    const char* name;
    Bytes bytes;
    // Counted from the start of the file, not of the track or chunk.
    size_t offset;
    const char* message;  // a part of the message
};

// The header takes bytes 0..13, the first chunk header 14..21, so the first
// track's events begin at byte 22.
std::vector<Malformed> malformedCases() {
    // Declares four bytes and holds exactly four, so the file is not cut short: the length itself
    // is refused, at byte 4 where it stands.
    Bytes shortHeader = {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1};
    Bytes format2 = header(2, 1, 96);
    Bytes truncatedChunk = header(0, 1, 96);
    truncatedChunk.insert(truncatedChunk.end(), {'M', 'T', 'r'});
    Bytes pastEnd = header(0, 1, 96);
    // The claimed 100 is checked against the 4 bytes that really follow, and the error points at
    // the length field, 14 + 4 = 18.
    pastEnd.insert(pastEnd.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 100, 0, 0xFF, 0x2F, 0});
    // The low byte, 0x28, is a valid 40 ticks per frame, so only the frame rate can be the reason
    // for the refusal.
    Bytes smpte = header(0, 1, 0xE928);  // -23 frames per second
    Bytes zeroDivision = header(0, 1, 0);
    Bytes oneOfTwo = withTrackData({0, 0xFF, 0x2F, 0}, 2);
    // Track offsets count on from 22: in {0, 0x90, 60} the delta is byte 22, the status 23 and the
    // key 24, so the missing byte is reported at 25. An event that runs past the track is reported
    // at its status byte, 23, but an over-long length at the length field, 25.
    return {
        {"empty file", {}, 0, "does not begin with \"MThd\""},
        {"no header tag", {'R', 'I', 'F', 'F', 0, 0, 0, 6}, 0, "does not begin with \"MThd\""},
        {"truncated header", {'M', 'T', 'h', 'd', 0, 0}, 0, "ends inside the header chunk"},
        {"header of four bytes", shortHeader, 4, "fewer than 6"},
        {"format 2", format2, 8, "format 2"},
        {"SMPTE of 23 frames", smpte, 12, "23 frames per second"},
        {"zero division", zeroDivision, 12, "0 ticks per quarter"},
        {"truncated chunk header", truncatedChunk, 14, "ends inside a chunk header"},
        {"chunk length past the end", pastEnd, 18, "claims 100 bytes, but only 4 follow"},
        {"missing track", oneOfTwo, oneOfTwo.size(), "after 1 of 2 tracks"},
        {"over-long delta", withTrackData({0x81, 0x81, 0x81, 0x81, 0x00, 0xFF, 0x2F, 0}), 22,
         "more than four bytes"},
        {"track without end", withTrackData({0, 0x90, 60, 100, 10, 0x80, 60, 0}), 30,
         "without an end-of-track"},
        {"data byte without status", withTrackData({0, 60, 100, 0, 0xFF, 0x2F, 0}), 23, "no status"},
        {"truncated message", withTrackData({0, 0x90, 60}), 25, "ends inside a channel message"},
        {"status where data belongs", withTrackData({0, 0x90, 60, 0x90, 64, 0, 0xFF, 0x2F, 0}), 25,
         "where a data byte of 0x90 belongs"},
        {"meta length past the track", withTrackData({0, 0xFF, 0x01, 0x10, 'a', 0, 0xFF, 0x2F, 0}), 23,
         "ends inside a meta event"},
        {"over-long meta length", withTrackData({0, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), 25,
         "more than four bytes"},
        {"SysEx past the track", withTrackData({0, 0xF0, 0x05, 1, 2}), 23, "ends inside a SysEx event"},
        {"tempo of two bytes", withTrackData({0, 0xFF, 0x51, 2, 7, 0xA1, 0, 0xFF, 0x2F, 0}), 23,
         "not 3"},
        {"system status in a track", withTrackData({0, 0xF8, 0, 0xFF, 0x2F, 0}), 23, "cannot stand"},
    };
}

TEST(MidiFileReader, RefusesEveryMalformedFileAtItsByte) {
    for (const Malformed& c : malformedCases()) {
        SCOPED_TRACE(c.name);
        MidiFile file;
        MidiError error{};
        // A malformed file that is accepted ends the whole test, as there is no error to look at.
        // A wrong offset or message is only noted, and the next case still runs.
        ASSERT_FALSE(readMidiFile(c.bytes, file, error));
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    }
}

TEST(MidiFileReader, RefusesEveryTruncationOfAGoodFile) {
    // Two declared tracks matter here: a cut exactly between the chunks leaves a complete first
    // track, and still has to be refused because the second is missing.
    Bytes good = file(1, 96, {Track().tempo(0, 400000).end(),
                              Track().event(0, {0x90, 60, 100}).event(96, {60, 0}).end(4)});
    MidiFile read;
    MidiError error{};
    // The whole file must be readable first, or the refusals below would say nothing about the
    // cuts.
    ASSERT_TRUE(readMidiFile(good, read, error)) << error.message;
    for (size_t length = 0; length < good.size(); ++length) {
        Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(length));
        ASSERT_FALSE(readMidiFile(cut, read, error)) << "cut at " << length;
        // The offset may equal the length, which is the position just past the last byte, where
        // the missing data should begin.
        EXPECT_LE(error.offset, length);
    }
}

TEST(MidiFileReader, ReadsRunningStatusAcrossMetaAndSysExAndSkipsForeignChunks) {
    Track track;
    track.event(0, {0x90, 60, 100})
        .event(10, {64, 90})                      // running status
        .event(0, {0xFF, 0x05, 2, 'l', 'a'})      // a lyric between
        .event(5, {0xF0, 2, 0x7E, 0xF7})          // SysEx: skipped, status kept
        .event(5, {60, 0})
        .event(0x4000, {0xC0, 5})                 // a two-byte delta
        .event(0, {7})                            // running status of a one-byte message
        .end(3);
    // The header declares one track although two chunks follow, so the foreign chunk must be
    // skipped without being counted as a track.
    Bytes bytes = header(1, 1, 480);
    Bytes foreign = chunk("XFIH", {1, 2, 3});
    bytes.insert(bytes.end(), foreign.begin(), foreign.end());
    Bytes c = chunk("MTrk", track.data);
    bytes.insert(bytes.end(), c.begin(), c.end());
    bytes.insert(bytes.end(), {0xDE, 0xAD});  // beyond the declared tracks: not read

    MidiFile file;
    MidiError error{};
    ASSERT_TRUE(readMidiFile(bytes, file, error)) << error.message;
    EXPECT_EQ(file.format, 1);
    EXPECT_FALSE(file.smpte);
    EXPECT_EQ(file.ticksPerQuarter, 480);
    ASSERT_EQ(file.tracks.size(), 1u);
    const auto& events = file.tracks[0].events;
    // Eight events are written but seven are kept: the end-of-track does not appear in the list
    // and shows only as endTick. The size check also keeps the loop within expected.
    ASSERT_EQ(events.size(), 7u);
    struct Expected {
        // Ticks are absolute, the sum of all deltas so far: 0, 10, 10 + 0, 10 + 5 = 15, 15 + 5 =
        // 20, then 20 + 16384 = 16404.
        uint64_t tick;
        MidiEventKind kind;
        // For a meta event data1 holds the type, here 0x05, and its text goes to the payload. The
        // SysEx event leaves both data bytes at 0.
        uint8_t status, data1, data2;
    };
    const Expected expected[] = {
        {0, MidiEventKind::channel, 0x90, 60, 100},   {10, MidiEventKind::channel, 0x90, 64, 90},
        {10, MidiEventKind::meta, 0xFF, 0x05, 0},     {15, MidiEventKind::sysex, 0xF0, 0, 0},
        {20, MidiEventKind::channel, 0x90, 60, 0},    {20 + 0x4000, MidiEventKind::channel, 0xC0, 5, 0},
        {20 + 0x4000, MidiEventKind::channel, 0xC0, 7, 0},
    };
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].tick, expected[i].tick);
        EXPECT_EQ(events[i].kind, expected[i].kind);
        EXPECT_EQ(events[i].status, expected[i].status);
        EXPECT_EQ(events[i].data1, expected[i].data1);
        EXPECT_EQ(events[i].data2, expected[i].data2);
    }
    EXPECT_EQ(events[2].payload, "la");
    // The delta of the end-of-track counts towards the track's length: 16404 + 3 = 16407, three
    // ticks after the last event.
    EXPECT_EQ(file.tracks[0].endTick, 20u + 0x4000 + 3);
}

TEST(MidiFileReader, ReadsSmpteDivisions) {
    struct Case {
        uint8_t high;
        uint8_t fps;
    };
    // The high byte is the frame rate as a negative two's complement number: 0xE8 is 232, and 232
    // - 256 = -24. The four cases are the rates the MIDI file format defines.
    for (Case c : {Case{0xE8, 24}, Case{0xE7, 25}, Case{0xE3, 29}, Case{0xE2, 30}}) {
        // The rate goes in the high byte and the ticks per frame in the low one, so 0xE8 and 40
        // make 0xE828.
        Bytes bytes = header(0, 1, uint16_t(c.high << 8 | 40));
        Bytes t = chunk("MTrk", Track().end().data);
        bytes.insert(bytes.end(), t.begin(), t.end());
        MidiFile file;
        MidiError error{};
        ASSERT_TRUE(readMidiFile(bytes, file, error)) << error.message;
        EXPECT_TRUE(file.smpte);
        EXPECT_EQ(file.framesPerSecond, c.fps);
        EXPECT_EQ(file.ticksPerFrame, 40);
    }
}

}  // namespace
