#pragma once
// Offline renders written as WAVE files, complete or not at all.

#include <cstdio>
#include <string>

#include "tools/songtools/offline_render.h"

// RIFF WAVE, 44100 Hz stereo: 16-bit PCM or 32-bit IEEE float. The header's
// sizes are written by finish, once the length is known.
struct WavWriter {
    std::FILE* file = nullptr;
    bool floatSamples = false;
    uint64_t frames = 0;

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

// Renders into a WAVE file at `path`. The file is written beside the target
// under a temporary name and renamed into place only when complete, so no
// partial output is ever left at `path` or beside it.
RenderFileResult renderToWavFile(const SongImage& image, const RenderSettings& settings,
                                 bool floatSamples, const std::string& path,
                                 const RenderProgress& progress = {});

// Removes the temporary file of a render in progress, if any. Only calls
// unlink, so a signal handler may use it.
void removeUnfinishedOutput();
