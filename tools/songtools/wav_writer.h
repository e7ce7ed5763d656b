#pragma once
// Offline renders written as WAVE files, complete or not at all.

#include <cstdio>
#include <functional>
#include <string>

#include "tools/songtools/offline_render.h"

// RIFF WAVE, stereo at `rate` frames per second (the render's 44100 unless
// converted): 16-bit PCM or 32-bit IEEE float. The header's sizes are
// written by finish, once the length is known.
struct WavWriter {
    std::FILE* file = nullptr;
    bool floatSamples = false;
    uint64_t frames = 0;
    uint32_t rate = kRenderRate;

    bool begin();
    bool append(const float* frames, size_t count);
    bool finish();
};

enum class RenderOutcome { written, songInvalid, badSection, writeFailed };

struct RenderFileResult {
    RenderOutcome outcome;
    RenderSummary summary;
    std::string error;  // what went wrong, for the user
};

// Another output rate: the rendered 44100 Hz frames go through `convert`,
// which hands the frames at `rate` to `write`, and is called once more at the
// end with no frames and `last` set, for the frames it still holds.
struct RateChange {
    uint32_t rate;
    std::function<bool(const float* frames, size_t count, bool last, const FrameSink& write)> convert;
};

// Renders into a WAVE file at `path` (through `rateChange` when given),
// written through openOutput (tools/songtools/replace_file.h): a file
// appears there only when complete and no partial output is left beside it;
// a device or pipe gets the bytes directly ("-" is standard output). A
// section that holds no frame at all (it starts after the song's sound has
// ended) is refused as badSection and nothing is written.
RenderFileResult renderToWavFile(const SongImage& image, const RenderSettings& settings,
                                 bool floatSamples, const std::string& path,
                                 const RenderProgress& progress = {},
                                 const RateChange* rateChange = nullptr);
