#pragma once
// Offline rendering: a song image played through the player exactly as the
// audio output plays it (the same renderAudio requests, in multiples of 8
// frames, on the same static player and engine), with no audio device. The
// voices' random seeds come from a fixed sequence, so one song and one seed
// always give the same frames.
//
// The output is cut at a frame that depends on the song alone, never on the
// request sizes used to drive the player: a tail of a given number of frames
// after the song's last event point; or, without a tail, the first frame at
// which the 16-bit output has been silent for one second (44100 frames) and
// at least one second has passed since the song's end, at the latest 60
// seconds after it; and never beyond a length limit. A section render starts
// at a later point of the song: every event point before it runs through the
// sequencer and the engine without any sound being rendered, so programs,
// controllers, tempo and speech texts are in place, and then every voice is
// silenced; it may also end at a given point. Frames are 44100 Hz
// interleaved stereo floats; the 16-bit form is the audio output's own
// conversion at volume 1.0.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/synth_engine.h"
#include "player/song_image.h"

constexpr uint32_t kRenderRate = 44100;
constexpr uint32_t kDefaultRenderSeed = 1;
constexpr uint64_t kSilenceFrames = kRenderRate;          // one second
constexpr uint64_t kLongestTailFrames = 60ull * kRenderRate;
constexpr uint64_t kDefaultMaxFrames = 600ull * kRenderRate;
constexpr int kLargestRequest = 16376;  // the audio output asks for fewer than 16384 frames

// A point of the song: a frame counted from its start, or a position
// bar:beat:tick counted from 1:1 in the meter that the song's tempo events
// carry (a bar grid that starts again at each change of meter).
struct SongPoint {
    bool isPosition = false;
    uint64_t frame = 0;
    uint32_t bar = 1;
    uint32_t beat = 1;
    uint32_t tick = 0;
};

// The frame at which the song reaches `point`, by the player's own tempo
// arithmetic; nullopt for a beat outside its bar.
std::optional<uint64_t> frameOfPoint(const ParsedSong& song, const SongPoint& point);

struct RenderSettings {
    uint32_t seed = kDefaultRenderSeed;
    int64_t tailFrames = -1;  // frames kept after the song's end; negative: cut at silence
    uint64_t maxFrames = kDefaultMaxFrames;
    // renderAudio request sizes in frames, used in turn; each a multiple of 8
    // from 8 to kLargestRequest.
    std::vector<int> requests = {1024};
    SongPoint from;                 // the first frame rendered
    std::optional<SongPoint> to;    // the output stops here (before the other limits)
    // Threads the engine renders on (1 to kMaxRenderThreads); the frames are
    // the same for any count.
    int threads = 1;
};

enum class RenderStop { tail, silence, longestTail, maxFrames, sectionEnd, sinkFailed, notParsed };

struct RenderSummary {
    RenderStop stop = RenderStop::notParsed;
    uint64_t frames = 0;        // frames handed to the sink
    uint64_t startFrame = 0;    // song frame of the first of them
    bool songEnded = false;
    uint64_t songEndFrame = 0;  // song frame of the song's last event point
    // Voice allocation over the frames rendered (the silent run-through
    // before a section does not count).
    AllocationStats voices{};
    // Samples of the frames handed to the sink that the 16-bit conversion
    // holds at full scale (beyond it, or not a number), and the first frame
    // (counted as `frames`) that holds one.
    uint64_t clippedSamples = 0;
    uint64_t firstClippedFrame = 0;
};

// Receives consecutive interleaved stereo frames; returns false to abort.
using FrameSink = std::function<bool(const float* frames, size_t count)>;
// Told the frames rendered so far after each request.
using RenderProgress = std::function<void(uint64_t frames, const RenderSummary& summary)>;

// What is wrong with the section of `settings` in `song` (a beat outside its
// bar, an end not after the start), or an empty text.
std::string sectionProblem(const ParsedSong& song, const RenderSettings& settings);

// Renders `image` into `sink`. A song that does not parse is not played
// (stop notParsed, no frames). Throws std::invalid_argument for request sizes
// that are not multiples of 8 within 8..kLargestRequest, for a section
// that sectionProblem refuses and for thread counts outside
// 1..kMaxRenderThreads.
RenderSummary renderSong(const SongImage& image, const RenderSettings& settings,
                         const FrameSink& sink, const RenderProgress& progress = {});

// The 16-bit conversion of the audio output at volume 1.0.
void convertToPcm16(const float* frames, size_t count, int16_t* samples);

