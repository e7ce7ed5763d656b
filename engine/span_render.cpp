#include "engine/span_render.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "dsp/lanes.h"
#include "engine/patch_modulation.h"
#include "engine/synth_engine.h"
#include "voice/voice_lanes.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

// Pauses a thread with nothing to do spins through before it sleeps until
// some piece of work is finished (a few microseconds: a block of one voice
// group or strip is tens of them).
constexpr int kSpinPauses = 100;
// Blocks of one chain a thread renders in a row while they are ready: all
// of a span, so a chain's state stays in one core's cache as long as it can.
constexpr int kStayBlocks = kMaxSpanBlocks;

inline void spinPause() {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_pause();
#endif
}

// The work of a span as chains of blocks: the master bus, the strips of the
// channels with voices (a few channels to a chain, in channel order), the
// voice groups (the voices sounding at the span's start, in voice order,
// spread evenly over as few groups as the lane width allows). A chain renders its blocks in order, one
// thread at a time; a strip chain's block k waits for block k of its
// channels' voice groups, the master's for block k of every strip chain.
// Each thread takes, again and again, the first block that is ready in
// that order of chains (downstream first, so the master bus keeps up), so
// the blocks of all the chains interleave on any number of threads. Chains
// share no state but the span buffers and the counters: a voice group
// writes only its voices (and their entries of voiceChannel), a strip chain
// only its channels (channel 15's the speech as well), the master only the
// master bus and the output.
struct alignas(64) Chain {
    std::atomic<int> next{0};  // blocks taken
    std::atomic<int> done{0};  // blocks finished; next == done: free to take
};

constexpr int kMasterChain = 0;
constexpr int kMaxChains = 1 + kChannelCount + kVoiceCount;
// Strips run in chains of a few channels, so that their boosts share the
// lanes of a vector (half of a boost group: the other half would leave too
// few chains to spread over the threads).
constexpr int kStripsPerChain = kBoostGroup / 2;

struct SpanJobs {
    SynthEngine* engine;
    SpanBuffers* buffers;
    int n;
    int blocks;
    int groupWidth;
    int voiceCount;
    int voices[kVoiceCount];
    int groups;
    int groupStart[kVoiceCount + 1];  // group g: voices[groupStart[g]] up to groupStart[g + 1]
    int channelCount;
    int channels[kChannelCount];
    int stripChains;  // the channels in runs of kStripsPerChain
    uint32_t stripGroups[kChannelCount];    // the voice groups each strip chain reads
    int chainCount;   // 1 + stripChains + groups
    uint32_t channelVoices[kChannelCount];  // each channel's voices at the span's start
    uint32_t channelGroups[kChannelCount];  // the groups that hold them
    Chain chains[kMaxChains];
    std::atomic<uint32_t> finished{0};  // blocks finished by all chains
    // Threads with nothing to take sleep on `wake` until `finished` moves.
    std::atomic<int> sleepers{0};
    std::mutex mutex;
    std::condition_variable wake;
};

int groupChain(const SpanJobs& jobs, int group) {
    return 1 + jobs.stripChains + group;
}

bool blockDone(const SpanJobs& jobs, int chain, int k) {
    return jobs.chains[chain].done.load(std::memory_order_acquire) > k;
}

// Whether block k of the chain has what it reads.
bool ready(const SpanJobs& jobs, int chain, int k) {
    if (chain == kMasterChain) {
        for (int t = 1; t <= jobs.stripChains; ++t) {
            if (!blockDone(jobs, t, k)) return false;
        }
        return true;
    }
    if (chain <= jobs.stripChains) {
        for (uint32_t g = jobs.stripGroups[chain - 1]; g != 0; g &= g - 1) {
            if (!blockDone(jobs, groupChain(jobs, std::countr_zero(g)), k)) return false;
        }
    }
    return true;
}

// The voices of a channel that sound in block k; its groups are done with it.
uint32_t soundingVoices(const SpanJobs& jobs, int c, int k) {
    uint32_t voices = 0;
    for (uint32_t g = jobs.channelGroups[c]; g != 0; g &= g - 1) {
        voices |= jobs.buffers->groupVoices[k][std::countr_zero(g)];
    }
    return voices & jobs.channelVoices[c];
}

// Block k of a voice group.
void renderVoices(SpanJobs& jobs, int group, int k, int worker) {
    SynthEngine& e = *jobs.engine;
    SpanBuffers& s = *jobs.buffers;
    const int n = jobs.n;
    const int first = jobs.groupStart[group];
    const int count = jobs.groupStart[group + 1] - first;
    Voice* voices[kVoiceCount];
    float* signals[kVoiceCount];
    int sounding[kVoiceCount];
    int m = 0;
    uint32_t rendered = 0;
    for (int j = 0; j < count; ++j) {
        const int v = jobs.voices[first + j];
        if (!startVoiceBlock(e, v)) continue;
        voices[m] = &e.voices[v];
        signals[m] = e.voiceSignals[v];
        sounding[m] = v;
        rendered |= 1u << v;
        ++m;
    }
    s.groupVoices[k][group] = rendered;
    if (m == 0) return;
    voiceGroupRender(voices, signals, m, n, e.filterBuffers[worker], e.laneScratch[worker]);
    // Panned as into cleared frames: each value is 0 + x, which adds into
    // the channel's sum exactly as x does (the sum, starting from +0, is
    // never -0).
    for (int j = 0; j < m; ++j) {
        voiceAddPanned(*voices[j], signals[j], s.panned[sounding[j]] + 2 * n * k, n, true);
    }
}

void addFrames(float* sum, const float* frames, int count) {
    lanes::overTime(0, count, [&]<int W>(int i) {
        using L = lanes::Lanes<W>;
        (L::loadUnaligned(sum + i) + L::loadUnaligned(frames + i)).storeUnaligned(sum + i);
    });
}

// Block k of a strip chain, channel after channel: its set-up, the speech
// step on channel 15, and where it has voices their sum in voice order, the
// speech; then their compressors together, the boosts that are on together, then
// each strip's other effects, as the block render runs them.
void renderStrips(SpanJobs& jobs, int chain, int k, int worker) {
    SynthEngine& e = *jobs.engine;
    SpanBuffers& s = *jobs.buffers;
    const int n = jobs.n;
    const int first = chain * kStripsPerChain;
    const int count = std::min(kStripsPerChain, jobs.channelCount - first);
    int sounding[kStripsPerChain];
    int soundingCount = 0;
    Compressor* compressors[kStripsPerChain];
    float* buffers[kStripsPerChain];
    BoostEq* boosts[kStripsPerChain];
    float* boostBuffers[kStripsPerChain];
    int boostCount = 0;
    for (int j = 0; j < count; ++j) {
        const int c = jobs.channels[first + j];
        updateChannel(e, c);
        if (c == kSpeechChannel) e.speech.step();
        uint32_t mine = soundingVoices(jobs, c, k);
        if (mine == 0) continue;
        float* const buffer = s.strips[c] + 2 * n * k;
        std::memset(buffer, 0, sizeof(float) * 2 * static_cast<size_t>(n));
        for (; mine != 0; mine &= mine - 1) {
            addFrames(buffer, s.panned[std::countr_zero(mine)] + 2 * n * k, 2 * n);
        }
        if (c == kSpeechChannel) e.speech.render(buffer, n);
        compressors[soundingCount] = &e.channels[c].compressor;
        buffers[soundingCount] = buffer;
        sounding[soundingCount++] = c;
        if (e.channels[c].boost.amount == 0) continue;
        boosts[boostCount] = &e.channels[c].boost;
        boostBuffers[boostCount] = buffer;
        ++boostCount;
    }
    if (soundingCount > 0) {
        compressorGroupRender(compressors, buffers, soundingCount, n, s.compressors[worker]);
    }
    if (boostCount > 0) boostGroupRender(boosts, boostBuffers, boostCount, n);
    for (int j = 0; j < soundingCount; ++j) {
        const int c = sounding[j];
        channelEffects(e.channels[c], s.strips[c] + 2 * n * k, n);
    }
}

// Block k of the master bus.
void renderMaster(SpanJobs& jobs, int k) {
    SynthEngine& e = *jobs.engine;
    const int n = jobs.n;
    const float* strips[kChannelCount] = {};
    uint32_t sounding = 0;
    for (int t = 0; t < jobs.channelCount; ++t) {
        const int c = jobs.channels[t];
        if (soundingVoices(jobs, c, k) == 0) continue;
        sounding |= 1u << c;
        strips[c] = jobs.buffers->strips[c] + 2 * n * k;
    }
    mixAndMaster(e, sounding, strips, e.spanOutput + 2 * n * k, n);
}

void renderChainBlock(SpanJobs& jobs, int chain, int k, int worker) {
    if (chain == kMasterChain) return renderMaster(jobs, k);
    if (chain <= jobs.stripChains) return renderStrips(jobs, chain - 1, k, worker);
    renderVoices(jobs, chain - 1 - jobs.stripChains, k, worker);
}

// Takes block k of the chain if it is free and ready.
bool tryTake(SpanJobs& jobs, int i, int k) {
    Chain& chain = jobs.chains[i];
    if (k >= jobs.blocks || chain.done.load(std::memory_order_acquire) != k || !ready(jobs, i, k)) {
        return false;
    }
    return chain.next.compare_exchange_strong(k, k + 1, std::memory_order_acq_rel);
}

// Whether a block of a chain other than `own` is free and ready.
bool otherBlockReady(const SpanJobs& jobs, int own) {
    for (int i = 0; i < jobs.chainCount; ++i) {
        if (i == own) continue;
        const int k = jobs.chains[i].next.load(std::memory_order_acquire);
        if (k < jobs.blocks && jobs.chains[i].done.load(std::memory_order_acquire) == k && ready(jobs, i, k)) {
            return true;
        }
    }
    return false;
}

void renderTaken(SpanJobs& jobs, int i, int k, int worker) {
    renderChainBlock(jobs, i, k, worker);
    jobs.chains[i].done.store(k + 1, std::memory_order_release);
    // Every sleeper woken after the last block, for them to return; else
    // one, when there is a block for it (this thread goes on with its own
    // chain). A thread about to sleep sees the count move and looks again.
    // The count moves before the sleepers are looked at, and a sleeper
    // counts itself before it looks at the count, so either it sees the
    // count move or it is seen; it waits under the lock taken here.
    const uint32_t total = static_cast<uint32_t>(jobs.chainCount * jobs.blocks);
    const bool last = jobs.finished.fetch_add(1, std::memory_order_seq_cst) + 1 == total;
    if (jobs.sleepers.load(std::memory_order_seq_cst) == 0) return;
    if (last) {
        { std::lock_guard<std::mutex> lock(jobs.mutex); }
        jobs.wake.notify_all();
    } else if (otherBlockReady(jobs, i)) {
        { std::lock_guard<std::mutex> lock(jobs.mutex); }
        jobs.wake.notify_one();
    }
}

void sleepUntilMoved(SpanJobs& jobs, uint32_t finished) {
    std::unique_lock<std::mutex> lock(jobs.mutex);
    jobs.sleepers.fetch_add(1, std::memory_order_seq_cst);
    jobs.wake.wait(lock, [&] { return jobs.finished.load(std::memory_order_seq_cst) != finished; });
    jobs.sleepers.fetch_sub(1, std::memory_order_relaxed);
}

// Each thread of the pool: blocks while any are left to take. A thread
// stays with its chain while the chain's next block is ready, then takes
// the first ready block in chain order. With none ready, a short spin,
// then sleep until some block is finished.
void renderSpanBlocks(void* context, int, int worker) {
    SpanJobs& jobs = *static_cast<SpanJobs*>(context);
    for (;;) {
        const uint32_t finished = jobs.finished.load(std::memory_order_acquire);
        bool open = false;
        int taken = -1;
        int k = 0;
        for (int i = 0; i < jobs.chainCount; ++i) {
            k = jobs.chains[i].next.load(std::memory_order_acquire);
            if (k >= jobs.blocks) continue;
            open = true;
            if (tryTake(jobs, i, k)) {
                taken = i;
                break;
            }
        }
        if (taken >= 0) {
            renderTaken(jobs, taken, k, worker);
            for (int stay = 1; stay < kStayBlocks && tryTake(jobs, taken, k + stay); ++stay) {
                renderTaken(jobs, taken, k + stay, worker);
            }
            continue;
        }
        if (!open) return;
        int spins = 0;
        while (jobs.finished.load(std::memory_order_acquire) == finished && spins < kSpinPauses) {
            spinPause();
            ++spins;
        }
        if (spins == kSpinPauses) sleepUntilMoved(jobs, finished);
    }
}

}  // namespace

void renderSpan(SynthEngine& e, int blocks) {
    SpanJobs jobs;
    jobs.engine = &e;
    jobs.buffers = e.spanBuffers;
    jobs.n = e.rates.blockSize;
    jobs.blocks = blocks;
    jobs.groupWidth = voiceGroupCapacity();
    jobs.voiceCount = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        jobs.channelVoices[c] = 0;
        jobs.channelGroups[c] = 0;
    }
    for (int v = 0; v < kVoiceCount; ++v) {
        if (e.voiceChannel[v] == kFreeVoice) continue;
        jobs.channelVoices[e.voiceChannel[v]] |= 1u << v;
        jobs.voices[jobs.voiceCount++] = v;
    }
    // As few groups as the lane width allows, the voices spread evenly over
    // them, so that no group's chain is much longer than another's.
    jobs.groups = (jobs.voiceCount + jobs.groupWidth - 1) / jobs.groupWidth;
    for (int g = 0; g <= jobs.groups; ++g) jobs.groupStart[g] = g * jobs.voiceCount / std::max(jobs.groups, 1);
    for (int g = 0; g < jobs.groups; ++g) {
        for (int j = jobs.groupStart[g]; j < jobs.groupStart[g + 1]; ++j) {
            jobs.channelGroups[e.voiceChannel[jobs.voices[j]]] |= 1u << g;
        }
    }

    // The channels with voices get a task; the others only their set-up,
    // which gives the same state once as once per block (their controls
    // cannot change inside the span), and the speech its steps.
    jobs.channelCount = 0;
    bool speechTask = false;
    for (int c = 0; c < kChannelCount; ++c) {
        if (jobs.channelVoices[c] != 0) {
            jobs.channels[jobs.channelCount++] = c;
            speechTask = speechTask || c == kSpeechChannel;
        } else {
            updateChannel(e, c);
        }
    }
    if (!speechTask) {
        for (int k = 0; k < blocks; ++k) e.speech.step();
    }
    jobs.stripChains = (jobs.channelCount + kStripsPerChain - 1) / kStripsPerChain;
    for (int t = 0; t < jobs.stripChains; ++t) jobs.stripGroups[t] = 0;
    for (int j = 0; j < jobs.channelCount; ++j) {
        jobs.stripGroups[j / kStripsPerChain] |= jobs.channelGroups[jobs.channels[j]];
    }
    jobs.chainCount = 1 + jobs.stripChains + jobs.groups;
    // No more threads than chains: a thread beyond them would find nothing.
    e.runOnWorkers(e.workers, renderSpanBlocks, &jobs, std::min(e.workers->threads(), jobs.chainCount));
}
