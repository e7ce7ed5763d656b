#pragma once
// The synthesiser engine: one record that owns every piece of synthesis state
// in fixed arrays (32 voices, 16 channel strips, the master reverb, the
// global stereo delay, the master low cut / high cut and compressor, the
// delay-line memories and the work buffers of one block). Nothing is
// allocated while it runs; the record is several megabytes, so it lives in
// static storage or on the heap, never on the stack.
//
// MIDI events (processMidi) change the state at once; render produces any
// number of stereo frames and does all control-rate work at block starts,
// every blockSize frames (128 at 44100 Hz), so an event is heard from the
// next block start. Channel 15 also drives the speech synthesiser.
//
// Each block runs in the order of the block scheduler (engine/span_render.h),
// whose chains also let worker threads render a span of blocks at once, up
// to the next event not given ahead (queueEventsAt), with the same output.

#include <cstdint>

#include "dsp/dsp_math.h"
#include "effects/compressor.h"
#include "effects/master_filters.h"
#include "effects/mod_delay.h"
#include "effects/reverb.h"
#include "engine/channel_strip.h"
#include "engine/worker_pool.h"
#include "speech/speech_synth.h"
#include "voice/voice.h"
#include "voice/voice_lanes.h"

constexpr int kVoiceCount = 32;
constexpr int kChannelCount = 16;
constexpr int kSpeechChannel = 15;
constexpr int kGlobalDelayLength = 32768;
constexpr int32_t kFreeVoice = -1;
constexpr int kMaxRenderThreads = 16;
// With worker threads the engine renders ahead, up to the next event it has
// not been given (queueEventsAt), at most this many frames (whole blocks)
// and blocks at a time; the channels' buffers of such a span are a ring of
// kStripRingFrames, which the voices of later blocks fill while the strips
// and the master bus of earlier ones read it.
constexpr int kSpanFrames = 16384;
constexpr int kMaxSpanBlocks = 128;
constexpr int kStripRingFrames = 4096;
// setFramesToEvent: no event is to come at all.
constexpr uint32_t kNoEventAhead = 0xFFFFFFFFu;

struct ChannelControls {
    uint8_t program;         // 0..127
    uint8_t controller[7];   // values of controllers 1..7
};

// What a voice's last parameter pass read beside its modulation sources:
// the Patch record and its voice bytes (in bytes[0..48) bytes 0..47, in
// bytes[48..64) bytes 43..58). A pass that reads the same leaves every
// parameter that no modulation entry sets as it was.
//
// This and the voices' other records each start a 64-byte line of their
// own: voices of different threads then never write to one line (see
// VoiceRecords).
struct alignas(64) VoicePass {
    const uint8_t* patch;
    uint8_t bytes[64];
};

// The song's 22 global values (bytes converted to floats): 0..3 reverb,
// 4..10 global delay, 11 master low cut, 12 master high cut, 13..21 master
// compressor.
struct GlobalParams {
    float value[kGlobalParamCount];
};

// What voice allocation did since init, for the tools' reports: nothing
// here feeds back into the sound. A steal is a note-on that takes a voice
// still assigned to a channel, either at the channel's own polyphony limit
// or because all 32 voices are in use. A stolen voice whose key is still
// held is cut audibly; one in its release much less so (its envelopes attack
// again from their current levels).
struct AllocationStats {
    int32_t peakVoices;  // most voices assigned at once, counted at note-ons
    uint32_t stolenHeldAtLimit;
    uint32_t stolenHeldPoolFull;
    uint32_t stolenReleasedAtLimit;
    uint32_t stolenReleasedPoolFull;
};

// MIDI streams given ahead of their time (queueEventsAt), oldest first:
// each stream's bytes (its 0xFD included) in a ring of bytes, and the block
// it reaches the engine before, counted from init. Filled and emptied by
// the thread that calls the engine alone.
constexpr int kQueuedStreams = 512;
constexpr uint32_t kQueueBytes = 1u << 16;
struct QueuedStream {
    uint64_t block;
    uint32_t start;   // in EventQueue::bytes
    uint32_t length;  // bytes
};
struct EventQueue {
    QueuedStream streams[kQueuedStreams];
    uint32_t first;  // the oldest stream
    uint32_t count;
    uint32_t end;    // where the next stream's bytes go
    uint8_t bytes[kQueueBytes];
};

// The work buffers of rendering ahead on worker threads: each sounding
// channel's buffer of a block (block k of the span at 2 * blockSize * (k
// mod the ring's blocks)), the compressor groups' scratch of each worker
// thread and the streams given ahead. They belong to the worker pool
// (WorkerPool::scratch), so an engine without workers carries none of
// them.
struct SpanBuffers {
    float strips[kChannelCount][2 * kStripRingFrames];
    CompressorGroupScratch compressors[kMaxRenderThreads];  // index 0 unused: the engine's own
    EventQueue events;
    // The voice chain each channel's voices went to last (its first piece's
    // where they were cut), kept from segment to segment and span to span
    // while the chains stay balanced, so that a voice's state stays in one
    // thread's cache; kMaxRenderThreads: none yet.
    int8_t channelChain[kChannelCount];
    // Each channel's estimated work of one of its voices in a block, in
    // units of a typical voice's, and the nanoseconds of a unit, learnt from
    // the voice chains' timings (0: none yet). They steer how the voices are
    // shared out among the threads, never what the voices render.
    float channelCost[kChannelCount];
    float unitNs;
};

// The voices' records, each on 64-byte lines of its own: with worker
// threads the voices are shared out among threads in no fixed order of
// their numbers, and two threads writing the ends of two voices on one line
// every block would pass the line back and forth between their caches.
struct alignas(64) VoiceLine {
    Voice voice;
};
struct VoiceRecords {
    VoiceLine line[kVoiceCount];
    Voice& operator[](int v) { return line[v].voice; }
    const Voice& operator[](int v) const { return line[v].voice; }
};
// A voice's parameters: kVoiceParamCount floats, the row filled out to
// whole 64-byte lines.
constexpr int kVoiceParamRow = (kVoiceParamCount + 15) / 16 * 16;

// The engine's face is its operations and queries: the player, the tools and
// the benchmarks call these and nothing else. The state below them is the
// engine's own; only the engine's units in this folder (MIDI dispatch,
// modulation, the block render) change it, and tests read it to check them.
struct SynthEngine {
    // Any sample rate is safe: one outside kMinSampleRate..kMaxSampleRate is
    // held to the nearer end, so that every block fits the work buffers.
    void init(const uint8_t* patchBank, int32_t sampleRate);
    void processMidi(const uint8_t* stream);  // the stream ends with 0xFD
    // outRight null: count interleaved pairs into out (add not consulted);
    // otherwise count left samples into out and count right samples into
    // outRight, added to their contents when add is non-zero.
    void render(float* out, int32_t count, float* outRight, int32_t add);
    void setGlobalParams(const uint8_t* block);  // reads exactly 22 bytes
    // The speech texts: kSpeechSlots slot pointers, which must outlive the
    // engine's use; a null slot reads as an empty text.
    void setTexts(const char* const* slots);
    void voiceUsage(int32_t* out) const;         // 16 per-channel counts, then the total
    void programs(int32_t* out) const;           // 16 program numbers
    AllocationStats allocationStats() const;     // since init or the last clear
    void clearAllocationStats();
    int32_t blockSize() const;

    // The reset message: init with the stored bank and rate, rate constants
    // computed in single precision.
    void reset();
    // Renders with the pool's threads from the next block on (null: none).
    // Streams still given ahead are dropped.
    void setWorkers(WorkerPool* pool);
    // A promise that nothing reaches the engine (processMidi,
    // setGlobalParams, setTexts, init) before `frames` more frames have been
    // rendered; kNoEventAhead: nothing ever. Each of those calls ends the
    // promise; a render call makes the same promise for its own frames.
    // With workers the engine renders that far ahead (up to kSpanFrames
    // beyond the frames asked for), so the queries may then tell the state
    // of frames not yet delivered; the frames themselves are those of the
    // engine without workers. Breaking the promise breaks that sameness.
    // Streams given ahead (queueEventsAt) do not end it: the engine renders
    // across them.
    void setFramesToEvent(uint32_t frames);
    // With workers: the processMidi calls from now on give their streams
    // ahead of time, to reach the engine `frames` frames after those
    // delivered so far (not before the streams given already), so that the
    // workers render on across them; kNoEventAhead: they reach it at once
    // again. Returns false without workers (nothing changes). A stream the
    // queue has no room for, or one with a system message (0xF0..0xFF other
    // than the 0xFD that ends it), is refused and not applied: see
    // takeRefusal. The frames are those of the streams given at those times.
    bool queueEventsAt(uint32_t frames);
    // Whether a stream has been refused since the last call; clears it.
    bool takeRefusal();

    // ---------------------------------------------------------- own state

    SpeechSynth speech;

    // Control state, read by every thread, on lines apart from the speech's
    // state (which the speech's thread writes every sample).
    alignas(64) const uint8_t* patchBank;  // not copied; must outlive the engine's use
    int32_t sampleRate;        // as init holds it, within kMinSampleRate..kMaxSampleRate
    RateConstants rates;       // 44100 Hz values until the first init
    uint32_t runningStatus;    // last status byte; 0 means none seen
    uint32_t noteCounter;      // one value taken per voice allocation
    int32_t voiceChannel[kVoiceCount];  // kFreeVoice or the owning channel 0..15
    uint32_t voiceStamp[kVoiceCount];   // noteCounter at the last allocation
    ChannelControls controls[kChannelCount];
    int32_t blockRemaining;    // frames of the current block not yet delivered
    const float* blockOutput;  // the current block's frames: masterMix or in spanOutput
    uint32_t framesToEvent;    // frames promised free of events (setFramesToEvent)
    int32_t spanBlocks;        // blocks rendered ahead into spanOutput
    int32_t spanNext;          // the next of them to start
    uint64_t framesDelivered;  // by render since init
    uint64_t blocksRendered;   // since init, those rendered ahead included
    uint32_t queueAhead;       // queueEventsAt's frames, or kNoEventAhead
    bool refused;              // a stream refused by the queue
    AllocationStats allocation;

    alignas(64) float voiceParams[kVoiceCount][kVoiceParamRow];
    VoicePass voicePasses[kVoiceCount];
    VoiceRecords voices;
    float channelParams[kChannelCount][kChannelParamCount];  // parameter 59 + i
    Channel channels[kChannelCount];

    GlobalParams globals;
    Reverb reverb;
    ModDelay globalDelay;
    Compressor masterCompressor;
    MasterFilters masterFilters;

    float channelDelayLines[kChannelCount][2][kChannelDelayLength];
    float globalDelayLines[2][kGlobalDelayLength];

    // The block buffers start on 64-byte lines (every row's length is a
    // multiple of 16 floats), so that a vector of sixteen lanes never
    // straddles two lines.
    static_assert(kMaxBlockFrames % 16 == 0);
    alignas(64) float reverbSend[kMaxBlockFrames];
    alignas(64) float delaySend[kMaxBlockFrames];
    alignas(64) float masterMix[2 * kMaxBlockFrames];
    alignas(64) float envelopeBuffer[2 * kMaxBlockFrames];  // the master compressor's scratch
    // Each sounding voice's signal of the block, before its pan, and each
    // sounding channel's own buffer, so that voice groups and strips can
    // render side by side.
    alignas(64) float voiceSignals[kVoiceCount][kMaxBlockFrames];
    alignas(64) float channelBuffers[kChannelCount][2 * kMaxBlockFrames];
    // The master output of the blocks rendered ahead, interleaved.
    float spanOutput[2 * kSpanFrames];
    // Scratch of each render thread (index 0: the calling thread).
    VoiceLaneScratch laneScratch[kMaxRenderThreads];
    float filterBuffers[kMaxRenderThreads][kMaxBlockFrames];
    CompressorGroupScratch compressorScratch;  // the calling thread's compressor groups

    // Worker threads for offline rendering, or none (the player's case).
    // The pool's threads count the calling thread and must not exceed
    // kMaxRenderThreads. The output is the same bits with or without it.
    WorkerPool* workers = nullptr;
    // The pool's routines and the threaded render (renderBlocksShared),
    // called through these pointers so that a program whose engine never
    // takes workers (the player) links no thread code at all.
    WorkerPool::Routines workerRoutines{};
    void (*renderAhead)(SynthEngine& engine, int blocks, float* out) = nullptr;
    // The queue of streams given ahead (queueEventsAt) is the workers' too:
    // its routines are reached the same way, set with the pool.
    bool (*queueAheadStream)(SynthEngine& engine, const uint8_t* stream) = nullptr;
    void (*dispatchAhead)(SynthEngine& engine, uint64_t block) = nullptr;
    SpanBuffers* spanBuffers = nullptr;  // the pool's, while one is attached

private:
    void initialise(const uint8_t* bank, int32_t rate, bool singlePrecision);
    void nextBlock();
    void startBlock();
    bool queueStream(const uint8_t* stream);
};
