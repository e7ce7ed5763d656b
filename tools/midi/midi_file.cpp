/*
 * Turns the bytes of a MIDI file into a MidiFile of tracks with absolute ticks, and holds the
 * number encoders that writers use. readMidiFile takes the header through readHeader, then walks
 * the chunks and hands the data of an MTrk chunk to readEvents through a Cursor confined to that
 * chunk. Positions count from the start of the file in both kinds of cursor, so an offset in an
 * error needs no conversion. Errors travel as a Failure from any depth up to readMidiFile, which
 * alone turns them into a MidiError and a false result.
 */
#include "tools/midi/midi_file.h"

#include <cstring>

namespace {

constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kHeaderDataBytes = 6;
constexpr int kLongestQuantity = 4;  // bytes of a variable-length quantity
// Keeps ticks within 32 bits, since the importer narrows them to uint32_t.
constexpr uint64_t kLastTick = 0xFFFFFFFFu;

// Thrown by fail and caught in readMidiFile; the type is local to this file, so it must not escape
// from there.
struct Failure {
    size_t offset;
    std::string message;
};

// Being noreturn lets quantity end in a call to it without a return value.
[[noreturn]] void fail(size_t offset, std::string message) {
    throw Failure{offset, std::move(message)};
}

std::string hexByte(uint8_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[value >> 4] + kDigits[value & 15];
}

// Checks no bounds: the caller must have made sure that count bytes are there, and count may be at
// most 4.
uint32_t bigEndian(const uint8_t* p, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | p[i];
    return value;
}

// Reads within [position, end) of the file; every read names its offset when
// it runs out.
struct Cursor {
    const uint8_t* bytes;
    size_t position;
    size_t end;
    const char* where;  // "the file" or "the track", for messages

    // Relies on position never passing end; the unsigned difference would wrap to a huge count
    // otherwise.
    size_t left() const { return end - position; }

    // Compares with what is left instead of adding count to position, so a huge claimed length
    // cannot overflow the sum. The offset at is often the start of the whole item, not the current
    // position.
    void need(size_t count, size_t at, const char* what) const {
        if (count > left())
            fail(at, std::string(where) + " ends inside " + what + " (" + std::to_string(count) +
                         " bytes needed, " + std::to_string(left()) + " left)");
    }

    uint8_t byte(const char* what) {
        need(1, position, what);
        return bytes[position++];
    }

    // Each byte adds seven low bits and a clear high bit ends the number: 0x81 0x48 gives 1, then
    // 1 * 128 + 72 = 200. Four bytes hold at most 28 bits, so value cannot overflow.
    uint32_t quantity(const char* what) {
        size_t start = position;
        uint32_t value = 0;
        for (int i = 0; i < kLongestQuantity; ++i) {
            if (position >= end)
                fail(start, std::string(where) + " ends inside " + what);
            uint8_t b = bytes[position++];
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) return value;
        }
        fail(start, std::string(what) + " runs over more than four bytes");
    }
};

// Expects a cursor at position 0, because the tag and length are read from the start of bytes.
// Leaves it at the first chunk after the header.
void readHeader(Cursor& file, MidiFile& out, uint16_t& trackCount) {
    if (file.left() < 4 || std::memcmp(file.bytes, "MThd", 4) != 0)
        fail(0, "no MIDI header: the file does not begin with \"MThd\"");
    file.need(kChunkHeaderBytes, 0, "the header chunk");
    uint32_t length = bigEndian(file.bytes + 4, 4);
    file.position = kChunkHeaderBytes;
    if (length < kHeaderDataBytes)
        fail(4, "the header chunk holds " + std::to_string(length) + " bytes, fewer than 6");
    if (length > file.left())
        fail(4, "the header chunk claims " + std::to_string(length) + " bytes, but only " +
                    std::to_string(file.left()) + " follow");
    const uint8_t* p = file.bytes + file.position;
    out.format = uint16_t(bigEndian(p, 2));
    trackCount = uint16_t(bigEndian(p + 2, 2));
    uint8_t high = p[4], low = p[5];
    if (out.format == 2)
        fail(8, "format 2 (independent sequences) is not supported; only formats 0 and 1");
    if (out.format > 2) fail(8, "unknown format " + std::to_string(out.format));
    if (trackCount == 0) fail(10, "the header declares no track");
    if (out.format == 0 && trackCount != 1)
        fail(10, "format 0 holds one track, but the header declares " + std::to_string(trackCount));
    out.smpte = (high & 0x80) != 0;
    if (out.smpte) {
        // The high byte is the negative frame rate in two's complement: 0xE7 is -25 as int8_t,
        // which gives 25.
        int fps = -int(int8_t(high));
        if (fps != 24 && fps != 25 && fps != 29 && fps != 30)
            fail(12, "SMPTE division of " + std::to_string(fps) +
                         " frames per second; only 24, 25, 29 (drop frame) and 30 exist");
        if (low == 0) fail(13, "SMPTE division of 0 ticks per frame");
        out.framesPerSecond = uint8_t(fps);
        out.ticksPerFrame = low;
        out.ticksPerQuarter = 0;
    } else {
        // The high bit is clear here, so the value stays within 15 bits: 0x01 0xE0 gives 480.
        out.ticksPerQuarter = uint16_t(high << 8 | low);
        if (out.ticksPerQuarter == 0) fail(12, "a division of 0 ticks per quarter note");
        out.framesPerSecond = 0;
        out.ticksPerFrame = 0;
    }
    // Moves by the declared length, not by 6, so extra bytes of a longer header are skipped.
    file.position += length;
}

void readEvents(Cursor& track, MidiTrack& out) {
    uint64_t tick = 0;
    // 0 means no status yet; real channel statuses start at 0x80.
    uint8_t runningStatus = 0;
    while (true) {
        if (track.left() == 0)
            fail(track.position, "the track ends without an end-of-track event");
        size_t eventStart = track.position;
        tick += track.quantity("a tick delta");
        // Checked after every delta: a delta adds fewer than 2^28 ticks, so the 64-bit sum cannot
        // wrap before this catches it.
        if (tick > kLastTick)
            fail(eventStart, "the track runs beyond tick " + std::to_string(kLastTick));
        size_t statusAt = track.position;
        uint8_t first = track.byte("an event");
        MidiEvent event{tick, uint32_t(eventStart), MidiEventKind::channel, 0, 0, 0, {}};
        if (first == 0xFF) {
            event.kind = MidiEventKind::meta;
            event.status = first;
            event.data1 = track.byte("a meta event");
            uint32_t length = track.quantity("a meta event's length");
            track.need(length, statusAt, "a meta event");
            event.payload.assign(reinterpret_cast<const char*>(track.bytes + track.position), length);
            track.position += length;
            // Returns before the push below, so the end of track leaves only its tick behind.
            if (event.data1 == kMetaEndOfTrack) {
                out.endTick = tick;
                return;  // bytes after the end of track are not part of it
            }
            // The importer reads three tempo bytes and up to the fourth time signature byte
            // without looking at the payload's size, so these two length checks must stay.
            if (event.data1 == kMetaTempo && length != 3)
                fail(statusAt, "a tempo event holds " + std::to_string(length) + " bytes, not 3");
            if (event.data1 == kMetaTimeSignature && length != 4)
                fail(statusAt, "a time signature holds " + std::to_string(length) + " bytes, not 4");
        } else if (first == 0xF0 || first == 0xF7) {
            event.kind = MidiEventKind::sysex;
            event.status = first;
            uint32_t length = track.quantity("a SysEx length");
            track.need(length, statusAt, "a SysEx event");
            track.position += length;
        } else if (first >= 0xF0) {
            fail(statusAt, "status " + hexByte(first) + " cannot stand in a track");
        } else {
            uint8_t status = first;
            // Running status: after 0x90 0x3C 0x64, an event 0x00 0x3E 0x64 is a delta of 0 and a
            // second 0x90 message. Its 0x3E was already read as the status, so the position steps
            // back and the loop below reads it again as data1.
            if (first < 0x80) {
                if (runningStatus == 0)
                    fail(statusAt, "data byte " + hexByte(first) + " with no status before it");
                status = runningStatus;
                --track.position;  // the byte is the message's first data byte
            }
            runningStatus = status;
            event.status = status;
            int count = channelMessageDataBytes(status);
            for (int i = 0; i < count; ++i) {
                size_t at = track.position;
                uint8_t data = track.byte("a channel message");
                // A set high bit marks a status byte, so the message before it was cut short.
                if (data >= 0x80)
                    fail(at, "status " + hexByte(data) + " where a data byte of " +
                                 hexByte(status) + " belongs");
                (i == 0 ? event.data1 : event.data2) = data;
            }
        }
        out.events.push_back(std::move(event));
    }
}

}  // namespace

bool looksLikeMidiFile(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0;
}

// Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
// messages two.
int channelMessageDataBytes(uint8_t status) {
    uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

bool readMidiFile(std::span<const uint8_t> bytes, MidiFile& file, MidiError& error) {
    // Filled apart from the caller's file, which stays untouched when reading fails.
    MidiFile out{};
    try {
        Cursor cursor{bytes.data(), 0, bytes.size(), "the file"};
        uint16_t trackCount = 0;
        readHeader(cursor, out, trackCount);
        // Counts tracks read, not chunks, so skipped chunks do not use up the declared number.
        // Whatever follows the last declared track is not looked at.
        while (out.tracks.size() < trackCount) {
            if (cursor.left() == 0)
                fail(cursor.position, "the file ends after " + std::to_string(out.tracks.size()) +
                                          " of " + std::to_string(trackCount) + " tracks");
            size_t chunkStart = cursor.position;
            cursor.need(kChunkHeaderBytes, chunkStart, "a chunk header");
            const uint8_t* header = bytes.data() + chunkStart;
            uint32_t length = bigEndian(header + 4, 4);
            cursor.position += kChunkHeaderBytes;
            if (length > cursor.left())
                fail(chunkStart + 4, "the chunk claims " + std::to_string(length) +
                                         " bytes, but only " + std::to_string(cursor.left()) +
                                         " follow");
            size_t dataStart = cursor.position;
            // Moves past the chunk before its events are read, so the next chunk is found by the
            // declared length even if the end-of-track event comes earlier.
            cursor.position += length;
            if (std::memcmp(header, "MTrk", 4) != 0) continue;  // a chunk type of its own
            MidiTrack track{uint32_t(chunkStart), 0, {}};
            Cursor inside{bytes.data(), dataStart, dataStart + length, "the track"};
            readEvents(inside, track);
            out.tracks.push_back(std::move(track));
        }
    } catch (const Failure& failure) {
        error = {failure.offset, failure.message};
        return false;
    }
    file = std::move(out);
    return true;
}

void putMidiBig(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

// Collects seven-bit groups lowest first, then writes them in reverse: 200 gives 0x48 and 0x01,
// written as 0x81 0x48. Five groups cover 32 bits, but quantity reads back only four bytes, so
// values for a file must stay below 2^28.
void putMidiQuantity(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    // Runs at least once, so 0 is written as a single zero byte.
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(uint8_t(groups[--n] | 0x80));
    out.push_back(groups[0]);
}
