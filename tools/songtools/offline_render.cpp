#include "tools/songtools/offline_render.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "audio/audio_stream.h"
#include "dsp/dsp_math.h"
#include "engine/synth_engine.h"
#include "engine/worker_pool.h"
#include "player/song_player.h"

namespace {

constexpr float kUnitVolumeScale = 32768.0f;  // volume 1.0

// The 16-bit form of a piece of a request for the silence test, which
// converts only the frames it looks at.
constexpr size_t kSilenceChunk = 8;  // frames
static_assert(uint64_t(kLargestRequest) < kSilenceFrames);
int16_t pcmBuffer[2 * kSilenceChunk];

void checkThreads(int threads) {
    if (threads < 1 || threads > kMaxRenderThreads)
        throw std::invalid_argument("thread count " + std::to_string(threads) +
                                    " is not from 1 to " + std::to_string(kMaxRenderThreads));
}

void checkRequests(const std::vector<int>& requests) {
    if (requests.empty()) throw std::invalid_argument("no request sizes");
    for (int n : requests) {
        if (n < 8 || n > kLargestRequest || n % 8 != 0)
            throw std::invalid_argument("request size " + std::to_string(n) +
                                        " is not a multiple of 8 from 8 to " +
                                        std::to_string(kLargestRequest));
    }
}

// The last frame the output may hold (counted in frames delivered), by what
// is known so far, and why.
struct Limit {
    uint64_t frame;
    RenderStop reason;
};

Limit currentLimit(const RenderSettings& settings, const RenderSummary& summary,
                   std::optional<uint64_t> sectionEnd) {
    Limit limit{settings.maxFrames, RenderStop::maxFrames};
    // Song frames from the first frame delivered; none before it.
    auto delivered = [&](uint64_t songFrame) {
        return songFrame > summary.startFrame ? songFrame - summary.startFrame : 0;
    };
    if (sectionEnd && delivered(*sectionEnd) <= limit.frame)
        limit = {delivered(*sectionEnd), RenderStop::sectionEnd};
    if (!summary.songEnded) return limit;
    if (settings.tailFrames >= 0) {
        uint64_t end = delivered(summary.songEndFrame + uint64_t(settings.tailFrames));
        if (end < limit.frame || (end == limit.frame && limit.reason == RenderStop::maxFrames))
            limit = {end, RenderStop::tail};
    } else {
        uint64_t end = delivered(summary.songEndFrame + kLongestTailFrames);
        if (end < limit.frame) limit = {end, RenderStop::longestTail};
    }
    return limit;
}

// Whether frame i of pcmBuffer sounds: either of its samples is not 0.
bool sounds(size_t i) {
    uint32_t both;
    std::memcpy(&both, pcmBuffer + 2 * i, sizeof both);
    return both != 0;
}

// The index of the first sounding frame of the count frames at `frames`, or
// count; converted a piece at a time from the start.
size_t firstSounding(const float* frames, size_t count) {
    for (size_t start = 0; start < count; start += kSilenceChunk) {
        const size_t piece = std::min(kSilenceChunk, count - start);
        convertToPcm16(frames + 2 * start, piece, pcmBuffer);
        for (size_t i = 0; i < piece; ++i) {
            if (sounds(i)) return start + i;
        }
    }
    return count;
}

// The silent run at the end of count frames that follow a run of `run`
// silent frames; converted a piece at a time from the end, so that only
// the frames after the last sounding one are looked at.
uint64_t silentRunAfter(const float* frames, size_t count, uint64_t run) {
    size_t end = count;
    while (end > 0) {
        const size_t start = end > kSilenceChunk ? end - kSilenceChunk : 0;
        convertToPcm16(frames + 2 * start, end - start, pcmBuffer);
        for (size_t i = end; i > start; --i) {
            if (sounds(i - 1 - start)) return count - i;
        }
        end = start;
    }
    return run + count;
}

// Adds the samples of `count` frames that the 16-bit conversion clips, as
// it rounds and limits them.
void countClipped(const float* frames, size_t count, RenderSummary& summary) {
    for (size_t i = 0; i < 2 * count; ++i) {
        const int32_t v = roundToInt(frames[i] * kUnitVolumeScale);
        if (v >= -kSampleLimit && v <= kSampleLimit) continue;
        if (summary.clippedSamples++ == 0) summary.firstClippedFrame = summary.frames + i / 2;
    }
}

constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter before any tempo event
constexpr uint8_t kControllerStatus = 0xB0;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kStreamEnd = 0xFD;

// Runs the song's event points before `startFrame` through the sequencer and
// the engine without rendering, exactly as the render pacing spaces them,
// then silences every voice those events started. An event point at
// startFrame itself is left for the render.
void runThroughSilently(SongPlayer& player, uint64_t startFrame, RenderSummary& summary) {
    uint64_t frame = 0;
    while (frame < startFrame) {
        if (player.playing && player.framesToEvent == 0) {
            player.reachEventPoint();
            if (!player.playing) {
                summary.songEnded = true;
                summary.songEndFrame = frame;
            }
            continue;
        }
        const uint64_t n = std::min<uint64_t>(player.framesToEvent, startFrame - frame);
        frame += n;
        if (player.playing) player.framesToEvent -= uint32_t(n);
    }
    uint8_t stream[3 * 16 + 1];
    for (int c = 0; c < 16; ++c) {
        stream[3 * c] = uint8_t(kControllerStatus + c);
        stream[3 * c + 1] = kAllSoundOff;
        stream[3 * c + 2] = 0;
    }
    stream[3 * 16] = kStreamEnd;
    player.engine->processMidi(stream);
}

// Reads the 24-bit tick delta of global event i.
uint32_t globalDelta(const ParsedSong& song, uint32_t i) {
    const uint8_t* p = song.globalEvents + i;
    uint32_t n = song.globalEventCount;
    return uint32_t(p[0]) | uint32_t(p[n]) << 8 | uint32_t(p[2 * n]) << 16;
}

struct GlobalEvent {
    uint64_t tick;
    uint32_t tempo;
    uint32_t numerator;
    uint32_t denominator;
};

std::vector<GlobalEvent> globalEvents(const ParsedSong& song) {
    std::vector<GlobalEvent> events;
    uint64_t tick = 0;
    const uint32_t n = song.globalEventCount;
    for (uint32_t i = 0; i < n; ++i) {
        tick += globalDelta(song, i);
        const uint8_t* tempo = song.globalEvents + 3 * n + 4 * i;
        events.push_back({tick,
                          uint32_t(tempo[0]) | uint32_t(tempo[1]) << 8 | uint32_t(tempo[2]) << 16 |
                              uint32_t(tempo[3]) << 24,
                          song.globalEvents[7 * n + i], song.globalEvents[8 * n + i]});
    }
    return events;
}

// Whether the song's last event point has been reached, and at which
// song frame.
struct SongEnd {
    uint64_t startFrame = 0;  // the song frame of the first frame delivered
    bool songEnded = false;
    uint64_t songEndFrame = 0;
};

// The sequencer run ahead of the render: each event point's stream is
// given to the engine ahead of its frame, so that the engine's worker
// threads render on across it. Frames are counted as the engine delivers
// them in this render.
struct Lookahead {
    uint64_t delivered = 0;   // frames rendered so far
    uint64_t eventAt = 0;     // the player's next event point, not yet reached
    uint64_t stopBefore = 0;  // event points from here on are never reached
    bool held = false;        // the engine refused the stream of heldAt, still in the player's buffer
    uint64_t heldAt = 0;
};

// The end of the request that holds frame `limit`, the requests taken in
// turn from the first: where the render stops at the latest, so that an
// event point at or after it is never reached, however far ahead the
// sequencer runs.
uint64_t lastRequestEnd(const std::vector<int>& requests, uint64_t limit) {
    uint64_t cycle = 0;
    for (int n : requests) cycle += uint64_t(n);
    uint64_t end = limit / cycle * cycle;
    if (end > ~uint64_t{0} - 2 * cycle) return ~uint64_t{0};
    for (size_t r = 0; end <= limit; r = (r + 1) % requests.size()) end += uint64_t(requests[r]);
    return end;
}

// Reaches the event points before `target` (and before stopBefore), giving
// their streams ahead; stops at a refused stream, which then waits in the
// player's buffer for its frame.
void runAhead(SongPlayer& player, Lookahead& ahead, uint64_t target, SongEnd& summary) {
    SynthEngine& engine = *player.engine;
    while (!ahead.held && player.playing && ahead.eventAt < target && ahead.eventAt < ahead.stopBefore) {
        const uint64_t at = ahead.eventAt;
        engine.queueEventsAt(uint32_t(at - ahead.delivered));
        player.reachEventPoint();
        engine.queueEventsAt(kNoEventAhead);
        if (engine.takeRefusal()) {
            ahead.held = true;
            ahead.heldAt = at;
        }
        if (!player.playing) {
            summary.songEnded = true;
            summary.songEndFrame = summary.startFrame + at;
        } else {
            ahead.eventAt = at + player.framesToEvent;
        }
    }
}

// Renders n frames, with the sequencer a span of the engine's ahead, in
// pieces that end only at a stream the engine refused. The pieces give the
// same frames as one request would: the engine works in blocks whatever
// the calls, and every event point falls on the same frame.
void renderRequest(SongPlayer& player, Lookahead& ahead, float* buffer, int n, SongEnd& summary) {
    SynthEngine& engine = *player.engine;
    int done = 0;
    while (done < n) {
        runAhead(player, ahead, ahead.delivered + uint64_t(n - done) + kSpanFrames, summary);
        if (ahead.held && ahead.heldAt == ahead.delivered) {
            engine.processMidi(player.midiBuffer);
            ahead.held = false;
            continue;
        }
        const uint64_t next = ahead.held ? ahead.heldAt : player.playing ? ahead.eventAt : ~uint64_t{0};
        int piece = n - done;
        if (next - ahead.delivered < uint64_t(piece)) piece = int(next - ahead.delivered);
        // The engine may render ahead up to the next stream it has not been
        // given: once the song is over none comes.
        engine.setFramesToEvent(next == ~uint64_t{0} ? kNoEventAhead
                                                     : uint32_t(std::min<uint64_t>(next - ahead.delivered,
                                                                                   kNoEventAhead - 1)));
        engine.render(buffer + 2 * done, piece, nullptr, 0);
        done += piece;
        ahead.delivered += uint64_t(piece);
    }
}

// One request as rendered, with what was known once it was.
struct Rendered {
    std::vector<float> frames;  // interleaved
    int n = 0;
    AllocationStats voices{};
    SongEnd end;
};

// The requests in turn, rendered through the player and its engine, up to
// the one that ends where the render stops at the latest.
struct Renderer {
    SongPlayer& player;
    const std::vector<int>& requests;
    Lookahead ahead;
    SongEnd end;
    size_t next = 0;

    // False once there is no request left to render.
    bool render(Rendered& out) {
        if (ahead.delivered >= ahead.stopBefore) return false;
        out.n = requests[next];
        next = (next + 1) % requests.size();
        renderRequest(player, ahead, out.frames.data(), out.n, end);
        out.voices = player.engine->allocationStats();
        out.end = end;
        return true;
    }
};

// With worker threads the requests are rendered on a thread of their own
// (the one the engine's workers join), a few ahead of the calling thread,
// which tests, counts and hands on each in turn: the output's work is done
// beside the synthesis rather than between its spans. What the calling
// thread decides from a request depends on its frames and on what was
// known once it was rendered (carried with it), never on how far ahead the
// other thread is, so the output is the same. The hand-over is a ring of
// requests under a lock, the calling thread woken for a batch of them at a
// time (a wake-up costs about as much as the output's work on a request).
class RenderAhead {
public:
    static constexpr size_t kSlots = 32;
    static constexpr size_t kBatch = 8;

    RenderAhead(Renderer& renderer, size_t frames) : renderer_(renderer), slots_(kSlots) {
        for (Rendered& slot : slots_) slot.frames.resize(2 * frames);
        thread_ = std::thread([this] { run(); });
    }
    ~RenderAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The next request, or null once none is left; valid until release.
    Rendered* take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return rendered_ > used_ || finished_; });
        return rendered_ > used_ ? &slots_[used_ % kSlots] : nullptr;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++used_;
        }
        changed_.notify_all();
    }

private:
    void run() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || rendered_ - used_ < kSlots; });
                if (stop_) return;
            }
            // The slot is the renderer's alone until rendered_ counts it.
            const bool more = renderer_.render(slots_[rendered_ % kSlots]);
            bool wake;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (more) ++rendered_;
                finished_ = !more;
                wake = !more || rendered_ - used_ >= kBatch;
            }
            if (wake) changed_.notify_all();
            if (!more) return;
        }
    }

    Renderer& renderer_;
    std::vector<Rendered> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t rendered_ = 0;
    size_t used_ = 0;
    bool finished_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

namespace {

// An unsigned 128-bit sum of products of 64-bit numbers, in two words: the
// 32-bit targets have no 128-bit integer type.
struct WideSum {
    uint64_t high = 0;
    uint64_t low = 0;

    void addProduct(uint64_t a, uint64_t b) {
        const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
        const uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
        const uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh, highLow = aHigh * bLow;
        const uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFFu) + (highLow & 0xFFFFFFFFu);
        const uint64_t productLow = middle << 32 | (lowLow & 0xFFFFFFFFu);
        const uint64_t productHigh = aHigh * bHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
        low += productLow;
        high += productHigh + (low < productLow ? 1u : 0u);
    }

    // The quotient by a divisor below 2^63, by binary long division; its
    // low 64 bits.
    uint64_t dividedBy(uint64_t divisor) const {
        uint64_t quotient = 0, remainder = 0;
        for (int bit = 127; bit >= 0; --bit) {
            const uint64_t word = bit >= 64 ? high : low;
            remainder = remainder << 1 | (word >> (bit & 63) & 1u);
            quotient <<= 1;
            if (remainder >= divisor) {
                remainder -= divisor;
                quotient |= 1u;
            }
        }
        return quotient;
    }
};

}  // namespace

std::optional<uint64_t> frameOfPoint(const ParsedSong& song, const SongPoint& point) {
    if (!point.isPosition) return point.frame;
    const std::vector<GlobalEvent> events = globalEvents(song);
    const uint64_t quarter = song.ticksPerQuarter;

    // The bar grid: bar `gridBar` starts at `gridTick`, in the meter given.
    uint64_t gridTick = 0, gridBar = 1;
    uint32_t numerator = 4, denominator = 4;
    auto beatTicks = [&] { return denominator ? 4 * quarter / denominator : quarter; };
    for (const GlobalEvent& e : events) {
        if (e.numerator == 0 || (e.numerator == numerator && e.denominator == denominator)) continue;
        const uint64_t bar = numerator * beatTicks();
        const uint64_t bars = bar ? (e.tick - gridTick + bar - 1) / bar : 0;
        if (point.bar < gridBar + bars) break;
        gridTick = std::max(gridTick + bars * bar, e.tick);
        gridBar += bars;
        numerator = e.numerator;
        denominator = e.denominator;
    }
    if (point.beat < 1 || point.beat > numerator || point.bar < gridBar) return std::nullopt;
    const uint64_t target = gridTick + (point.bar - gridBar) * numerator * beatTicks() +
                            (point.beat - 1) * beatTicks() + point.tick;

    // The frames of the pacing: the products of ticks and tempo factors add
    // up exactly, and the sum is divided once (the pacing carries remainders).
    WideSum sum;
    uint64_t tick = 0;
    uint64_t factor = uint64_t(kDefaultTempo) * 441u;
    for (const GlobalEvent& e : events) {
        if (e.tick >= target) break;
        sum.addProduct(e.tick - tick, factor);
        tick = e.tick;
        factor = uint64_t(uint32_t(e.tempo * 441u));
    }
    sum.addProduct(target - tick, factor);
    return sum.dividedBy(song.tickDivisor);
}

std::string sectionProblem(const ParsedSong& song, const RenderSettings& settings) {
    const std::optional<uint64_t> start = frameOfPoint(song, settings.from);
    const std::optional<uint64_t> end =
        settings.to ? frameOfPoint(song, *settings.to) : std::optional<uint64_t>();
    if (!start || (settings.to && !end)) return "a section point names a beat outside its bar";
    if (end && *end <= *start) return "the section ends before it starts";
    return {};
}

void convertToPcm16(const float* frames, size_t count, int16_t* samples) {
    convertSamples(frames, samples, uint32_t(count * 4), kUnitVolumeScale);
}

RenderSummary renderSong(const SongImage& image, const RenderSettings& settings,
                         const FrameSink& sink, const RenderProgress& progress) {
    checkRequests(settings.requests);
    checkThreads(settings.threads);
    RenderSummary summary;

    AudioStream::useDevice(nullptr);
    useDeterministicSeeds(settings.seed);
    SongPlayer& player = SongPlayer::instance();
    player.open(image, nullptr);
    if (player.parseResult != 1) {
        player.stop();
        return summary;
    }
    if (std::string problem = sectionProblem(player.song, settings); !problem.empty()) {
        player.stop();
        throw std::invalid_argument(problem);
    }
    const std::optional<uint64_t> start = frameOfPoint(player.song, settings.from);
    std::optional<uint64_t> sectionEnd;
    if (settings.to) sectionEnd = frameOfPoint(player.song, *settings.to);
    player.play();
    if (*start > 0) runThroughSilently(player, *start, summary);
    summary.startFrame = *start;
    player.engine->clearAllocationStats();
    // The pool lives for this render only; the engine lets go of it however
    // the render ends. One thread renders through it too, so that the
    // sequencer runs ahead on any number of threads alike.
    WorkerPool pool(settings.threads);
    struct Attach {
        SynthEngine& engine;
        ~Attach() { engine.setWorkers(nullptr); }
    } attach{*player.engine};
    player.engine->setWorkers(&pool);
    Renderer renderer{player, settings.requests, {}, {}};
    renderer.ahead.eventAt = player.playing ? player.framesToEvent : 0;
    renderer.ahead.stopBefore = lastRequestEnd(settings.requests, currentLimit(settings, summary, sectionEnd).frame);
    renderer.end = {summary.startFrame, summary.songEnded, summary.songEndFrame};
    const size_t largest = size_t(*std::max_element(settings.requests.begin(), settings.requests.end()));
    Rendered alone;
    std::optional<RenderAhead> beside;
    if (settings.threads > 1) {
        beside.emplace(renderer, largest);
    } else {
        alone.frames.resize(2 * largest);
    }

    // Frames that are silent in 16-bit form, ending at the last frame kept.
    uint64_t silentRun = 0;
    bool done = false;
    while (!done) {
        Rendered* request = beside ? beside->take() : renderer.render(alone) ? &alone : nullptr;
        if (request == nullptr) break;
        const int n = request->n;
        const float* const renderBuffer = request->frames.data();
        summary.voices = request->voices;
        summary.songEnded = request->end.songEnded;
        summary.songEndFrame = request->end.songEndFrame;

        // The limit and the silence test depend on what is known after the
        // request and on each frame's own index, so the cut falls on the
        // same frame whatever the request sizes.
        const Limit limit = currentLimit(settings, summary, sectionEnd);
        const uint64_t room = limit.frame > summary.frames ? limit.frame - summary.frames : 0;
        const size_t reachable = size_t(std::min<uint64_t>(room, uint64_t(n)));
        size_t keep = reachable;
        if (settings.tailFrames < 0) {
            // The frames before `from` cannot stop the render: frame i may
            // once its song frame + 1 is a second past the song's end.
            size_t from = reachable;
            if (summary.songEnded) {
                const uint64_t first = summary.startFrame + summary.frames;
                const uint64_t earliest = summary.songEndFrame + kSilenceFrames;
                from = earliest > first + 1 ? size_t(std::min<uint64_t>(earliest - first - 1, reachable)) : 0;
            }
            silentRun = silentRunAfter(renderBuffer, from, silentRun);
            if (from < reachable) {
                // A request is shorter than a second, so the run can reach
                // a second only on a silent frame before its first sounding
                // one; the first such frame stops the render.
                const size_t sounding = from + firstSounding(renderBuffer + 2 * from, reachable - from);
                if (sounding > from && silentRun + (sounding - from) >= kSilenceFrames) {
                    keep = from + (silentRun >= kSilenceFrames ? 0 : size_t(kSilenceFrames - silentRun) - 1) + 1;
                    summary.stop = RenderStop::silence;
                    done = true;
                } else {
                    silentRun = silentRunAfter(renderBuffer + 2 * from, reachable - from, silentRun);
                }
            }
        }
        if (!done && reachable < size_t(n)) {
            summary.stop = limit.reason;
            done = true;
        }
        countClipped(renderBuffer, keep, summary);
        if (keep > 0 && !sink(renderBuffer, keep)) {
            summary.stop = RenderStop::sinkFailed;
            done = true;
        } else {
            summary.frames += keep;
        }
        if (progress) progress(summary.frames, summary);
        if (beside) beside->release();
    }
    beside.reset();
    player.stop();
    return summary;
}
