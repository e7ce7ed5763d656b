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
// seconds after it; and never beyond a length limit. Frames are 44100 Hz
// interleaved stereo floats; the 16-bit form is the audio output's own
// conversion at volume 1.0.

#include <cstdint>
#include <functional>
#include <vector>

#include "player/song_image.h"

constexpr uint32_t kRenderRate = 44100;
constexpr uint32_t kDefaultRenderSeed = 1;
constexpr uint64_t kSilenceFrames = kRenderRate;          // one second
constexpr uint64_t kLongestTailFrames = 60ull * kRenderRate;
constexpr uint64_t kDefaultMaxFrames = 600ull * kRenderRate;
constexpr int kLargestRequest = 16376;  // the audio output asks for fewer than 16384 frames

struct RenderSettings {
    uint32_t seed = kDefaultRenderSeed;
    int64_t tailFrames = -1;  // frames kept after the song's end; negative: cut at silence
    uint64_t maxFrames = kDefaultMaxFrames;
    // renderAudio request sizes in frames, used in turn; each a multiple of 8
    // from 8 to kLargestRequest.
    std::vector<int> requests = {1024};
};

enum class RenderStop { tail, silence, longestTail, maxFrames, sinkFailed, notParsed };

struct RenderSummary {
    RenderStop stop = RenderStop::notParsed;
    uint64_t frames = 0;        // frames handed to the sink
    bool songEnded = false;
    uint64_t songEndFrame = 0;  // frame of the song's last event point
};

// Receives consecutive interleaved stereo frames; returns false to abort.
using FrameSink = std::function<bool(const float* frames, size_t count)>;
// Told the frames rendered so far after each request.
using RenderProgress = std::function<void(uint64_t frames, const RenderSummary& summary)>;

// Renders `image` into `sink`. A song that does not parse is not played
// (stop notParsed, no frames). Throws std::invalid_argument for request sizes
// that are not multiples of 8 within 8..kLargestRequest.
RenderSummary renderSong(const SongImage& image, const RenderSettings& settings,
                         const FrameSink& sink, const RenderProgress& progress = {});

// The 16-bit conversion of the audio output at volume 1.0.
void convertToPcm16(const float* frames, size_t count, int16_t* samples);
