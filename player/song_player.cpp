#include "player/song_player.h"

#include <algorithm>
#include <cstring>

#include "audio/audio_stream.h"
#include "dsp/little_endian.h"
#include "dsp/patch_layout.h"
#include "engine/synth_engine.h"

namespace {

constexpr uint32_t kNothingPending = 0xFFFFFFFFu;
constexpr uint32_t kDefaultTempoFactor = 220500000u;  // 500000 us per quarter x 441
constexpr int32_t kSampleRate = 44100;
constexpr uint32_t kGlobalBlockBytes = kGlobalParamCount;

// What the player falls back on when the image does not parse: one Patch
// with every parameter 0 (channel gain 0) and a zero global block, so the
// engine runs safely and stays silent.
constexpr uint8_t kSilentBank[4 + kPatchModEntries] = {4, 0, 0, 0};
constexpr uint8_t kZeroGlobalBlock[kGlobalBlockBytes] = {};

SynthEngine engineInstance;

uint32_t delta24(const uint8_t* readPosition, uint32_t n) {
    return uint32_t(readPosition[0]) | uint32_t(readPosition[n]) << 8 |
           uint32_t(readPosition[2 * n]) << 16;
}

void startColumn(ColumnCursor& cursor, const uint8_t* column, uint32_t count, uint32_t& nextTick) {
    cursor.readPosition = column;
    cursor.index = 0;
    cursor.value1 = 0;
    cursor.value2 = 0;
    cursor.tick = 0;
    if (count != 0) {
        cursor.tick = delta24(column, count);
        nextTick = std::min(nextTick, cursor.tick);
    }
}

// Appends the messages of one event point, leaving out a status byte equal
// to the previous one. Data bytes go out as their low 7 bits: a running value
// above 127 would otherwise reach the engine as a status byte of some other
// message (a program change to a Patch the song never selects, a reset). A
// message that would not leave room for the terminator is refused; its event
// then stays pending at this tick and goes out in the next stream, after
// zero frames.
struct StreamBuilder {
    uint8_t* bytes;
    uint32_t length = 0;
    uint8_t status = 0;

    // The message's bytes (its status only when it differs from the running
    // one) and the terminator after them.
    bool fits(uint8_t messageStatus, uint32_t dataBytes) const {
        const uint32_t statusBytes = messageStatus != status ? 1 : 0;
        return length + statusBytes + dataBytes + 1 <= uint32_t(kMidiStreamBytes);
    }

    bool append(uint8_t messageStatus, uint8_t data1) {
        if (!fits(messageStatus, 1)) return false;
        putStatus(messageStatus);
        bytes[length++] = data1 & 0x7F;
        return true;
    }

    bool append(uint8_t messageStatus, uint8_t data1, uint8_t data2) {
        if (!fits(messageStatus, 2)) return false;
        putStatus(messageStatus);
        bytes[length++] = data1 & 0x7F;
        bytes[length++] = data2 & 0x7F;
        return true;
    }

    void putStatus(uint8_t messageStatus) {
        if (messageStatus != status) bytes[length++] = messageStatus;
        status = messageStatus;
    }
};

void advance(ColumnCursor& cursor, uint32_t count, uint32_t currentTick) {
    cursor.index += 1;
    cursor.readPosition += 1;
    if (cursor.index < count) cursor.tick = currentTick + delta24(cursor.readPosition, count);
}

bool due(const ColumnCursor& cursor, uint32_t count, uint32_t currentTick) {
    return cursor.index < count && cursor.tick == currentTick;
}

void notePending(const ColumnCursor& cursor, uint32_t count, uint32_t& nextTick) {
    if (cursor.index < count) nextTick = std::min(nextTick, cursor.tick);
}

// A program, controller or bend column sends at most one event per step.
// `number` is the controller number, 0 for the other columns; `values` is
// the number of running value bytes. Returns false when the message did not
// fit the stream and stays pending.
bool emitOne(ColumnCursor& cursor, uint32_t n, uint32_t currentTick, uint8_t status,
             uint8_t number, int values, StreamBuilder& stream, uint32_t& pending) {
    bool sent = true;
    if (due(cursor, n, currentTick)) {
        uint8_t first = uint8_t(cursor.value1 + cursor.readPosition[3 * n]);
        uint8_t second = values == 2 ? uint8_t(cursor.value2 + cursor.readPosition[4 * n]) : 0;
        if (number != 0)
            sent = stream.append(status, number, first);
        else if (values == 2)
            sent = stream.append(status, first, second);
        else
            sent = stream.append(status, first);
        if (sent) {
            cursor.value1 = first;
            cursor.value2 = second;
            advance(cursor, n, currentTick);
        }
    }
    notePending(cursor, n, pending);
    return sent;
}

}  // namespace

SongPlayer& SongPlayer::instance() {
    // Set up once: both the main thread and the feeder thread ask for it.
    static SongPlayer* const player = [] {
        static SongPlayer p{};
        p.engine = &engineInstance;
        return &p;
    }();
    return *player;
}

void SongPlayer::open(const SongImage& image, void* window) {
    // A stream still playing an earlier open renders from the engine and the
    // parsed song that are about to be reset: end it first.
    AudioStream::close();
    // Each open reads its image afresh: text slots the image does not fill
    // must not keep pointers into an image opened before.
    song = ParsedSong{};
    parseResult = parseSong(image, song);
    if (parseResult == 0) {
        // A song that does not parse is never walked: play an empty song.
        std::memset(song.channels, 0, sizeof song.channels);
        song.globalEventCount = 0;
        song.ticksPerQuarter = 1;
        song.tickDivisor = 10000;
        song.patchData = kSilentBank;
        song.patchDataSize = sizeof kSilentBank;
        song.globalBlock = kZeroGlobalBlock;
        song.globalBlockSize = kGlobalBlockBytes;
        for (const char*& slot : song.textSlots) slot = defaultText;
    }
    resetSequencer();
    framesToEvent = 0;
    playing = 0;
    muted = 1;
    AudioStream::open(renderAudio, nullptr, window);
    AudioStream::setVolume(1.0f);
}

void SongPlayer::play() {
    playing = 0;
    muted = 1;
    // A render call that started before the flags changed may still be
    // using the engine; let it finish before the engine is re-initialised.
    AudioStream::waitForCallback();
    resetSequencer();
    framesToEvent = 0;
    muted = 0;
    playing = 1;
}

void SongPlayer::stop() {
    playing = 0;
    muted = 1;
}

void SongPlayer::close() {
    AudioStream::close();
}

void SongPlayer::resetSequencer() {
    nextTick = kNothingPending;
    currentTick = 0;
    globalIndex = 0;
    if (song.globalEventCount != 0) {
        nextGlobalTick = delta24(song.globalEvents, song.globalEventCount);
        nextTick = nextGlobalTick;
    }
    for (int c = 0; c < 16; ++c) {
        const ChannelColumns& columns = song.channels[c];
        if (columns.noteCount == 0) continue;
        ChannelCursors& cursor = cursors[c];
        startColumn(cursor.note, columns.notes, columns.noteCount, nextTick);
        startColumn(cursor.program, columns.programs, columns.programCount, nextTick);
        startColumn(cursor.bend, columns.bends, columns.bendCount, nextTick);
        for (int k = 0; k < 7; ++k) {
            startColumn(cursor.controllers[k], columns.controllers[k].events,
                        columns.controllers[k].count, nextTick);
        }
    }
    tempoFactor = kDefaultTempoFactor;
    subFrameAccumulator = 0;

    const uint8_t* globalBlock = song.globalBlock;
    if (song.globalBlockSize < kGlobalBlockBytes) {
        // The engine always reads every global value; missing ones count as 0.
        std::memset(paddedGlobalBlock, 0, sizeof paddedGlobalBlock);
        std::memcpy(paddedGlobalBlock, song.globalBlock, song.globalBlockSize);
        globalBlock = paddedGlobalBlock;
    }
    engine->init(song.patchData, kSampleRate);
    engine->setGlobalParams(globalBlock);
    engine->setTexts(song.textSlots);
}

void SongPlayer::stepSequencer() {
    if (!playing) return;
    currentTick = nextTick;
    nextTick = kNothingPending;
    StreamBuilder stream{midiBuffer};
    bool split = false;

    uint32_t globalCount = song.globalEventCount;
    if (globalIndex < globalCount && nextGlobalTick == currentTick) {
        // Tempo words are stored as a u32 array after the three delta planes.
        tempoFactor = readTempo(globalIndex) * 441u;
        globalIndex += 1;
        if (globalIndex < globalCount)
            nextGlobalTick = currentTick + delta24(song.globalEvents + globalIndex, globalCount);
    }
    if (globalIndex < globalCount) nextTick = nextGlobalTick;

    for (int c = 0; c < 16; ++c) {
        const ChannelColumns& columns = song.channels[c];
        if (columns.noteCount == 0) continue;
        ChannelCursors& cursor = cursors[c];

        split |= !emitOne(cursor.program, columns.programCount, currentTick,
                          uint8_t(kProgramChange + c), 0, 1, stream, nextTick);
        for (int k = 0; k < 7; ++k) {
            split |= !emitOne(cursor.controllers[k], columns.controllers[k].count, currentTick,
                              uint8_t(kController + c), uint8_t(k + 1), 1, stream, nextTick);
        }
        split |= !emitOne(cursor.bend, columns.bendCount, currentTick, uint8_t(kPitchBend + c), 0,
                          2, stream, nextTick);

        ColumnCursor& note = cursor.note;
        uint32_t n = columns.noteCount;
        while (due(note, n, currentTick)) {
            uint8_t key = uint8_t(note.value1 + note.readPosition[3 * n]);
            uint8_t velocity = uint8_t(note.value2 + note.readPosition[4 * n]);
            if (!stream.append(uint8_t(kNoteOn + c), key, velocity)) {
                split = true;
                break;
            }
            note.value1 = key;
            note.value2 = velocity;
            advance(note, n, currentTick);
        }
        notePending(note, n, nextTick);
    }

    midiBuffer[stream.length] = kStreamEnd;
    if (split) streamsSplit += 1;
    engine->processMidi(midiBuffer);

    if (nextTick == kNothingPending) playing = 0;
}

void SongPlayer::reachEventPoint() {
    stepSequencer();
    framesToEvent = playing ? intervalToNextEvent() : kNothingPending;
}

uint32_t SongPlayer::readTempo(uint32_t index) const {
    const uint8_t* p = song.globalEvents + 3 * song.globalEventCount + 4 * index;
    return readLittleEndian32(p);
}

// Frames to the next event point: (nextTick - currentTick) x tempoFactor,
// formed in 64 bits, over tickDivisor. The remainders are carried: whenever
// they add up to a whole tickDivisor, the interval gets one frame more, so
// the song keeps its tempo over any length.
uint32_t SongPlayer::intervalToNextEvent() {
    uint64_t product = uint64_t(nextTick - currentTick) * tempoFactor;
    uint64_t quotient = product / song.tickDivisor;
    uint64_t carried = uint64_t(subFrameAccumulator) + product % song.tickDivisor;
    if (carried >= song.tickDivisor) {
        carried -= song.tickDivisor;
        quotient += 1;
    }
    subFrameAccumulator = uint32_t(carried);
    // Only a malformed tempo gives an interval beyond 32 bits; hold it just
    // below the song-over marker instead of wrapping.
    return uint32_t(std::min<uint64_t>(quotient, kNothingPending - 1));
}

int renderAudio(void* context, float* buffer, int frames) {
    // The audio output passes no context: it plays the static instance.
    SongPlayer& player = context ? *static_cast<SongPlayer*>(context) : SongPlayer::instance();
    if (!player.playing) {
        if (player.muted) {
            std::fill(buffer, buffer + 2 * frames, 0.0f);
        } else {
            player.engine->render(buffer, frames, nullptr, 0);
        }
        return 0;
    }
    if (player.muted) {
        std::fill(buffer, buffer + 2 * frames, 0.0f);
        return 0;
    }
    uint32_t remaining = uint32_t(frames);
    float* position = buffer;
    while (remaining > 0) {
        uint32_t n = std::min(remaining, player.framesToEvent);
        if (n > 0) player.engine->render(position, int32_t(n), nullptr, 0);
        remaining -= n;
        player.framesToEvent -= n;
        position += 2 * n;
        if (player.framesToEvent == 0) player.reachEventPoint();
    }
    return 0;
}
