#include "tools/songtools/offline_render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "audio/audio_stream.h"
#include "engine/midi_dispatch.h"
#include "player/song_player.h"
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

constexpr uint32_t kNothingPending = 0xFFFFFFFFu;
constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter before any tempo event
constexpr uint8_t kControllerStatus = 0xB0;
constexpr uint8_t kAllSoundOff = 120;

// Runs the song's event points before `startFrame` through the sequencer and
// the engine without rendering, exactly as renderAudio paces them, then
// silences every voice those events started. An event point at startFrame
// itself is left for the render.
void runThroughSilently(SongPlayer& player, uint64_t startFrame) {
    uint64_t frame = 0;
    while (frame < startFrame) {
        if (player.framesToEvent == 0) {
            player.framesSincePlay = frame;
            player.stepSequencer();
            player.framesToEvent = player.playing ? player.intervalToNextEvent() : kNothingPending;
            continue;
        }
        uint64_t n = std::min<uint64_t>(player.framesToEvent, startFrame - frame);
        frame += n;
        if (player.framesToEvent != kNothingPending) player.framesToEvent -= uint32_t(n);
    }
    player.framesSincePlay = frame;
    uint8_t stream[3 * 16 + 1];
    for (int c = 0; c < 16; ++c) {
        stream[3 * c] = uint8_t(kControllerStatus + c);
        stream[3 * c + 1] = kAllSoundOff;
        stream[3 * c + 2] = 0;
    }
    stream[3 * 16] = kMidiStreamEnd;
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
        if (e.numerator == numerator && e.denominator == denominator) continue;
        if (e.numerator == 0) continue;
        uint64_t bar = numerator * beatTicks();
        uint64_t bars = bar ? (e.tick - gridTick + bar - 1) / bar : 0;
        if (point.bar < gridBar + bars) break;
        gridTick += bars * bar;
        gridBar += bars;
        gridTick = std::max(gridTick, e.tick);
        numerator = e.numerator;
        denominator = e.denominator;
    }
    if (point.beat < 1 || point.beat > numerator || point.bar < gridBar) return std::nullopt;
    const uint64_t target = gridTick + (point.bar - gridBar) * numerator * beatTicks() +
                            (point.beat - 1) * beatTicks() + point.tick;

    // The frames of the pacing: the products of ticks and tempo factors add
    // up exactly, and the sum is divided once (the pacing carries remainders).
    unsigned __int128 sum = 0;
    uint64_t tick = 0;
    uint64_t factor = uint64_t(kDefaultTempo) * 441u;
    for (const GlobalEvent& e : events) {
        if (e.tick >= target) break;
        sum += (unsigned __int128)(e.tick - tick) * factor;
        tick = e.tick;
        factor = uint64_t(uint32_t(e.tempo * 441u));
    }
    sum += (unsigned __int128)(target - tick) * factor;
    return uint64_t(sum / song.tickDivisor);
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
    if (*start > 0) runThroughSilently(player, *start);
    summary.startFrame = *start;
    player.engine->allocationStats = {};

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
        summary.voices = player.engine->allocationStats;
        convertToPcm16(renderBuffer, size_t(n), pcmBuffer);

        // The cut is decided frame by frame from the frame's own index, so
        // it falls on the same frame whatever the request sizes.
        size_t keep = 0;
        while (keep < size_t(n)) {
            uint64_t frame = summary.frames + keep;
            Limit limit = currentLimit(settings, summary, sectionEnd);
            if (frame >= limit.frame) {
                summary.stop = limit.reason;
                done = true;
                break;
            }
            bool silent = pcmBuffer[2 * keep] == 0 && pcmBuffer[2 * keep + 1] == 0;
            silentRun = silent ? silentRun + 1 : 0;
            ++keep;
            if (settings.tailFrames < 0 && summary.songEnded &&
                summary.startFrame + frame + 1 >= summary.songEndFrame + kSilenceFrames &&
                silentRun >= kSilenceFrames) {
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

    // mkstemp creates the file for its owner only; give it the usual mode.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);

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
    if (std::rename(temporaryPath, path.c_str()) != 0) {
        int error = errno;
        return failed(RenderOutcome::writeFailed, summary,
                      discard(nullptr, "cannot create " + path + ": " + std::strerror(error)));
    }
    temporaryActive = 0;
    return {RenderOutcome::written, summary, {}};
}
