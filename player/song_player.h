#pragma once
// The song player: the parsed song, the event sequencer and the render pacing
// that splits the audio output's requests at event points. The programs play
// one static instance (instance()); the C library (lib/) sets up records of
// its own, each with its own engine. The control operations run on the main
// thread, renderAudio on the audio feeder thread.

#include <atomic>
#include <cstdint>

#include "dsp/patch_layout.h"
#include "player/midi_stream.h"
#include "player/song_image.h"

struct SynthEngine;

// Position of one event column: event index, tick and running value bytes.
struct ColumnCursor {
    const uint8_t* readPosition;  // byte 0 of the current event in the first plane
    uint32_t index;               // 0..n; n means exhausted
    uint32_t tick;
    uint8_t value1;               // note / program / first data byte / controller value
    uint8_t value2;               // velocity / second data byte
};

struct ChannelCursors {
    ColumnCursor note;
    ColumnCursor program;
    ColumnCursor bend;
    ColumnCursor controllers[7];
};

struct SongPlayer {
    ParsedSong song;
    int parseResult;

    // Sequencer.
    uint32_t currentTick;
    uint32_t nextTick;         // 0xFFFFFFFF when nothing is pending
    uint32_t globalIndex;
    uint32_t nextGlobalTick;
    uint32_t tempoFactor;      // microseconds per quarter note * 441
    ChannelCursors cursors[16];
    uint8_t midiBuffer[kMidiStreamBytes];
    uint32_t streamsSplit;     // event points whose messages did not fit one stream

    // Pacing and control. The flags are written by the main thread and read
    // by the feeder thread without a lock.
    std::atomic<uint32_t> playing;
    std::atomic<uint32_t> muted;
    uint32_t framesToEvent;    // 0xFFFFFFFF once the song is over
    uint32_t subFrameAccumulator;

    // A global block shorter than the engine reads, padded with zeros.
    uint8_t paddedGlobalBlock[kGlobalParamCount];

    SynthEngine* engine;

    static SongPlayer& instance();

    void open(const SongImage& image, void* window);
    void play();
    void stop();
    void close();

    void resetSequencer();
    void stepSequencer();
    // At an event point: sends its events and takes the interval to the next
    // one (framesToEvent), or marks the song over when none follows.
    void reachEventPoint();
    uint32_t intervalToNextEvent();
    uint32_t readTempo(uint32_t index) const;
};

// The render callback of the audio output: `context` is the SongPlayer to
// render, or null for the static instance.
int renderAudio(void* context, float* buffer, int frames);
