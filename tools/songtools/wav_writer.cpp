#include "tools/songtools/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/songtools/replace_file.h"

namespace {

// The 16-bit form of what is written, at most one request at a time.
int16_t filePcm[2 * kLargestRequest];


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

WavHeader wavHeader(bool floatSamples, uint32_t frames, uint32_t rate) {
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
    h.put32(rate);
    h.put32(rate * blockAlign);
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
    WavHeader header = wavHeader(floatSamples, 0, rate);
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
    WavHeader header = wavHeader(floatSamples, uint32_t(frames), rate);
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    if (std::fwrite(header.bytes, 1, header.size, file) != header.size) return false;
    return std::fflush(file) == 0 && std::ferror(file) == 0;
}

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
                                 const RenderProgress& progress, const RateChange* rateChange) {
    RenderSummary none;
    if (parseSong(image, probeSong) != 1)
        return failed(RenderOutcome::songInvalid, none, "the song image does not parse");
    if (std::string problem = sectionProblem(probeSong, settings); !problem.empty())
        return failed(RenderOutcome::badSection, none, problem);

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
    if (rateChange) writer.rate = rateChange->rate;
    bool writing = writer.begin();
    RenderSummary summary;
    if (writing) {
        const FrameSink write = [&](const float* frames, size_t count) { return writer.append(frames, count); };
        FrameSink sink = write;
        if (rateChange)
            sink = [&](const float* frames, size_t count) { return rateChange->convert(frames, count, false, write); };
        summary = renderSong(image, settings, sink, progress);
        writing = summary.stop != RenderStop::sinkFailed &&
                  (!rateChange || rateChange->convert(nullptr, 0, true, write)) && writer.finish();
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
