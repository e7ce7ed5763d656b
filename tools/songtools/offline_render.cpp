#include "tools/songtools/offline_render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "audio/audio_stream.h"
#include "player/song_player.h"
#include "tools/songtools/replace_file.h"
#include "voice/dsp_math.h"

namespace {

constexpr float kUnitVolumeScale = 32768.0f;  // volume 1.0

// Request buffers: the player writes interleaved floats, the silence test
// reads their 16-bit form.
float renderBuffer[2 * kLargestRequest];
int16_t pcmBuffer[2 * kLargestRequest];
int16_t filePcm[2 * kLargestRequest];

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
        renderAudio(nullptr, renderBuffer, n);
        summary.songEnded = player.songEnded;
        summary.songEndFrame = player.songEndFrame;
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

// ---------------------------------------------------------------- WAVE

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kChannels = 2;
constexpr size_t kPcmHeaderBytes = 44;    // RIFF, fmt (16 bytes), data
constexpr size_t kFloatHeaderBytes = 58;  // RIFF, fmt (18 bytes), fact, data

// A header of at most kFloatHeaderBytes, filled front to back.
struct WavHeader {
    uint8_t bytes[kFloatHeaderBytes];
    size_t size = 0;

    void put16(uint16_t v) {
        bytes[size++] = uint8_t(v);
        bytes[size++] = uint8_t(v >> 8);
    }
    void put32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[size++] = uint8_t(v >> (8 * i));
    }
    void putTag(const char (&tag)[5]) {
        for (int i = 0; i < 4; ++i) bytes[size++] = uint8_t(tag[i]);
    }
};

WavHeader wavHeader(bool floatSamples, uint32_t frames) {
    uint16_t bytesPerSample = floatSamples ? 4 : 2;
    uint16_t blockAlign = uint16_t(kChannels * bytesPerSample);
    uint32_t dataBytes = frames * blockAlign;
    size_t headerBytes = floatSamples ? kFloatHeaderBytes : kPcmHeaderBytes;
    WavHeader h;
    h.putTag("RIFF");
    h.put32(uint32_t(headerBytes - 8 + dataBytes));
    h.putTag("WAVE");
    h.putTag("fmt ");
    h.put32(floatSamples ? 18 : 16);
    h.put16(floatSamples ? kFormatFloat : kFormatPcm);
    h.put16(kChannels);
    h.put32(kRenderRate);
    h.put32(kRenderRate * blockAlign);
    h.put16(blockAlign);
    h.put16(uint16_t(8 * bytesPerSample));
    if (floatSamples) {
        h.put16(0);  // no extension
        h.putTag("fact");
        h.put32(4);
        h.put32(frames);
    }
    h.putTag("data");
    h.put32(dataBytes);
    return h;
}

// Data bytes a RIFF size word can describe beside the header.
uint64_t largestData(bool floatSamples) {
    return 0xFFFFFFFFull - (floatSamples ? kFloatHeaderBytes : kPcmHeaderBytes);
}

}  // namespace

bool WavWriter::begin() {
    frames = 0;
    WavHeader header = wavHeader(floatSamples, 0);
    return std::fwrite(header.bytes, 1, header.size, file) == header.size;
}

bool WavWriter::append(const float* source, size_t count) {
    uint64_t bytesPerFrame = floatSamples ? 8 : 4;
    if ((frames + count) * bytesPerFrame > largestData(floatSamples)) return false;
    while (count > 0) {
        size_t n = std::min<size_t>(count, kLargestRequest);
        bool written = false;
        if (floatSamples) {
            // The file is little-endian, like the machine's floats.
            written = std::fwrite(source, sizeof(float), 2 * n, file) == 2 * n;
        } else {
            convertToPcm16(source, n, filePcm);
            written = std::fwrite(filePcm, sizeof(int16_t), 2 * n, file) == 2 * n;
        }
        if (!written) return false;
        source += 2 * n;
        count -= n;
        frames += n;
    }
    return true;
}

bool WavWriter::finish() {
    WavHeader header = wavHeader(floatSamples, uint32_t(frames));
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    if (std::fwrite(header.bytes, 1, header.size, file) != header.size) return false;
    return std::fflush(file) == 0 && std::ferror(file) == 0;
}

// ---------------------------------------------------------------- files

namespace {

// The temporary file of the render in progress, kept where a signal handler
// can reach it without allocating.
char temporaryPath[4096];
volatile std::sig_atomic_t temporaryActive = 0;

ParsedSong probeSong;

RenderFileResult failed(RenderOutcome outcome, const RenderSummary& summary, std::string error) {
    return {outcome, summary, std::move(error)};
}

}  // namespace

void removeUnfinishedOutput() {
    if (temporaryActive) ::unlink(temporaryPath);
}

RenderFileResult renderToWavFile(const SongImage& image, const RenderSettings& settings,
                                 bool floatSamples, const std::string& path,
                                 const RenderProgress& progress) {
    RenderSummary none;
    if (parseSong(image, probeSong) != 1)
        return failed(RenderOutcome::songInvalid, none, "the song image does not parse");

    std::string pattern = path + ".partial-XXXXXX";
    if (pattern.size() >= sizeof temporaryPath)
        return failed(RenderOutcome::writeFailed, none, "the output path is too long");
    std::memcpy(temporaryPath, pattern.c_str(), pattern.size() + 1);
    int fd = ::mkstemp(temporaryPath);
    if (fd < 0)
        return failed(RenderOutcome::writeFailed, none,
                      "cannot create a file beside " + path + ": " + std::strerror(errno));
    temporaryActive = 1;

    auto discard = [&](std::FILE* file, std::string error) {
        if (file) std::fclose(file);
        ::unlink(temporaryPath);
        temporaryActive = 0;
        return error;
    };

#if !defined(_WIN32)
    // mkstemp creates the file for its owner only; give it the usual mode.
    // (Windows files carry no such mode bits.)
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
#endif

    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        return failed(RenderOutcome::writeFailed, none,
                      discard(nullptr, "cannot write " + path + ": " + std::strerror(errno)));
    }

    WavWriter writer{file, floatSamples};
    bool writing = writer.begin();
    RenderSummary summary;
    if (writing) {
        summary = renderSong(image, settings,
                             [&](const float* frames, size_t count) {
                                 return writer.append(frames, count);
                             },
                             progress);
        writing = summary.stop != RenderStop::sinkFailed && writer.finish();
    }
    if (summary.stop == RenderStop::notParsed && writing)
        return failed(RenderOutcome::songInvalid, summary,
                      discard(file, "the song image does not parse"));
    if (!writing) {
        int error = errno;
        return failed(RenderOutcome::writeFailed, summary,
                      discard(file, "cannot write " + path + ": " +
                                        (error ? std::strerror(error) : "the file grew too large")));
    }
    if (std::fclose(file) != 0) {
        int error = errno;
        return failed(RenderOutcome::writeFailed, summary,
                      discard(nullptr, "cannot write " + path + ": " + std::strerror(error)));
    }
    if (!replaceFile(temporaryPath, path.c_str())) {
        int error = errno;
        return failed(RenderOutcome::writeFailed, summary,
                      discard(nullptr, "cannot create " + path + ": " + std::strerror(error)));
    }
    temporaryActive = 0;
    return {RenderOutcome::written, summary, {}};
}
