#include "tools/songtools/wav_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/songtools/replace_file.h"

namespace {

// The 16-bit form of what is written, at most one request at a time.
int16_t filePcm[2 * kLargestRequest];


constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kChannels = 2;
// RIFF and WAVE take 12 bytes, fmt 8 + 16 and data 8, together 44. Float adds 2 bytes to fmt and a
// fact chunk of 12, which gives 58.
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
    // The five characters are four letters and the terminator, which is not written.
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
    // For PCM this is 4294967251 bytes, room for 1073741812 frames of 4 bytes.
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
    // Checked in 64 bits before any of the block is written, so a refused block leaves the file
    // and the frame count as they were.
    if ((frames + count) * bytesPerFrame > largestData(floatSamples)) return false;
    while (count > 0) {
        // filePcm holds kLargestRequest stereo frames, so longer blocks are cut into pieces of
        // that size.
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

ParsedSong probeSong;

RenderFileResult failed(RenderOutcome outcome, const RenderSummary& summary, std::string error) {
    return {outcome, summary, std::move(error)};
}

std::string secondsText(uint64_t frames) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", double(frames) / kRenderRate);
    return text;
}

// Copies the whole of `from` (read from its start) to `to`; errno tells
// why when it fails.
bool copyFile(std::FILE* from, std::FILE* to) {
    if (std::fflush(from) != 0 || std::fseek(from, 0, SEEK_SET) != 0) return false;
    char chunk[1 << 16];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, from);
        if (got > 0 && std::fwrite(chunk, 1, got, to) != got) return false;
        if (got < sizeof chunk) return std::ferror(from) == 0;
    }
}

}  // namespace

RenderFileResult renderToWavFile(const SongImage& image, const RenderSettings& settings,
                                 bool floatSamples, const std::string& path,
                                 const RenderProgress& progress, const RateChange* rateChange) {
    RenderSummary none;
    if (parseSong(image, probeSong) != 1)
        return failed(RenderOutcome::songInvalid, none, "the song image does not parse");
    if (std::string problem = sectionProblem(probeSong, settings); !problem.empty())
        return failed(RenderOutcome::badSection, none, problem);

    OutputFile out;
    if (!openOutput(path, out)) return failed(RenderOutcome::writeFailed, none, out.error);
    // The header is written last, once the length is known. An output that
    // cannot seek back to it (a pipe, a terminal) gets the file from an
    // anonymous spool once it is complete, so it receives the same bytes.
    std::FILE* spool = nullptr;
    if (!out.seekable && !(spool = std::tmpfile())) {
        const int error = errno;
        abandonOutput(out);
        return failed(RenderOutcome::writeFailed, none,
                      "cannot write " + path + " (a pipe): no file to hold the render: " + std::strerror(error));
    }
    auto discard = [&](std::string error) {
        if (spool) std::fclose(spool);
        abandonOutput(out);
        return error;
    };

    errno = 0;
    WavWriter writer{spool ? spool : out.file, floatSamples};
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
        return failed(RenderOutcome::songInvalid, summary, discard("the song image does not parse"));
    if (writing && summary.frames == 0) {
        // A section that starts after the song and its tail have died away
        // holds no sound at all; an empty file would pass for a render.
        std::string ended = summary.songEnded ? " (the song's last event is at " +
                                                    secondsText(summary.songEndFrame) + ")"
                                              : "";
        return failed(RenderOutcome::badSection, summary,
                      discard("nothing to render: the section starts at " + secondsText(summary.startFrame) +
                              ", after the song has ended and fallen silent" + ended));
    }
    if (writing && spool) writing = copyFile(spool, out.file);
    if (!writing) {
        const int error = errno;
        return failed(RenderOutcome::writeFailed, summary,
                      discard("cannot write " + path + ": " +
                              (error ? std::strerror(error) : "the file grew too large")));
    }
    if (spool) std::fclose(spool);
    if (!commitOutput(out)) return failed(RenderOutcome::writeFailed, summary, out.error);
    return {RenderOutcome::written, summary, {}};
}
