/*
 * Turns a song into the bytes of a format 1 MIDI file: a first track with tempo, time signatures
 * and markers, then one for each channel that has notes. The track builders gather finished
 * messages under absolute ticks, column by column, and trackChunk sorts them and turns the ticks
 * into the distances the file stores. Speech texts are built beforehand and handed to the one
 * track that is to open with them.
 */
#include "tools/midi/midi_export.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/synth_engine.h"
#include "tools/midi/midi_file.h"

namespace {

constexpr uint32_t kLongestDivision = 0x7FFF;
constexpr uint32_t kLongestTempo = 0xFFFFFF;  // a tempo event holds three bytes
constexpr uint8_t kMidiClocksPerClick = 24;   // one click per quarter note
constexpr uint8_t kReleaseVelocity = 64;

struct TimedMessage {
    uint32_t tick;
    int column;  // the sequencer's order within a tick
    std::vector<uint8_t> bytes;
};

// The sort is stable, so notes of one tick keep the song's order, such as a release before a new
// strike. It also keeps the subtraction below from wrapping: ticks 0, 96, 96, 480 give 0, 96, 0,
// 384.
std::vector<uint8_t> trackChunk(std::vector<TimedMessage> messages) {
    std::stable_sort(messages.begin(), messages.end(), [](const TimedMessage& a, const TimedMessage& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.column < b.column;
    });
    std::vector<uint8_t> data;
    uint32_t previous = 0;
    for (const TimedMessage& m : messages) {
        putMidiQuantity(data, m.tick - previous);
        previous = m.tick;
        data.insert(data.end(), m.bytes.begin(), m.bytes.end());
    }
    putMidiQuantity(data, 0);
    data.insert(data.end(), {0xFF, kMetaEndOfTrack, 0x00});
    std::vector<uint8_t> chunk = {'M', 'T', 'r', 'k'};
    putMidiBig(chunk, uint32_t(data.size()), 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

// Rounds down to a power of two: 8 gives 3, 6 gives 2, 0 and 1 give 0, and 128 or more gives 7.
uint8_t log2Denominator(uint8_t denominator) {
    uint8_t power = 0;
    while (power < 7 && (1u << (power + 1)) <= denominator) ++power;
    return power;
}

// The speech texts as text meta events at tick 0, before everything else.
std::vector<TimedMessage> speechTexts(const SongDescription& song) {
    std::vector<TimedMessage> messages;
    for (size_t slot = 0; slot < song.texts.size(); ++slot) {
        const std::string data = kSpeechTextPrefix + std::to_string(slot) + ": " + song.texts[slot];
        std::vector<uint8_t> bytes = {0xFF, kMetaText};
        putMidiQuantity(bytes, uint32_t(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        messages.push_back({0, -1, std::move(bytes)});
    }
    return messages;
}

std::vector<uint8_t> tempoTrack(const SongDescription& song, std::vector<TimedMessage> messages) {
    for (const TempoEvent& e : song.globalEvents) {
        // Without the cap the bits above the third byte would be lost and a long tempo would come
        // out short; 500000 is written as 07 A1 20.
        uint32_t tempo = std::min(e.tempo, kLongestTempo);
        messages.push_back({e.tick, 0, {0xFF, kMetaTempo, 3, uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)}});
        messages.push_back({e.tick, 1,
                            {0xFF, kMetaTimeSignature, 4, e.numerator, log2Denominator(e.denominator),
                             kMidiClocksPerClick, e.third}});
    }
    for (const SongMarker& m : song.markers) {
        std::vector<uint8_t> bytes = {0xFF, kMetaMarker};
        putMidiQuantity(bytes, uint32_t(m.name.size()));
        bytes.insert(bytes.end(), m.name.begin(), m.name.end());
        messages.push_back({m.tick, 2, std::move(bytes)});
    }
    return trackChunk(std::move(messages));
}

std::vector<uint8_t> channelTrack(const ChannelEvents& channel, int c, std::vector<TimedMessage> messages) {
    // A data byte with its top bit set would be read as a status byte, so values are cut to seven
    // bits.
    auto data = [](uint8_t value) { return uint8_t(value & 0x7F); };
    for (const ValueEvent& e : channel.programs)
        messages.push_back({e.tick, 0, {uint8_t(0xC0 + c), data(e.value)}});
    for (int k = 0; k < 7; ++k)
        for (const ValueEvent& e : channel.controllers[k])
            messages.push_back({e.tick, 1 + k, {uint8_t(0xB0 + c), uint8_t(k + 1), data(e.value)}});
    for (const BendEvent& e : channel.bends)
        messages.push_back({e.tick, 8, {uint8_t(0xE0 + c), data(e.first), data(e.second)}});
    for (const NoteEvent& e : channel.notes) {
        // Tested after the same cut to seven bits, so a velocity that becomes 0 is written as a
        // note-off.
        if ((e.velocity & 0x7F) == 0)
            messages.push_back({e.tick, 9, {uint8_t(0x80 + c), data(e.note), kReleaseVelocity}});
        else
            messages.push_back({e.tick, 9, {uint8_t(0x90 + c), data(e.note), data(e.velocity)}});
    }
    return trackChunk(std::move(messages));
}

}  // namespace

std::vector<uint8_t> writeMidiFile(const SongDescription& song) {
    if (song.ticksPerQuarter == 0 || song.ticksPerQuarter > kLongestDivision)
        throw std::invalid_argument("ticksPerQuarter " + std::to_string(song.ticksPerQuarter) +
                                    " does not fit a MIDI file's division (1 to 32767)");
    // The texts belong on the speech channel's track; without notes that track is not written, so
    // the tempo track carries them instead.
    const bool speaks = !song.channels[kSpeechChannel].notes.empty();
    std::vector<std::vector<uint8_t>> tracks = {tempoTrack(song, speaks ? std::vector<TimedMessage>() : speechTexts(song))};
    for (int c = 0; c < 16; ++c) {
        // This leaves out the channel's programs, controllers and bends as well.
        if (song.channels[c].notes.empty()) continue;
        tracks.push_back(channelTrack(song.channels[c], c,
                                      c == kSpeechChannel ? speechTexts(song) : std::vector<TimedMessage>()));
    }

    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    // The count includes the tempo track, so it runs from 1 to 17.
    putMidiBig(out, uint32_t(tracks.size()), 2);
    putMidiBig(out, song.ticksPerQuarter, 2);
    for (const auto& track : tracks) out.insert(out.end(), track.begin(), track.end());
    return out;
}
