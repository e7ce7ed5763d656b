// Worker threads: every task of every job runs exactly once, on a worker
// index the caller can size its scratch by, and the engine renders the same
// bits on any number of threads, block by block and rendering ahead over
// spans up to the next event.

#include "engine/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <iterator>

#include "audio/audio_stream.h"
#include "engine/synth_engine.h"
#include "player/song_player.h"
#include "song/embedded_song.h"
#include "tests/engine/engine_test_support.h"
#include "tools/midi/song_conversion.h"
#include "tools/songtools/dense_song.h"
#include "tools/songtools/offline_render.h"

namespace {

struct Tally {
    std::atomic<int> runs[64];
    std::atomic<int> badWorker{0};
    int threads = 0;
};

void countTask(void* context, int task, int worker) {
    Tally& tally = *static_cast<Tally*>(context);
    tally.runs[task].fetch_add(1);
    if (worker < 0 || worker >= tally.threads) tally.badWorker.fetch_add(1);
}

// Many short jobs back to back, of changing sizes, are where a worker that
// is late for one job could run a task of the next.
TEST(WorkerPool, EveryTaskOfEveryJobRunsOnce) {
    for (int threads : {1, 2, 3, 8}) {
        WorkerPool pool(threads);
        ASSERT_EQ(pool.threads(), threads);
        for (int job = 0; job < 2000; ++job) {
            Tally tally;
            tally.threads = threads;
            for (auto& r : tally.runs) r.store(0);
            const int count = 1 + job % 40;
            pool.run(countTask, &tally, count);
            for (int t = 0; t < 64; ++t) {
                ASSERT_EQ(tally.runs[t].load(), t < count ? 1 : 0)
                    << "threads " << threads << " job " << job << " task " << t;
            }
            ASSERT_EQ(tally.badWorker.load(), 0);
        }
    }
}

// A job of at most threads() tasks runs each on a thread of its own, task
// t on thread t, all at once: the block scheduler's threads wait for each
// other's chains. Each task waits, for a bounded time, until every task of
// the job has started; tasks run one after another on some thread would
// time out.
struct Meeting {
    std::atomic<int> arrived{0};
    std::atomic<int> metAll{0};
    std::atomic<int> wrongThread{0};
    int count = 0;
};

void meet(void* context, int task, int worker) {
    Meeting& m = *static_cast<Meeting*>(context);
    if (worker != task) m.wrongThread.fetch_add(1);
    m.arrived.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m.arrived.load() < m.count && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (m.arrived.load() >= m.count) m.metAll.fetch_add(1);
}

TEST(WorkerPool, TasksOfAJobNoLongerThanThePoolRunAtOnce) {
    for (int threads : {2, 3, 8}) {
        WorkerPool pool(threads);
        for (int job = 0; job < 200; ++job) {
            Meeting m;
            m.count = 1 + job % threads;
            pool.run(meet, &m, m.count);
            ASSERT_EQ(m.metAll.load(), m.count) << "threads " << threads << " job " << job;
            ASSERT_EQ(m.wrongThread.load(), 0) << "threads " << threads << " job " << job;
        }
    }
}

// The dense song, all 32 voices and every strip busy, then its tail.
std::vector<float> renderDense(WorkerPool* pool) {
    auto engine = std::make_unique<SynthEngine>();
    useDeterministicSeeds(3);
    const std::vector<uint8_t> bank = dense::patchBank();
    dense::start(*engine, bank);
    engine->setWorkers(pool);
    std::vector<float> out, buffer(2 * dense::kRequestFrames);
    const int requests = dense::requestsFor(4);
    for (int r = 0; r < requests; ++r) {
        dense::playRequest(*engine, r, buffer.data());
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    dense::releaseAll(*engine, dense::lastRound(requests));
    for (int r = 0; r < dense::requestsFor(1); ++r) {
        engine->render(buffer.data(), dense::kRequestFrames, nullptr, 0);
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    return out;
}

TEST(WorkerPool, EngineRendersTheSameBitsOnAnyNumberOfThreads) {
    const std::vector<float> alone = renderDense(nullptr);
    for (int threads : {2, 4, 5, 6, 8}) {
        WorkerPool pool(threads);
        const std::vector<float> shared = renderDense(&pool);
        ASSERT_EQ(shared.size(), alone.size());
        EXPECT_EQ(0, std::memcmp(shared.data(), alone.data(), sizeof(float) * alone.size()))
            << threads << " threads";
    }
}

// Scripted renders: MIDI messages at given frames, the engine told before
// each render call how far off the next one is, so that with workers it
// renders ahead over spans that end at odd frames inside blocks; or every
// message given ahead of its frame (as the offline renderer gives them),
// so that the workers render across them, a message the engine refuses
// then given at its frame.
struct TimedMessage {
    uint32_t frame;
    std::vector<uint8_t> bytes;  // without the stream's terminator
};

struct ScriptCase {
    std::string name;
    std::vector<TimedMessage> messages;  // in frame order
    uint32_t tailFrames;                 // rendered after the last message, with no event ahead
};

constexpr uint8_t kSineProgram = 16;  // after the dense song's 16 patches
constexpr uint8_t kWobbleProgram = 17;

// The sine with a free-running LFO 1 (not synced to notes) bending its
// pitch: a voice's next note starts from where the LFO was left, so it
// tells how many block steps the voice took, also while it was free.
PatchDescription wobblePatch() {
    PatchDescription p = enginetest::sinePatch();
    p.params[44] = 0;    // sawtooth
    p.params[45] = 0;    // no key sync
    p.params[47] = 100;  // rate
    p.params[50] = 127;  // amount
    p.mods.push_back({10, 127, 1});  // LFO 1 onto the transpose
    return p;
}

std::vector<uint8_t> scriptBank() {
    std::vector<PatchDescription> patches;
    for (int c = 0; c < 16; ++c) patches.push_back(dense::patch(c));
    patches.push_back(enginetest::sinePatch());
    patches.push_back(wobblePatch());
    return enginetest::buildPatchBank(patches);
}

const char* const kScriptTexts[2] = {"!aa_ !iy_ ", "!ow_ "};

enum class Giving { atTheirFrames, ahead };

std::vector<float> renderScript(const ScriptCase& script, WorkerPool* pool, Giving giving) {
    auto engine = enginetest::makeEngine();
    useDeterministicSeeds(5);
    const std::vector<uint8_t> bank = scriptBank();
    engine->init(bank.data(), dense::kRate);
    engine->setGlobalParams(dense::kGlobals);
    const char* slots[kSpeechSlots] = {kScriptTexts[0], kScriptTexts[1]};
    engine->setTexts(slots);
    engine->setWorkers(pool);
    // Render calls of changing odd sizes, none longer than the frames left
    // to the next message.
    constexpr int kPieces[] = {77, 1024, 5, 2000, 301, 128};
    std::vector<float> out, buffer(2 * 2000);
    size_t piece = 0;
    uint32_t at = 0;
    const auto renderUpTo = [&](uint32_t end, bool last) {
        while (at < end) {
            const uint32_t n = std::min<uint32_t>(uint32_t(kPieces[piece++ % std::size(kPieces)]), end - at);
            engine->setFramesToEvent(last ? kNoEventAhead : end - at);
            engine->render(buffer.data(), int32_t(n), nullptr, 0);
            out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * n);
            at += n;
        }
    };
    const auto streamOf = [](const TimedMessage& m) {
        std::vector<uint8_t> stream = m.bytes;
        stream.push_back(0xFD);
        return stream;
    };
    size_t next = 0;  // the first message not given yet
    while (next < script.messages.size()) {
        if (giving == Giving::ahead) {
            bool refused = false;
            for (; next < script.messages.size() && !refused; ++next) {
                const TimedMessage& m = script.messages[next];
                EXPECT_TRUE(engine->queueEventsAt(m.frame - at));
                engine->processMidi(streamOf(m).data());
                engine->queueEventsAt(kNoEventAhead);
                refused = engine->takeRefusal();
            }
            if (!refused) break;
            --next;
        }
        const TimedMessage& m = script.messages[next++];
        renderUpTo(m.frame, false);
        engine->processMidi(streamOf(m).data());
    }
    renderUpTo(std::max(at, script.messages.back().frame) + script.tailFrames, true);
    engine->setWorkers(nullptr);
    return out;
}

std::vector<uint8_t> programsForAll() {
    std::vector<uint8_t> bytes;
    for (int c = 0; c < 16; ++c) bytes.insert(bytes.end(), {uint8_t(0xC0 | c), uint8_t(c)});
    return bytes;
}

std::vector<uint8_t> notesOnAll(uint8_t base, uint8_t velocity) {
    std::vector<uint8_t> bytes;
    for (int c = 0; c < 16; ++c) {
        bytes.insert(bytes.end(), {uint8_t(0x90 | c), uint8_t(base + c), velocity});
        bytes.insert(bytes.end(), {uint8_t(0x90 | c), uint8_t(base + c + 7), velocity});
    }
    return bytes;
}

// Note-ons of `count` keys from `first` up on one channel.
std::vector<uint8_t> chord(int channel, uint8_t first, int count, uint8_t velocity) {
    std::vector<uint8_t> bytes;
    for (int k = 0; k < count; ++k) bytes.insert(bytes.end(), {uint8_t(0x90 | channel), uint8_t(first + k), velocity});
    return bytes;
}

std::vector<ScriptCase> scriptCases() {
    const uint8_t sine = kSineProgram;
    return {
        // One channel holding more voices than an even share of the
        // threads', so that its voices are cut into pieces on several
        // threads, each adding into the channel's buffer after the one
        // before; then channel 15's voices cut likewise, the speech after
        // the last piece of them.
        {"one channel holding most of the voices",
         {{0, {0xC1, sine, 0xCF, sine}},
          {3, chord(1, 40, 20, 100)},
          {5, chord(15, 50, 6, 90)},
          {2000, {0x90, 60, 100}},
          {9001, chord(1, 40, 10, 0)},
          {15000, chord(15, 60, 10, 80)},
          {22050, chord(1, 50, 10, 0)},
          {30000, chord(15, 50, 20, 0)}},
         10000},
        // A voice that ends early in a long span is free for the rest of
        // it: no block steps its LFO there, so its next note, long after,
        // starts the LFO where the block render leaves it.
        {"a voice freed inside a span",
         {{0, {0xC0, kWobbleProgram}},
          {3, {0x90, 60, 100}},
          {1001, {0x80, 60, 0}},
          {20000, {0x90, 60, 100}}},
         10000},
        // All 32 voices and every strip busy, struck again (steals), then
        // released into the effect tails.
        {"every unit busy",
         {{0, programsForAll()},
          {1, notesOnAll(40, 100)},
          {44100 + 37, notesOnAll(43, 90)},
          {2 * 44100 + 101, notesOnAll(43, 0)}},
         44100},
        // Short voices that end one block after their release, inside the
        // quiet stretches; notes struck at odd frames, mid-block, one
        // frame apart and thousands apart; the pool full, so that notes
        // steal.
        {"voices ending and starting inside spans",
         {{0, {0xC0, sine, 0xC1, sine, 0xC2, 2}},
          {3, {0x90, 60, 100}},
          {4, {0x91, 64, 100, 0x92, 50, 90}},
          {1001, {0x80, 60, 0}},
          {1002, {0x90, 61, 100}},
          {9001, {0x81, 64, 0, 0x80, 61, 0}},
          {9133, notesOnAll(30, 80)},
          {9134, {0x90, 70, 127}},
          {20011, {0x80, 70, 0, 0x91, 30 + 1, 0}},
          {33333, {0x92, 50, 0}}},
         30000},
        // Program changes that free a channel's sounding voices, and
        // controller changes that move the strips' and voices' set-ups.
        {"program and controller changes",
         {{0, programsForAll()},
          {7, notesOnAll(48, 110)},
          {5003, {0xC3, 9, 0xC4, sine, 0xB0, 1, 100, 0xB5, 7, 20}},
          {5004, {0x93, 60, 100, 0x94, 61, 100}},
          {12345, {0xB0, 1, 0, 0xB6, 2, 127, 0xC5, 5}},
          {20001, {0xC3, 3, 0xB3, 123, 0}},
          {30029, notesOnAll(48, 0)}},
         20000},
        // The speech on channel 15: texts chosen and restarted, its speed
        // and formants moved, its words waiting for notes.
        {"speech",
         {{0, {0xCF, 15, 0xBF, 4, 0, 0xBF, 7, 127}},
          {2000, {0x9F, 45, 100}},
          {11025, {0x8F, 45, 0}},
          {14001, {0xBF, 5, 90, 0x9F, 47, 100}},
          {25000, {0xBF, 4, 1, 0xBF, 4, 66}},
          {25013, {0x8F, 47, 0, 0x9F, 52, 100}},
          {40000, {0x8F, 52, 0}}},
         20000},
        // System messages, which the engine takes only at their frames: a
        // reset between two notes given ahead, another message of no effect
        // that cannot be given ahead, and notes after them.
        {"system messages among messages given ahead",
         {{0, programsForAll()},
          {5, notesOnAll(45, 100)},
          {6001, {0x90, 57, 0, 0xFE}},
          {6002, {0x93, 60, 100}},
          {15005, {0xFF}},
          {15006, {0xC0, kWobbleProgram, 0x90, 62, 100}},
          {25000, {0x80, 62, 0}}},
         10000},
    };
}

TEST(WorkerPool, ScriptedRendersAreTheSameBitsOnAnyNumberOfThreads) {
    for (const ScriptCase& script : scriptCases()) {
        const std::vector<float> alone = renderScript(script, nullptr, Giving::atTheirFrames);
        // The script must make sound, or the comparison proves little.
        float peak = 0.0f;
        for (float v : alone) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 1e-3f) << script.name;
        for (const Giving giving : {Giving::atTheirFrames, Giving::ahead}) {
            for (int threads : {1, 2, 3, 4, 5, 6, 8}) {
                WorkerPool pool(threads);
                const std::vector<float> shared = renderScript(script, &pool, giving);
                ASSERT_EQ(shared.size(), alone.size()) << script.name;
                size_t first = 0;
                while (first < alone.size() &&
                       std::memcmp(&shared[first], &alone[first], sizeof(float)) == 0) {
                    ++first;
                }
                EXPECT_EQ(first, alone.size())
                    << script.name << (giving == Giving::ahead ? ", given ahead, " : ", ") << threads
                    << " threads: first differing value at frame " << first / 2;
            }
        }
    }
}

// The song through the player's own path, as the audio output plays it:
// each event point's stream at its frame, the engine on the calling thread
// alone; `frames` frames in requests of 1024.
std::vector<float> renderThroughPlayer(const SongImage& image, size_t frames) {
    AudioStream::useDevice(nullptr);
    useDeterministicSeeds(kDefaultRenderSeed);
    SongPlayer& player = SongPlayer::instance();
    player.open(image, nullptr);
    player.play();
    std::vector<float> out(2 * frames);
    for (size_t at = 0; at < frames; at += 1024) {
        renderAudio(nullptr, out.data() + 2 * at, int(std::min<size_t>(1024, frames - at)));
    }
    player.stop();
    return out;
}

// A MIDI file of the corpus that the test set-up installs (Debian's
// openttd-openmsx), imported with the default bank.
std::vector<uint8_t> importedMidiSong() {
    const std::string path = "/usr/share/games/openttd/baseset/openmsx/boogi_marabi_redfarn.mid";
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << path << " is missing (scripts/setup.sh installs openttd-openmsx)";
    const Conversion conversion = convertInput(bytes, path, nullptr, ImportOptions{});
    EXPECT_TRUE(conversion.ok) << (conversion.errors.empty() ? "" : conversion.errors[0]);
    std::vector<uint8_t> image;
    std::vector<std::string> errors;
    if (conversion.ok) {
        EXPECT_TRUE(songImageOf(conversion.song, path, image, errors));
    }
    return image;
}

// Through the offline renderer, whose sequencer runs ahead and gives the
// engine each event point's stream before its frame, so that the workers
// render across the events: the embedded song's first seconds, the dense
// song with a short tail and a MIDI import, on every number of threads,
// are the same bits as through the player's own path.
TEST(WorkerPool, SongRendersAreTheSameBitsOnAnyNumberOfThreads) {
    const std::vector<uint8_t> dense = dense::songImage(4);
    const std::vector<uint8_t> midi = importedMidiSong();
    ASSERT_FALSE(midi.empty());
    struct SongCase {
        const char* name;
        SongImage image;
    };
    const SongCase songs[] = {{"embedded", embeddedSong()},
                              {"dense", SongImage{dense.data(), dense.size()}},
                              {"MIDI import", SongImage{midi.data(), midi.size()}}};
    for (const SongCase& song : songs) {
        const auto render = [&](int threads) {
            RenderSettings settings;
            settings.threads = threads;
            settings.tailFrames = kRenderRate / 2;
            settings.to = SongPoint{false, 8 * kRenderRate};
            // Mixed request sizes, as the audio output asks for them.
            settings.requests = {1024, 912, 8, 4096, 1768};
            std::vector<float> out;
            renderSong(song.image, settings, [&](const float* frames, size_t count) {
                out.insert(out.end(), frames, frames + 2 * count);
                return true;
            });
            return out;
        };
        const std::vector<float> first = render(1);
        ASSERT_GT(first.size(), size_t{0}) << song.name;
        const std::vector<float> player = renderThroughPlayer(song.image, first.size() / 2);
        float peak = 0.0f;
        for (float v : player) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 1e-3f) << song.name;
        for (int threads : {1, 2, 3, 4, 8}) {
            const std::vector<float> shared = threads == 1 ? first : render(threads);
            ASSERT_EQ(shared.size(), player.size()) << song.name << ", " << threads << " threads";
            EXPECT_EQ(0, std::memcmp(shared.data(), player.data(), sizeof(float) * player.size()))
                << song.name << ", " << threads << " threads";
        }
    }
}

}  // namespace
