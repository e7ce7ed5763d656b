#pragma once
// Standard MIDI File reader.
//
// A file is a header chunk "MThd" (format, track count, division) followed by
// chunks of which the "MTrk" ones are tracks; other chunk types are skipped.
// A track is a list of events, each after a variable-length tick delta (at
// most four bytes of seven bits): channel messages 0x80..0xEF with running
// status, meta events 0xFF TYPE LENGTH DATA, and SysEx 0xF0/0xF7 LENGTH DATA,
// which are kept only as a mark (their content is never used). Lengths are
// variable-length quantities too.
//
// Formats 0 (one track) and 1 (parallel tracks on one time line) are read;
// format 2 (independent sequences) is refused. The division is either ticks
// per quarter note or SMPTE frames per second with ticks per frame.
//
// Every read is checked against the file's and the chunk's length. A file
// that breaks the format is refused with the byte offset of the fault and a
// message; nothing of it is returned then. Running status is kept across
// meta and SysEx events, since a data byte there can mean nothing else.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class MidiEventKind : uint8_t { channel, meta, sysex };

// Meta event types the importer reads.
constexpr uint8_t kMetaText = 0x01;
constexpr uint8_t kMetaLyric = 0x05;
constexpr uint8_t kMetaMarker = 0x06;  // the song's markers, by name
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaTimeSignature = 0x58;
// A text meta event whose data is this prefix, a slot number, ": " and a
// text carries the song's speech text of that slot, as the export writes
// them: "speech text 0: !hEH_lOW ".
constexpr const char kSpeechTextPrefix[] = "speech text ";

struct MidiEvent {
    uint64_t tick;        // absolute, in the file's ticks
    uint32_t offset;      // byte offset of the event's first byte (its delta)
    MidiEventKind kind;
    uint8_t status;       // channel messages: 0x80..0xEF; meta: 0xFF; SysEx: 0xF0 or 0xF7
    uint8_t data1;        // channel messages: first data byte; meta: the type
    uint8_t data2;        // channel messages: second data byte (0 for one-byte messages)
    std::string payload;  // meta events only: their data bytes
};

struct MidiTrack {
    uint32_t offset;  // byte offset of the chunk header
    uint64_t endTick; // tick of the end-of-track event
    std::vector<MidiEvent> events;  // without the end-of-track event
};

struct MidiFile {
    uint16_t format;
    bool smpte;                // division in SMPTE frames instead of ticks per quarter
    uint16_t ticksPerQuarter;  // when !smpte
    uint8_t framesPerSecond;   // when smpte: 24, 25, 29 (29.97, drop frame) or 30
    uint8_t ticksPerFrame;     // when smpte
    std::vector<MidiTrack> tracks;
};

struct MidiError {
    size_t offset;
    std::string message;
};

// True when the bytes begin with the header chunk's tag "MThd".
bool looksLikeMidiFile(std::span<const uint8_t> bytes);

// Reads a whole file. Returns false and fills `error` when the file is
// malformed or of an unsupported kind.
bool readMidiFile(std::span<const uint8_t> bytes, MidiFile& file, MidiError& error);

// Number of data bytes of a channel message with this status (0x80..0xEF).
int channelMessageDataBytes(uint8_t status);

// The format's encodings, for the writers: `bytes` bytes of `value`, most
// significant first, and a variable-length quantity (seven bits a byte,
// the high bit set on all but the last).
void putMidiBig(std::vector<uint8_t>& out, uint32_t value, int bytes);
void putMidiQuantity(std::vector<uint8_t>& out, uint32_t value);
