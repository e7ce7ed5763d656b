#include "engine/span_render.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "engine/patch_modulation.h"
#include "engine/synth_engine.h"
#include "voice/lane_width.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

inline void spinPause() {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_pause();
#endif
}

static_assert(kVoiceCount <= 32 && kChannelCount <= 32);  // voices and channels as bits of one word

// Chains are numbered voice chains first, then strip chains, then the
// master. A voice chain holds whole channels, so there are no more of them
// than channels; likewise strip chains.
constexpr int kMaxChains = 2 * kChannelCount + 1;
// With worker threads, strips run in chains of a few channels, so that
// their boosts share the lanes of a vector (half of a boost group: the
// other half would leave too few chains to spread over the threads).
constexpr int kStripsPerChain = kBoostGroup / 2;

// Blocks of its chain finished, stored by the chain's owner alone (release)
// and read by the owners of the chains downstream (acquire).
struct alignas(64) ChainDone {
    std::atomic<int> blocks{0};
};

// How a run of blocks is cut into chains and shared out, fixed at its
// start, and what the chains hand each other.
struct Plan {
    SynthEngine* engine;
    int n;       // frames per block
    int blocks;  // in the run
    float* out;
    float* stripBase[kChannelCount];        // channel c's buffer of block k at + 2 * n * k
    uint32_t channelVoices[kChannelCount];  // bit v: voice v sounds on the channel at the run's start
    int voiceChains;
    uint32_t voiceChainChannels[kChannelCount];  // bit c: channel c's voices are the chain's
    int voiceChainOf[kChannelCount];
    int stripChains;
    uint32_t stripChainChannels[kChannelCount];
    uint32_t stripChainNeeds[kChannelCount];  // bit j: the voice chains of its channels
    int chainCount;                            // voiceChains + stripChains + 1
    int owner[kMaxChains];                     // the thread (task) that runs the chain
    // Per voice chain and block: the chain's channels that have sounding
    // voices, their buffers written.
    uint32_t sounding[kChannelCount][kMaxSpanBlocks];
    ChainDone* done;  // per chain, on worker threads only
};

int masterChain(const Plan& p) {
    return p.voiceChains + p.stripChains;
}

bool channelSounds(const Plan& p, int c, int k) {
    return (p.sounding[p.voiceChainOf[c]][k] >> c & 1u) != 0;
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
    Compressor* compressors[kChannelCount];
    BoostEq* boosts[kChannelCount];
    float* boostBuffers[kChannelCount];
    int boostCount = 0;
    for (int k = 0; k < count; ++k) {
        Channel& channel = e.channels[channels[k]];
        compressors[k] = &channel.compressor;
        if (channel.boost.amount == 0) continue;
        boosts[boostCount] = &channel.boost;
        boostBuffers[boostCount] = buffers[k];
        ++boostCount;
    }
    for (int first = 0; first < count; first += kCompressorGroup) {
        compressorGroupRender(compressors + first, buffers + first, std::min(kCompressorGroup, count - first),
                              n, compressorScratch(e, worker));
    }
    for (int first = 0; first < boostCount; first += kBoostGroup) {
        boostGroupRender(boosts + first, boostBuffers + first, std::min(kBoostGroup, boostCount - first), n);
    }
    for (int k = 0; k < count; ++k) channelEffects(e.channels[channels[k]], buffers[k], n);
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

// Block k of voice chain j: its voices step and render, then each of its
// channels with sounding voices gets their panned sum in voice order, the
// first voice storing into the buffer rather than adding into cleared
// frames (the same values: a sum from +0 is never -0).
void voiceChainBlock(Plan& p, int j, int k, int worker) {
    SynthEngine& e = *p.engine;
    Voice* voices[kVoiceCount];
    float* signals[kVoiceCount];
    int count = 0;
    uint32_t all = 0;
    for (uint32_t cs = p.voiceChainChannels[j]; cs != 0; cs &= cs - 1) all |= p.channelVoices[std::countr_zero(cs)];
    uint32_t rendered = 0;
    for (uint32_t vs = all; vs != 0; vs &= vs - 1) {
        const int v = std::countr_zero(vs);
        if (!startVoiceBlock(e, v)) continue;
        voices[count] = &e.voices[v];
        signals[count] = e.voiceSignals[v];
        rendered |= 1u << v;
        ++count;
    }
    renderVoiceGroups(e, voices, signals, count, p.n, worker);
    uint32_t sounding = 0;
    for (uint32_t cs = p.voiceChainChannels[j]; cs != 0; cs &= cs - 1) {
        const int c = std::countr_zero(cs);
        uint32_t mine = p.channelVoices[c] & rendered;
        if (mine == 0) continue;
        sounding |= 1u << c;
        float* const buffer = p.stripBase[c] + 2 * p.n * k;
        for (bool first = true; mine != 0; mine &= mine - 1, first = false) {
            const int v = std::countr_zero(mine);
            voiceAddPanned(e.voices[v], e.voiceSignals[v], buffer, p.n, first);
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
    for (uint32_t cs = p.stripChainChannels[t]; cs != 0; cs &= cs - 1) {
        const int c = std::countr_zero(cs);
        updateChannel(e, c);
        if (c == kSpeechChannel) e.speech.step();
        if (!channelSounds(p, c, k)) continue;
        float* const buffer = p.stripBase[c] + 2 * p.n * k;
        if (c == kSpeechChannel) e.speech.render(buffer, p.n);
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
    uint32_t sounding = 0;
    for (int j = 0; j < p.voiceChains; ++j) sounding |= p.sounding[j][k];
    const ChannelBuses buses{nullptr, e.reverbSend, e.delaySend, mix, nullptr};
    for (uint32_t cs = sounding; cs != 0; cs &= cs - 1) {
        const int c = std::countr_zero(cs);
        channelMix(e.channels[c], p.stripBase[c] + 2 * n * k, n, buses);
    }
    e.reverb.render(e.reverbSend, mix, n);
    e.globalDelay.renderFromSend(e.delaySend, mix, n);
    filterAndCompress(e.masterFilters, e.masterCompressor, mix, n, e.envelopeBuffer);
}

void chainBlock(Plan& p, int chain, int k, int worker) {
    if (chain < p.voiceChains) return voiceChainBlock(p, chain, k, worker);
    if (chain < masterChain(p)) return stripChainBlock(p, chain - p.voiceChains, k, worker);
    masterBlock(p, k);
}

bool finished(const Plan& p, int chain, int k) {
    return p.done[chain].blocks.load(std::memory_order_acquire) > k;
}

// Whether block k of the chain has what it reads (its own block k - 1 is
// its owner's to know).
bool ready(const Plan& p, int chain, int k) {
    if (chain < p.voiceChains) return true;
    if (chain < masterChain(p)) {
        for (uint32_t js = p.stripChainNeeds[chain - p.voiceChains]; js != 0; js &= js - 1) {
            if (!finished(p, std::countr_zero(js), k)) return false;
        }
        return true;
    }
    for (int t = 0; t < p.stripChains; ++t) {
        if (!finished(p, p.voiceChains + t, k)) return false;
    }
    return true;
}

// One thread's share: its chains, the one furthest downstream with a block
// ready first (the master bus, then the strips, then the voices), one block
// at a time, so that a thread that holds a voice chain and the chains after
// it feeds the master bus as it goes rather than at the end of the span;
// with none ready, a pause and another look, and after many looks the
// processor yielded, in case the thread it waits for has none (more
// threads than processors).
constexpr int kLooksBeforeYield = 200;

void runChains(void* context, int task, int worker) {
    Plan& p = *static_cast<Plan*>(context);
    int mine[kMaxChains];
    int next[kMaxChains];
    int count = 0;
    for (int i = p.chainCount - 1; i >= 0; --i) {
        if (p.owner[i] != task) continue;
        mine[count] = i;
        next[count] = 0;
        ++count;
    }
    int idle = 0;
    for (int open = count; open > 0;) {
        int x = 0;
        while (x < count && (next[x] == p.blocks || !ready(p, mine[x], next[x]))) ++x;
        if (x < count) {
            chainBlock(p, mine[x], next[x], worker);
            ++next[x];
            p.done[mine[x]].blocks.store(next[x], std::memory_order_release);
            if (next[x] == p.blocks) --open;
            idle = 0;
        } else if (++idle < kLooksBeforeYield) {
            spinPause();
        } else {
            p.engine->workerRoutines.yield();
            idle = 0;
        }
    }
}

// On worker threads, the voice chains: as many as the voices fill lane
// groups of wideWidth(), leaving one thread for the strips and the master
// bus (on two threads a single voice chain, whose call runs its lane
// groups side by side, is faster than two that each run one group alone),
// the channels in channel order cut where the voices before them reach an
// even share.
void planVoiceChains(Plan& p, const int* channels, int channelCount, int voiceCount, int threads) {
    const int groups = (voiceCount + wideWidth() - 1) / wideWidth();
    const int chains = std::clamp(std::min(groups, threads - 1), 1, channelCount);
    int j = 0;
    int before = 0;
    p.voiceChainChannels[0] = 0;
    for (int x = 0; x < channelCount; ++x) {
        const int c = channels[x];
        p.voiceChainChannels[j] |= 1u << c;
        p.voiceChainOf[c] = j;
        before += std::popcount(p.channelVoices[c]);
        if (j + 1 < chains && x + 1 < channelCount && before * chains >= (j + 1) * voiceCount) {
            p.voiceChainChannels[++j] = 0;
        }
    }
    p.voiceChains = j + 1;
}

// The strip chains: runs of kStripsPerChain channels.
void planStripChains(Plan& p, const int* channels, int channelCount) {
    constexpr int per = kStripsPerChain;
    p.stripChains = (channelCount + per - 1) / per;
    for (int t = 0; t < p.stripChains; ++t) {
        p.stripChainChannels[t] = 0;
        p.stripChainNeeds[t] = 0;
    }
    for (int x = 0; x < channelCount; ++x) {
        const int c = channels[x];
        p.stripChainChannels[x / per] |= 1u << c;
        p.stripChainNeeds[x / per] |= 1u << p.voiceChainOf[c];
    }
}

// Rough shares of a span's work, in tenths of one voice's, as measured on
// the embedded song: what the chains are shared out by. They change only
// who runs what, never a bit of the output.
constexpr int kVoiceWork = 10;
constexpr int kStripWork = 6;
constexpr int kSpeechWork = 17;
constexpr int kMasterWork = 37;

int chainWork(const Plan& p, int chain) {
    if (chain < p.voiceChains) {
        int voices = 0;
        for (uint32_t cs = p.voiceChainChannels[chain]; cs != 0; cs &= cs - 1) {
            voices += std::popcount(p.channelVoices[std::countr_zero(cs)]);
        }
        return kVoiceWork * voices;
    }
    if (chain == masterChain(p)) return kMasterWork;
    const uint32_t cs = p.stripChainChannels[chain - p.voiceChains];
    return kStripWork * std::popcount(cs) + ((cs >> kSpeechChannel & 1u) != 0 ? kSpeechWork : 0);
}

// The chains shared out over at most `threads` threads, the largest first,
// each to the thread with the least work so far where that keeps it within
// the largest chain's work (the span cannot end sooner), else to a thread
// of its own while there are threads left: a thread more than that would
// only wait. Returns the threads used.
int shareOut(Plan& p, int threads) {
    int order[kMaxChains];
    int work[kMaxChains];
    for (int i = 0; i < p.chainCount; ++i) {
        order[i] = i;
        work[i] = chainWork(p, i);
    }
    // Largest first, ties in chain order: an insertion sort of a few
    // dozen entries, which needs no memory of its own (the player links
    // this unit and no allocating library code).
    for (int x = 1; x < p.chainCount; ++x) {
        const int chain = order[x];
        int y = x;
        for (; y > 0 && work[order[y - 1]] < work[chain]; --y) order[y] = order[y - 1];
        order[y] = chain;
    }
    const int most = work[order[0]];
    int load[kMaxRenderThreads] = {};
    int used = 0;
    for (int x = 0; x < p.chainCount; ++x) {
        const int w = work[order[x]];
        int least = static_cast<int>(std::min_element(load, load + std::max(used, 1)) - load);
        if (used == 0 || (load[least] + w > most && used < threads)) least = used++;
        p.owner[order[x]] = least;
        load[least] += w;
    }
    return used;
}

}  // namespace

namespace {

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
            p.voiceChainOf[c] = 0;
        } else {
            updateChannel(e, c);
            if (c == kSpeechChannel) {
                for (int k = 0; k < blocks; ++k) e.speech.step();
            }
        }
    }
    p.voiceChains = p.stripChains = channelCount > 0 ? 1 : 0;
    p.voiceChainChannels[0] = p.stripChainChannels[0] = all;
    p.stripChainNeeds[0] = 1;
    p.chainCount = p.voiceChains + p.stripChains + 1;
    return channelCount;
}

void runOnCallingThread(Plan& p) {
    for (int k = 0; k < p.blocks; ++k) {
        for (int i = 0; i < p.chainCount; ++i) chainBlock(p, i, k, 0);
    }
}

}  // namespace

void renderBlocks(SynthEngine& e, int blocks, float* out) {
    Plan p;
    int channels[kChannelCount];
    int voiceCount;
    planRun(p, e, blocks, out, channels, voiceCount);
    runOnCallingThread(p);
}

void renderBlocksShared(SynthEngine& e, int blocks, float* out) {
    Plan p;
    int channels[kChannelCount];
    int voiceCount;
    const int channelCount = planRun(p, e, blocks, out, channels, voiceCount);
    const int threads = e.workers->threads();
    int used = 1;
    if (threads > 1 && channelCount > 0) {
        planVoiceChains(p, channels, channelCount, voiceCount, threads);
        planStripChains(p, channels, channelCount);
        p.chainCount = p.voiceChains + p.stripChains + 1;
        used = shareOut(p, threads);
    }
    if (used == 1) return runOnCallingThread(p);
    ChainDone done[kMaxChains];
    p.done = done;
    e.workerRoutines.run(*e.workers, runChains, &p, used);
}
