#include "engine/span_render.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "dsp/vector_width.h"
#include "engine/midi_dispatch.h"
#include "engine/patch_modulation.h"
#include "engine/synth_engine.h"

namespace {

static_assert(kVoiceCount <= 32 && kChannelCount <= 32);  // voices and channels as bits of one word

// Blocks of its chain finished, stored by the chain's owner alone (release)
// and read by the owners of the chains downstream (acquire).
struct alignas(64) ChainDone {
    std::atomic<int> blocks{0};
};

enum class SpeechPlace { strip, voiceChain, own };

// How a run of blocks is cut into chains and shared out, fixed at its
// start (the voice chains at each event inside it), and what the chains
// hand each other.
struct Plan {
    SynthEngine* engine;
    int n;       // frames per block
    int blocks;  // in the run
    float* out;
    float* stripBase[kChannelCount];        // channel c's buffer of block k at + 2 * n * (k mod ring)
    int ring;                               // blocks in a channel's buffer
    // The controls each block's strips are set up from.
    const ChannelControls* blockControls[kMaxSpanBlocks];
    // Where the speech steps and renders: with channel 15's strip, with the
    // voice chain that holds channel 15 (stepped before the blocks where
    // none does), or on a thread of its own after that chain.
    SpeechPlace speech;
    int soundingRows;                       // rows of `sounding` in use
    uint32_t channelVoices[kChannelCount];  // bit v: voice v sounds on the channel at the run's start
    int voiceChains;
    uint32_t voiceChainVoices[kChannelCount];    // bit v: voice v is the chain's
    uint32_t voiceChainChannels[kChannelCount];  // bit c: some of channel c's voices are the chain's
    // The first voice chain with voices of channel c: a channel's voices are
    // those of one chain or of a few in a row, the later ones adding theirs
    // once the earlier ones have added theirs.
    int firstVoiceChainOf[kChannelCount];
    int speechChain;                             // the last voice chain with voices of channel 15
    ChainDone* voiceDone;                        // per voice chain, on worker threads only
    int stripChains;
    uint32_t stripChainChannels[kChannelCount];
    int chainCount;                            // voiceChains + stripChains + 1
    // Per voice chain (worker threads: per voice thread) and block: the
    // chain's channels that have sounding voices, their buffers written.
    // Each row is written by one thread, on lines of its own.
    alignas(64) uint32_t sounding[kChannelCount][kMaxSpanBlocks];
};

// On the calling thread alone the chains are numbered voice chains first,
// then strip chains, then the master.
int masterChain(const Plan& p) {
    return p.voiceChains + p.stripChains;
}

// The channels with sounding voices in block k.
uint32_t soundingAt(const Plan& p, int k) {
    uint32_t sounding = 0;
    for (int j = 0; j < p.soundingRows; ++j) sounding |= p.sounding[j][k];
    return sounding;
}

float* stripBuffer(const Plan& p, int c, int k) {
    return p.stripBase[c] + 2 * p.n * (k % p.ring);
}

CompressorGroupScratch& compressorScratch(SynthEngine& e, int worker) {
    return worker == 0 ? e.compressorScratch : e.spanBuffers->compressors[worker];
}

// The voice and strip renderers, each called from here alone: up to
// voiceGroupCapacity() voices at a time, the compressors and the boosts
// that are on in groups of their own widths (those that are off take no
// lane), then every strip's other effects. The units of a group are
// independent of each other, so each one's values are those of its own
// unit run alone, however they are grouped.
void renderVoiceGroups(SynthEngine& e, Voice* const* voices, float* const* signals, int count, int n,
                       int worker) {
    const int capacity = voiceGroupCapacity();
    for (int first = 0; first < count; first += capacity) {
        voiceGroupRender(voices + first, signals + first, std::min(capacity, count - first), n,
                         e.filterBuffers[worker], e.laneScratch[worker]);
    }
}

void renderStripGroups(SynthEngine& e, const int* channels, float* const* buffers, int count, int n,
                       int worker) {
    channelGroupProcess(e.channels, channels, buffers, count, n, compressorScratch(e, worker));
}

// A voice's part of a block start, unless it has been freed since the run
// began: its parameters, its envelope and LFO step, and its release when
// its amplitude envelope has ended. It reads only the voice itself, its
// channel's controls and the patch bank. Returns whether the voice sounds
// in the block.
bool startVoiceBlock(SynthEngine& e, int v) {
    if (e.voiceChannel[v] == kFreeVoice) return false;
    updateVoice(e, v);
    voiceBlockStep(e.voices[v]);
    if (e.voices[v].env[0].stage != 0) return true;
    e.voiceChannel[v] = kFreeVoice;
    return false;
}

bool finished(const ChainDone& done, int k) {
    return done.blocks.load(std::memory_order_acquire) > k;
}

// A waiting thread's look (the pool's: a pause, a yield or a nap).
void pauseOrYield(const SynthEngine& e, int& idle) {
    e.workerRoutines.look(idle);
}

template <typename Ready>
void waitFor(const SynthEngine& e, Ready ready) {
    for (int idle = 0; !ready();) pauseOrYield(e, idle);
}

// Block k of voice chain j, in two parts: its voices step and render
// (returning those that sound, as bits); then each of its channels with
// sounding voices gets their panned sum in voice order, the first voice
// storing into the buffer rather than adding into cleared frames (the same
// values: a sum from +0 is never -0), after the chains before that hold
// earlier voices of the channel have added theirs in block k.
uint32_t renderChainVoices(Plan& p, int j, int worker) {
    SynthEngine& e = *p.engine;
    Voice* voices[kVoiceCount];
    float* signals[kVoiceCount];
    int count = 0;
    uint32_t rendered = 0;
    for (uint32_t vs = p.voiceChainVoices[j]; vs != 0; vs &= vs - 1) {
        const int v = std::countr_zero(vs);
        if (!startVoiceBlock(e, v)) continue;
        voices[count] = &e.voices[v];
        signals[count] = e.voiceSignals[v];
        rendered |= 1u << v;
        ++count;
    }
    renderVoiceGroups(e, voices, signals, count, p.n, worker);
    return rendered;
}

void addChainVoices(Plan& p, int j, int k, uint32_t rendered) {
    SynthEngine& e = *p.engine;
    uint32_t sounding = 0;
    uint32_t before = 0;  // channels that earlier chains have written in this block
    for (uint32_t cs = p.voiceChainChannels[j]; cs != 0; cs &= cs - 1) {
        const int c = std::countr_zero(cs);
        const uint32_t bit = 1u << c;
        for (int i = p.firstVoiceChainOf[c]; i < j; ++i) {
            if ((p.voiceChainChannels[i] & bit) == 0) continue;
            waitFor(e, [&] { return finished(p.voiceDone[i], k); });
            before |= p.sounding[i][k] & bit;
        }
        uint32_t mine = p.channelVoices[c] & rendered;
        if (mine == 0) continue;
        sounding |= bit;
        float* const buffer = stripBuffer(p, c, k);
        for (bool first = (before & bit) == 0; mine != 0; mine &= mine - 1, first = false) {
            const int v = std::countr_zero(mine);
            voiceAddPanned(e.voices[v], e.voiceSignals[v], buffer, p.n, first);
        }
    }
    if (p.speech == SpeechPlace::voiceChain && j == p.speechChain) {
        e.speech.step();
        if (((sounding | before) >> kSpeechChannel & 1u) != 0) {
            e.speech.render(stripBuffer(p, kSpeechChannel, k), p.n);
        }
    }
    p.sounding[j][k] = sounding;
}

// Block k of strip chain t, channel after channel: its set-up and on
// channel 15 the speech step; where it has sounding voices the speech on
// channel 15, then the strips.
void stripChainBlock(Plan& p, int t, int k, int worker) {
    SynthEngine& e = *p.engine;
    int channels[kChannelCount];
    float* buffers[kChannelCount];
    int count = 0;
    const uint32_t sounding = soundingAt(p, k);
    for (uint32_t cs = p.stripChainChannels[t]; cs != 0; cs &= cs - 1) {
        const int c = std::countr_zero(cs);
        updateChannelFrom(e, c, p.blockControls[k][c]);
        const bool speech = c == kSpeechChannel && p.speech == SpeechPlace::strip;
        if (speech) e.speech.step();
        if ((sounding >> c & 1u) == 0) continue;
        float* const buffer = stripBuffer(p, c, k);
        if (speech) e.speech.render(buffer, p.n);
        channels[count] = c;
        buffers[count] = buffer;
        ++count;
    }
    renderStripGroups(e, channels, buffers, count, p.n, worker);
}

// Block k of the master bus: the sounding strips added into the buses in
// channel order, then reverb, global delay, master filters and compressor.
void masterBlock(Plan& p, int k) {
    SynthEngine& e = *p.engine;
    const int n = p.n;
    float* const mix = p.out + 2 * n * k;
    const size_t mono = sizeof(float) * static_cast<size_t>(n);
    std::memset(mix, 0, 2 * mono);
    std::memset(e.reverbSend, 0, mono);
    std::memset(e.delaySend, 0, mono);
    const ChannelBuses buses{nullptr, e.reverbSend, e.delaySend, mix, nullptr};
    for (uint32_t cs = soundingAt(p, k); cs != 0; cs &= cs - 1) {
        const int c = std::countr_zero(cs);
        channelMix(e.channels[c], stripBuffer(p, c, k), n, buses);
    }
    e.reverb.render(e.reverbSend, mix, n);
    e.globalDelay.renderFromSend(e.delaySend, mix, n);
    filterAndCompress(e.masterFilters, e.masterCompressor, mix, n, e.envelopeBuffer);
}

void chainBlock(Plan& p, int chain, int k, int worker) {
    if (chain < p.voiceChains) return addChainVoices(p, chain, k, renderChainVoices(p, chain, worker));
    if (chain < masterChain(p)) return stripChainBlock(p, chain - p.voiceChains, k, worker);
    masterBlock(p, k);
}

// The part of a plan that does not depend on the threads: the voices and
// channels at the run's start, the buffers, the set-up of the channels
// without voices and the speech steps when channel 15 has none; then one
// voice chain and one strip chain holding every channel with voices, as on
// one thread. Returns the channels with voices (into channels).
int planRun(Plan& p, SynthEngine& e, int blocks, float* out, int* channels, int& voiceCount) {
    p.engine = &e;
    p.n = e.rates.blockSize;
    p.blocks = blocks;
    p.out = out;
    p.ring = e.spanBuffers != nullptr ? kStripRingFrames / p.n : 1;
    p.speech = SpeechPlace::strip;
    for (int k = 0; k < blocks; ++k) p.blockControls[k] = e.controls;
    voiceCount = 0;
    for (uint32_t& voices : p.channelVoices) voices = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (e.voiceChannel[v] == kFreeVoice) continue;
        p.channelVoices[e.voiceChannel[v]] |= 1u << v;
        ++voiceCount;
    }
    // The channels with voices get chains; the others only their set-up,
    // which gives the same state once as once per block (their controls
    // cannot change inside the run), and the speech its steps.
    int channelCount = 0;
    uint32_t all = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        p.stripBase[c] = e.spanBuffers != nullptr ? e.spanBuffers->strips[c] : e.channelBuffers[c];
        if (p.channelVoices[c] != 0) {
            channels[channelCount++] = c;
            all |= 1u << c;
            p.firstVoiceChainOf[c] = 0;
        } else {
            updateChannel(e, c);
            if (c == kSpeechChannel) {
                for (int k = 0; k < blocks; ++k) e.speech.step();
            }
        }
    }
    p.voiceChains = p.stripChains = channelCount > 0 ? 1 : 0;
    p.voiceChainChannels[0] = p.stripChainChannels[0] = all;
    p.voiceChainVoices[0] = 0;
    for (uint32_t voices : p.channelVoices) p.voiceChainVoices[0] |= voices;
    p.speechChain = 0;
    p.voiceDone = nullptr;
    p.chainCount = p.voiceChains + p.stripChains + 1;
    p.soundingRows = p.voiceChains;
    return channelCount;
}

void runOnCallingThread(Plan& p) {
    for (int k = 0; k < p.blocks; ++k) {
        for (int i = 0; i < p.chainCount; ++i) chainBlock(p, i, k, 0);
    }
}

// On worker threads, the voice chains: `chains` shares of the sounding
// voices, a channel's voices whole in one chain where the shares stay even
// that way, or else in pieces of consecutive voices on chains in rising
// order (each piece adds its voices after the earlier pieces, on lower
// chains, have added theirs, so no two chains wait for each other). A
// channel stays on its chain from segment to segment while that costs
// little more than sharing the voices out anew, so that a voice's state
// stays in one thread's cache across the events.
//
// The work is reckoned in units of a typical voice's oscillators and
// set-up in a block. A voice's work depends on its patch, so each channel's
// voices carry an estimate (SpanBuffers::channelCost), corrected after each
// segment by the time its chain's voices took to step and render against
// the time reckoned; a lane group's filters cost about five units at
// sixteen lanes whatever the lanes hold. Which thread renders a voice never
// changes its values, so the timings steer the sharing but never the
// output.

constexpr float kGroupWork = 5.0f;
// The speech's work in a block on the chain it runs with.
constexpr float kSpeechWork = 4.0f;
// How far the busiest chain may be above that of a new share-out before
// the voices are shared out anew, as a fraction.
constexpr float kRebalanceSlack = 0.05f;
// How much of a chain's error in a segment its channels' estimates take.
constexpr float kCostLearning = 0.2f;
// The bounds of an estimate, in units: a timing disturbed by the system
// (a thread descheduled) must not leave a channel's estimate far off.
constexpr float kLeastCost = 0.1f;
constexpr float kMostCost = 10.0f;

// A share-out: the chain of each sounding voice.
struct VoiceShares {
    int8_t chainOf[kVoiceCount];
};

int laneGroups(int voices) {
    const int width = vectorWidth();
    return (voices + width - 1) / width;
}

// Each chain's reckoned work (into work) and the most of it.
float chainWork(const Plan& p, const SpanBuffers& b, const VoiceShares& s, int chains, bool speechWithVoices,
                float* work) {
    int voices[kMaxRenderThreads] = {};
    for (int j = 0; j < chains; ++j) work[j] = 0.0f;
    int speechChain = 0;  // where no chain holds channel 15 the planner, on chain 0, steps the speech
    for (int c = 0; c < kChannelCount; ++c) {
        for (uint32_t vs = p.channelVoices[c]; vs != 0; vs &= vs - 1) {
            const int j = s.chainOf[std::countr_zero(vs)];
            ++voices[j];
            work[j] += b.channelCost[c];
            if (c == kSpeechChannel) speechChain = j;
        }
    }
    float most = 0.0f;
    for (int j = 0; j < chains; ++j) {
        work[j] += kGroupWork * static_cast<float>(laneGroups(voices[j]));
        if (speechWithVoices && j == speechChain) work[j] += kSpeechWork;
        most = std::max(most, work[j]);
    }
    return most;
}

int leastBusy(const float* work, int chains) {
    return static_cast<int>(std::min_element(work, work + chains) - work);
}

// Each channel whole on the chain it had (b.channelChain), or on the least
// busy chain where it had none.
void keepShares(const Plan& p, const SpanBuffers& b, int chains, VoiceShares& s, int8_t* channelChain) {
    float work[kMaxRenderThreads] = {};
    for (int c = 0; c < kChannelCount; ++c) {
        channelChain[c] = b.channelChain[c] < chains ? b.channelChain[c] : -1;
        if (p.channelVoices[c] != 0 && channelChain[c] >= 0) {
            work[channelChain[c]] += b.channelCost[c] * static_cast<float>(std::popcount(p.channelVoices[c]));
        }
    }
    for (int c = 0; c < kChannelCount; ++c) {
        if (p.channelVoices[c] == 0) continue;
        if (channelChain[c] < 0) {
            channelChain[c] = static_cast<int8_t>(leastBusy(work, chains));
            work[channelChain[c]] += b.channelCost[c] * static_cast<float>(std::popcount(p.channelVoices[c]));
        }
        for (uint32_t vs = p.channelVoices[c]; vs != 0; vs &= vs - 1) s.chainOf[std::countr_zero(vs)] = channelChain[c];
    }
}

// The voices shared out anew: channels, cut into pieces of at most an even
// share of the voices, the costliest first onto the least busy chain; a
// channel's pieces then take its chains in rising order, in voice order.
void freshShares(const Plan& p, const SpanBuffers& b, int chains, VoiceShares& s, int8_t* channelChain) {
    int total = 0;
    for (uint32_t vs : p.channelVoices) total += std::popcount(vs);
    const int share = std::max(1, (total + chains - 1) / chains);
    struct Piece {
        int channel;
        int size;
        float work;
    };
    Piece pieces[kVoiceCount];
    int count = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        const int n = std::popcount(p.channelVoices[c]);
        for (int first = 0; first < n; first += share) {
            const int size = std::min(share, n - first);
            pieces[count++] = {c, size, b.channelCost[c] * static_cast<float>(size)};
        }
    }
    // The costliest first, in channel order among equals (an insertion
    // sort: a few pieces, and no buffer to allocate).
    for (int i = 1; i < count; ++i) {
        const Piece piece = pieces[i];
        int k = i;
        for (; k > 0 && pieces[k - 1].work < piece.work; --k) pieces[k] = pieces[k - 1];
        pieces[k] = piece;
    }
    float work[kMaxRenderThreads] = {};
    int pieceChain[kVoiceCount];
    for (int i = 0; i < count; ++i) {
        pieceChain[i] = leastBusy(work, chains);
        work[pieceChain[i]] += pieces[i].work;
    }
    for (int c = 0; c < kChannelCount; ++c) {
        if (p.channelVoices[c] == 0) continue;
        // The channel's chains in rising order, one per voice of each piece.
        int chainsOfVoices[kVoiceCount];
        int n = 0;
        for (int i = 0; i < count; ++i) {
            if (pieces[i].channel != c) continue;
            for (int k = 0; k < pieces[i].size; ++k) chainsOfVoices[n++] = pieceChain[i];
        }
        std::sort(chainsOfVoices, chainsOfVoices + n);
        channelChain[c] = static_cast<int8_t>(chainsOfVoices[0]);
        int k = 0;
        for (uint32_t vs = p.channelVoices[c]; vs != 0; vs &= vs - 1) {
            s.chainOf[std::countr_zero(vs)] = static_cast<int8_t>(chainsOfVoices[k++]);
        }
    }
}

// The estimates corrected by the last segment's timings: chain j took
// busyNs over `blocks` blocks for `reckoned` units a block.
void learnChainCosts(const Plan& p, SpanBuffers& b, const int64_t* busyNs, const float* reckoned, int blocks) {
    double ns = 0.0;
    double units = 0.0;
    for (int j = 0; j < p.voiceChains; ++j) {
        if (p.voiceChainVoices[j] == 0) continue;
        ns += static_cast<double>(busyNs[j]);
        units += static_cast<double>(reckoned[j]) * blocks;
    }
    if (units <= 0.0 || ns <= 0.0) return;
    const double unitNs = ns / units;
    b.unitNs = b.unitNs > 0.0f ? 0.9f * b.unitNs + 0.1f * static_cast<float>(unitNs) : static_cast<float>(unitNs);
    for (int j = 0; j < p.voiceChains; ++j) {
        if (p.voiceChainVoices[j] == 0 || reckoned[j] <= 0.0f) continue;
        const float ratio =
            static_cast<float>(static_cast<double>(busyNs[j]) / (static_cast<double>(reckoned[j]) * blocks * b.unitNs));
        const float factor = 1.0f + kCostLearning * (std::clamp(ratio, 0.25f, 4.0f) - 1.0f);
        for (uint32_t cs = p.voiceChainChannels[j]; cs != 0; cs &= cs - 1) {
            float& cost = b.channelCost[std::countr_zero(cs)];
            cost = std::clamp(cost * factor, kLeastCost, kMostCost);
        }
    }
}

// The chains of a segment; the units reckoned for each into reckoned.
void planVoiceChains(Plan& p, SpanBuffers& b, int chains, float* reckoned) {
    const bool speechWithVoices = p.speech == SpeechPlace::voiceChain;
    VoiceShares kept{};
    VoiceShares fresh{};
    int8_t keptChannels[kChannelCount];
    int8_t freshChannels[kChannelCount];
    float keptWork[kMaxRenderThreads];
    float freshWork[kMaxRenderThreads];
    keepShares(p, b, chains, kept, keptChannels);
    freshShares(p, b, chains, fresh, freshChannels);
    const bool keep = chainWork(p, b, kept, chains, speechWithVoices, keptWork) <=
                      chainWork(p, b, fresh, chains, speechWithVoices, freshWork) * (1.0f + kRebalanceSlack);
    const VoiceShares& s = keep ? kept : fresh;
    const int8_t* channelChain = keep ? keptChannels : freshChannels;
    std::copy_n(keep ? keptWork : freshWork, chains, reckoned);
    for (int c = 0; c < kChannelCount; ++c) {
        if (p.channelVoices[c] != 0) b.channelChain[c] = channelChain[c];
    }
    for (int i = 0; i < chains; ++i) p.voiceChainVoices[i] = p.voiceChainChannels[i] = 0;
    p.speechChain = -1;
    for (int c = 0; c < kChannelCount; ++c) {
        if (p.channelVoices[c] == 0) continue;
        p.firstVoiceChainOf[c] = s.chainOf[std::countr_zero(p.channelVoices[c])];
        for (uint32_t vs = p.channelVoices[c]; vs != 0; vs &= vs - 1) {
            const int v = std::countr_zero(vs);
            const int j = s.chainOf[v];
            p.voiceChainVoices[j] |= 1u << v;
            p.voiceChainChannels[j] |= 1u << c;
            if (c == kSpeechChannel) p.speechChain = std::max(p.speechChain, j);
        }
    }
    p.voiceChains = chains;
}

// The strips of all the channels in one chain, as on one thread: their
// compressors and boosts then share the lanes of as few groups as can be
// (two chains of eight channels each, on threads of their own, measured no
// faster). The master bus runs after it, on the same thread or the next.
constexpr int kMaxStripChains = 1;
constexpr int kMaxStripThreads = kMaxStripChains + 1;

// A run of blocks on worker threads, across the streams given ahead: one
// pipeline over the whole run. The voice threads (the calling thread, task
// 0, first) run the voice chains, which change at each stream, so they
// meet at its block: the calling thread waits for the others to finish the
// blocks before it, lets the streams reach the engine, plans the voice
// chains up to the next one (voice chain j on voice thread j; the speech
// with the chain of channel 15, or stepped there and then where no chain
// holds it) and hands the plan on by a flag. The strips and the master bus
// do not wait at the streams: they run behind the voices on a thread of
// their own, the strips in one chain of all the channels, set up from the
// controls as they were at each block, the master bus block after block. What they read stays as it was until they have read it: a channel
// buffer is filled again one ring later, once the master bus has added it;
// a strip set up anew at a stream's block waits until the master bus has
// added the block before (the mix reads the strip's set-up). Every chain's
// state is touched by one thread alone, each hand-off is a store (release)
// of the blocks done by the thread that did them, read (acquire) by those
// after it, so the output is the same bits on any number of threads.
struct Pipeline {
    Plan plan;
    int segments;
    int segmentStart[kMaxSpanBlocks + 1];  // the blocks where streams reach the engine; [segments] = blocks
    bool setUpAnew[kMaxSpanBlocks];        // the block starts a segment after the first
    ChannelControls controls[kMaxSpanBlocks][kChannelCount];  // per segment
    uint64_t firstBlock;                   // the run's first block, counted from init
    int voiceThreads;                      // the voice chains' threads, the speech's among them
    int voiceChainThreads;                 // the first voice threads
    int speechThread;                      // the speech's own voice thread, or -1
    ChainDone voiceDone[kMaxRenderThreads];
    // Per voice chain: the nanoseconds its voices have taken to step and
    // render in the segment (written by its thread, read by the calling
    // thread once the chain has finished the segment), and the units
    // reckoned for it.
    struct alignas(64) ChainBusy {
        int64_t ns = 0;
    };
    ChainBusy busy[kMaxRenderThreads];
    float reckoned[kMaxRenderThreads];
    int stripThreads;                      // the threads after the voice threads
    // Each strip thread's chains, furthest downstream first: strip chain
    // numbers, kMaxStripChains for the master bus.
    int stripThreadChains[kMaxStripThreads][kMaxStripChains + 1];
    int stripThreadChainCount[kMaxStripThreads];
    ChainDone stripDone[kMaxStripChains];
    ChainDone masterDone;
    std::atomic<int> planned{0};           // segments whose voice plan is out
};

// Segment s's voices and voice chains, by the calling thread; where the
// speech goes with the voice chains and none holds channel 15, the speech
// steps through the segment here.
void planSegment(Pipeline& r, int s) {
    Plan& p = r.plan;
    SynthEngine& e = *p.engine;
    if (s > 0) {
        const int start = r.segmentStart[s];
        waitFor(e, [&] {
            for (int f = 1; f < r.voiceThreads; ++f) {
                if (!finished(r.voiceDone[f], start - 1)) return false;
            }
            return true;
        });
        if (p.voiceChains > 0) {
            int64_t busy[kMaxRenderThreads];
            for (int j = 0; j < p.voiceChains; ++j) {
                busy[j] = r.busy[j].ns;
                r.busy[j].ns = 0;
            }
            learnChainCosts(p, *e.spanBuffers, busy, r.reckoned, start - r.segmentStart[s - 1]);
        }
        dispatchQueued(e, r.firstBlock + static_cast<uint64_t>(start));
    }
    std::memcpy(r.controls[s], e.controls, sizeof r.controls[s]);
    for (int k = r.segmentStart[s]; k < r.segmentStart[s + 1]; ++k) p.blockControls[k] = r.controls[s];
    int voiceCount = 0;
    for (uint32_t& voices : p.channelVoices) voices = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (e.voiceChannel[v] == kFreeVoice) continue;
        p.channelVoices[e.voiceChannel[v]] |= 1u << v;
        ++voiceCount;
    }
    p.voiceChains = 0;
    p.speechChain = -1;
    if (voiceCount > 0) planVoiceChains(p, *e.spanBuffers, r.voiceChainThreads, r.reckoned);
    if (p.speech == SpeechPlace::voiceChain && p.channelVoices[kSpeechChannel] == 0) {
        for (int k = r.segmentStart[s]; k < r.segmentStart[s + 1]; ++k) e.speech.step();
    }
}

// The speech's own thread: block after block its step and, where channel
// 15 sounds, its render after the voices of channel 15.
void speechBlocks(Pipeline& r, int s) {
    Plan& p = r.plan;
    SynthEngine& e = *p.engine;
    const int j = p.speechChain;
    for (int k = r.segmentStart[s]; k < r.segmentStart[s + 1]; ++k) {
        e.speech.step();
        if (j >= 0) {
            waitFor(e, [&] { return finished(r.voiceDone[j], k); });
            uint32_t sounding = 0;
            for (int i = p.firstVoiceChainOf[kSpeechChannel]; i <= j; ++i) sounding |= p.sounding[i][k];
            if ((sounding >> kSpeechChannel & 1u) != 0) {
                e.speech.render(stripBuffer(p, kSpeechChannel, k), p.n);
            }
        }
        r.voiceDone[r.speechThread].blocks.store(k + 1, std::memory_order_release);
    }
}

void runVoices(Pipeline& r, int f, int worker) {
    Plan& p = r.plan;
    SynthEngine& e = *p.engine;
    for (int s = 0; s < r.segments; ++s) {
        if (f == 0) {
            planSegment(r, s);
            r.planned.store(s + 1, std::memory_order_release);
        } else {
            waitFor(e, [&] { return r.planned.load(std::memory_order_acquire) > s; });
        }
        const int end = r.segmentStart[s + 1];
        if (f == r.speechThread) {
            speechBlocks(r, s);
            continue;
        }
        if (f >= p.voiceChains) {
            for (int k = r.segmentStart[s]; k < end; ++k) p.sounding[f][k] = 0;
            r.voiceDone[f].blocks.store(end, std::memory_order_release);
            continue;
        }
        for (int k = r.segmentStart[s]; k < end; ++k) {
            if (k >= p.ring) waitFor(e, [&] { return finished(r.masterDone, k - p.ring); });
            const int64_t start = e.workerRoutines.clockNs();
            const uint32_t rendered = renderChainVoices(p, f, worker);
            r.busy[f].ns += e.workerRoutines.clockNs() - start;
            addChainVoices(p, f, k, rendered);
            r.voiceDone[f].blocks.store(k + 1, std::memory_order_release);
        }
    }
}

bool voicesFinished(const Pipeline& r, int k) {
    for (int f = 0; f < r.voiceThreads; ++f) {
        if (!finished(r.voiceDone[f], k)) return false;
    }
    return true;
}

// Block k of chain x of a strip thread's (x < kMaxStripChains: a strip
// chain; otherwise the master bus) has what it reads.
bool stripReady(const Pipeline& r, int x, int k) {
    if (x == kMaxStripChains) {
        for (int t = 0; t < r.plan.stripChains; ++t) {
            if (!finished(r.stripDone[t], k)) return false;
        }
        return true;
    }
    if (!voicesFinished(r, k)) return false;
    return !r.setUpAnew[k] || finished(r.masterDone, k - 1);
}

ChainDone& stripChainDone(Pipeline& r, int x) {
    return x == kMaxStripChains ? r.masterDone : r.stripDone[x];
}

// Strip thread t's chains, the one furthest downstream with a block ready
// first, one block at a time.
void runStrips(Pipeline& r, int t, int worker) {
    Plan& p = r.plan;
    const int* mine = r.stripThreadChains[t];
    const int count = r.stripThreadChainCount[t];
    int next[kMaxStripChains + 1] = {};
    int idle = 0;
    for (int open = count; open > 0;) {
        int i = 0;
        while (i < count && (next[i] == p.blocks || !stripReady(r, mine[i], next[i]))) ++i;
        if (i == count) {
            pauseOrYield(*p.engine, idle);
            continue;
        }
        if (mine[i] == kMaxStripChains) {
            masterBlock(p, next[i]);
        } else {
            stripChainBlock(p, mine[i], next[i], worker);
        }
        ++next[i];
        stripChainDone(r, mine[i]).blocks.store(next[i], std::memory_order_release);
        if (next[i] == p.blocks) --open;
        idle = 0;
    }
}

void runPipeline(void* context, int task, int worker) {
    Pipeline& r = *static_cast<Pipeline*>(context);
    if (task < r.voiceThreads) return runVoices(r, task, worker);
    runStrips(r, task - r.voiceThreads, worker);
}

// The run on the calling thread alone: segment after segment, each planned
// as a run of its own once its streams have reached the engine.
void runSegmentsAlone(SynthEngine& e, const Pipeline& r, float* out) {
    for (int s = 0; s < r.segments; ++s) {
        const int start = r.segmentStart[s];
        if (s > 0) dispatchQueued(e, r.firstBlock + static_cast<uint64_t>(start));
        Plan p;
        int channels[kChannelCount];
        int voiceCount;
        planRun(p, e, r.segmentStart[s + 1] - start, out + 2 * e.rates.blockSize * start, channels, voiceCount);
        runOnCallingThread(p);
    }
}

}  // namespace

void dispatchQueued(SynthEngine& e, uint64_t block) {
    if (e.spanBuffers == nullptr) return;
    EventQueue& q = e.spanBuffers->events;
    while (q.count > 0 && q.streams[q.first].block <= block) {
        const QueuedStream& stream = q.streams[q.first];
        q.first = (q.first + 1) % kQueuedStreams;
        --q.count;
        midiProcessStream(e, q.bytes + stream.start);
    }
}

void renderBlocks(SynthEngine& e, int blocks, float* out) {
    Plan p;
    int channels[kChannelCount];
    int voiceCount;
    planRun(p, e, blocks, out, channels, voiceCount);
    runOnCallingThread(p);
}

// How the threads are shared out.
struct ThreadLayout {
    int voiceChains;
    bool speechOwn;    // the speech on a thread of its own
    int stripThreads;  // 1..kMaxStripThreads
};

// The voice chains beyond which more gain nothing: each chain pays a whole
// lane group's filters, so more of them only add work and waiting at the
// events (measured on the embedded song: five threads or more all take
// about the same time).
constexpr int kMostVoiceChains = 4;

// The shares, as measured on the embedded song: the voices take about two
// thirds of one thread's work, the strips a tenth, the master bus an eighth
// and the speech a twelfth. The voice chains take every thread but the
// strips' and the master bus's (one, and from seven threads on two, the
// master bus then on a thread of its own), up to kMostVoiceChains; the
// speech goes with the voice chain that holds channel 15 below six
// threads and on a thread of its own from six on.
ThreadLayout threadLayout(int threads) {
    ThreadLayout l{};
    l.stripThreads = threads >= 7 ? 2 : 1;
    l.speechOwn = threads >= 6;
    l.voiceChains = std::min(threads - 1, kMostVoiceChains);
    return l;
}

// The run's segments end where the streams given ahead reach the engine;
// the threads are laid out by threadLayout.
void renderBlocksShared(SynthEngine& e, int blocks, float* out) {
    Pipeline r;
    r.firstBlock = e.blocksRendered;
    r.segments = 0;
    r.segmentStart[0] = 0;
    const EventQueue& q = e.spanBuffers->events;
    for (uint32_t i = 0; i < q.count; ++i) {
        const uint64_t block = q.streams[(q.first + i) % kQueuedStreams].block;
        if (block >= r.firstBlock + static_cast<uint64_t>(blocks)) break;
        const int at = static_cast<int>(block - r.firstBlock);
        if (at > r.segmentStart[r.segments]) r.segmentStart[++r.segments] = at;
    }
    r.segmentStart[++r.segments] = blocks;
    for (int k = 0; k < blocks; ++k) r.setUpAnew[k] = false;
    for (int s = 1; s < r.segments; ++s) r.setUpAnew[r.segmentStart[s]] = true;
    const int threads = e.workers->threads();
    if (threads == 1) return runSegmentsAlone(e, r, out);

    Plan& p = r.plan;
    p.engine = &e;
    p.n = e.rates.blockSize;
    p.blocks = blocks;
    p.out = out;
    p.ring = std::min(kStripRingFrames / p.n, kMaxSpanBlocks);
    for (int c = 0; c < kChannelCount; ++c) p.stripBase[c] = e.spanBuffers->strips[c];
    const ThreadLayout layout = threadLayout(threads);
    p.stripChains = 1;
    p.stripChainChannels[0] = (1u << kChannelCount) - 1;
    r.voiceChainThreads = layout.voiceChains;
    r.speechThread = layout.speechOwn ? r.voiceChainThreads : -1;
    r.voiceThreads = r.voiceChainThreads + (r.speechThread >= 0 ? 1 : 0);
    r.stripThreads = layout.stripThreads;
    for (int t = 0; t < r.stripThreads; ++t) r.stripThreadChainCount[t] = 0;
    const int last = r.stripThreads - 1;
    r.stripThreadChains[last][r.stripThreadChainCount[last]++] = kMaxStripChains;
    for (int t = 0; t < p.stripChains; ++t) {
        const int thread = std::min(t, last);
        r.stripThreadChains[thread][r.stripThreadChainCount[thread]++] = t;
    }
    p.soundingRows = r.voiceChainThreads;
    p.voiceDone = r.voiceDone;
    p.speech = r.speechThread < 0 ? SpeechPlace::voiceChain : SpeechPlace::own;
    for (ChainDone& d : r.voiceDone) d.blocks.store(0, std::memory_order_relaxed);
    for (ChainDone& d : r.stripDone) d.blocks.store(0, std::memory_order_relaxed);
    r.masterDone.blocks.store(0, std::memory_order_relaxed);
    r.planned.store(0, std::memory_order_relaxed);
    e.workerRoutines.run(*e.workers, runPipeline, &r, r.voiceThreads + r.stripThreads);
}
