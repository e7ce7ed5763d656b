#include "tools/songtools/offline_render.h"

#include <stdexcept>
#include <string>

#include "audio/audio_stream.h"
#include "dsp/dsp_math.h"
#include "player/song_player.h"

namespace {

constexpr float kUnitVolumeScale = 32768.0f;  // volume 1.0

// Request buffers: the player writes interleaved floats, the silence test
// reads their 16-bit form.
float renderBuffer[2 * kLargestRequest];
int16_t pcmBuffer[2 * kLargestRequest];

void checkRequests(const std::vector<int>& requests) {
    if (requests.empty()) throw std::invalid_argument("no request sizes");
    for (int n : requests) {
        if (n < 8 || n > kLargestRequest || n % 8 != 0)
            throw std::invalid_argument("request size " + std::to_string(n) +
                                        " is not a multiple of 8 from 8 to " +
                                        std::to_string(kLargestRequest));
    }
}

// The last frame the output may hold, by what is known so far, and why.
struct Limit {
    uint64_t frame;
    RenderStop reason;
};

Limit currentLimit(const RenderSettings& settings, const RenderSummary& summary) {
    Limit limit{settings.maxFrames, RenderStop::maxFrames};
    if (!summary.songEnded) return limit;
    if (settings.tailFrames >= 0) {
        uint64_t end = summary.songEndFrame + uint64_t(settings.tailFrames);
        if (end <= limit.frame) limit = {end, RenderStop::tail};
    } else {
        uint64_t end = summary.songEndFrame + kLongestTailFrames;
        if (end < limit.frame) limit = {end, RenderStop::longestTail};
    }
    return limit;
}

// Renders n frames from frame `first` on through the player's callback, in
// pieces that end at event points, so that the frame at which the song's last
// event point is reached is known exactly. The pieces give the same frames as
// one request would: the engine works in blocks whatever the calls, and every
// event point falls on the same frame.
void renderRequest(SongPlayer& player, float* buffer, int n, uint64_t first,
                   RenderSummary& summary) {
    int done = 0;
    while (done < n) {
        const bool wasPlaying = player.playing != 0;
        if (wasPlaying && player.framesToEvent == 0) {
            player.reachEventPoint();
        } else {
            int piece = n - done;
            if (wasPlaying && player.framesToEvent < uint32_t(piece)) piece = int(player.framesToEvent);
            renderAudio(nullptr, buffer + 2 * done, piece);
            done += piece;
        }
        if (wasPlaying && !player.playing) {
            summary.songEnded = true;
            summary.songEndFrame = first + uint64_t(done);
        }
    }
}

}  // namespace

void convertToPcm16(const float* frames, size_t count, int16_t* samples) {
    convertSamples(frames, samples, uint32_t(count * 4), kUnitVolumeScale);
}

RenderSummary renderSong(const SongImage& image, const RenderSettings& settings,
                         const FrameSink& sink, const RenderProgress& progress) {
    checkRequests(settings.requests);
    RenderSummary summary;

    AudioStream::useDevice(nullptr);
    useDeterministicSeeds(settings.seed);
    SongPlayer& player = SongPlayer::instance();
    player.open(image, nullptr);
    if (player.parseResult != 1) {
        player.stop();
        return summary;
    }
    player.play();

    // Frames that are silent in 16-bit form, ending at the last frame kept.
    uint64_t silentRun = 0;
    size_t nextRequest = 0;
    bool done = false;
    while (!done) {
        int n = settings.requests[nextRequest];
        nextRequest = (nextRequest + 1) % settings.requests.size();
        renderRequest(player, renderBuffer, n, summary.frames, summary);
        convertToPcm16(renderBuffer, size_t(n), pcmBuffer);

        // The cut is decided frame by frame from the frame's own index, so
        // it falls on the same frame whatever the request sizes.
        size_t keep = 0;
        while (keep < size_t(n)) {
            uint64_t frame = summary.frames + keep;
            Limit limit = currentLimit(settings, summary);
            if (frame >= limit.frame) {
                summary.stop = limit.reason;
                done = true;
                break;
            }
            bool silent = pcmBuffer[2 * keep] == 0 && pcmBuffer[2 * keep + 1] == 0;
            silentRun = silent ? silentRun + 1 : 0;
            ++keep;
            if (settings.tailFrames < 0 && summary.songEnded &&
                frame + 1 >= summary.songEndFrame + kSilenceFrames && silentRun >= kSilenceFrames) {
                summary.stop = RenderStop::silence;
                done = true;
                break;
            }
        }
        if (keep > 0 && !sink(renderBuffer, keep)) {
            summary.stop = RenderStop::sinkFailed;
            done = true;
        } else {
            summary.frames += keep;
        }
        if (progress) progress(summary.frames, summary);
    }
    player.stop();
    return summary;
}
