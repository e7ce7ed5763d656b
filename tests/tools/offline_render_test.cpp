// The offline renderer in process (where it cuts, and that the cut does not
// depend on the request sizes) and the render tool as a program (its exit
// codes and files). The program is driven through the POSIX shell, so its
// half runs in the POSIX builds only; the Windows programs are driven by the
// end-to-end scripts.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "dsp/little_endian.h"
#include "tools/songtools/offline_render.h"
#include "tools/songtools/song_image_reader.h"
#include "tools/songtools/song_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One sine voice with a short release, sent to the reverb so that the song
// leaves a tail after its last note off.
PatchDescription tonePatch(int oscillatorMode) {
    PatchDescription patch;
    auto& p = patch.params;
    p[0] = 64;
    p[1] = 64;
    p[2] = uint8_t(oscillatorMode);
    p[4] = p[5] = p[6] = 64;
    p[7] = 90;
    for (int i : {10, 11, 16, 17}) p[i] = 64;
    p[27] = 64;
    p[34] = 127;  // envelope 1: sustain at the top, held
    p[35] = 64;
    p[36] = 40;   // release of a few tenths of a second
    p[37] = 127;
    p[41] = 64;
    p[59] = 110;  // channel gain
    p[60] = 90;   // reverb send
    p[68] = p[69] = 64;
    p[84] = 4;
    return patch;
}

Bytes globalBlock() {
    Bytes block(22, 0);
    block[0] = 40;   // a reverb of about 2 s
    block[1] = 100;
    block[3] = 64;
    block[4] = block[5] = 64;  // global delay off
    block[12] = 127;           // high cut off
    return block;
}

Bytes songImage(int oscillatorMode = 3) {
    SongDescription song;
    song.ticksPerQuarter = 128;
    song.globalEvents = {{0, 250000}};
    song.globalBlock = globalBlock();
    song.patchData = writePatchBank({tonePatch(oscillatorMode)});
    song.channels[1].notes = {{0, 60, 100}, {0, 67, 90}, {128, 60, 0}, {128, 67, 0},
                              {192, 72, 100}, {320, 72, 0}};
    return writeSongImage(song);
}

struct Rendered {
    std::vector<float> frames;  // interleaved
    RenderSummary summary;
};

Rendered render(const Bytes& image, RenderSettings settings) {
    Rendered out;
    out.summary = renderSong(SongImage{image.data(), image.size()}, settings,
                             [&](const float* frames, size_t count) {
                                 out.frames.insert(out.frames.end(), frames, frames + 2 * count);
                                 return true;
                             });
    return out;
}

bool silentPcm(const float* frame) {
    int16_t pcm[2];
    convertToPcm16(frame, 1, pcm);
    return pcm[0] == 0 && pcm[1] == 0;
}

size_t framesOf(const Rendered& r) { return r.frames.size() / 2; }

bool hasSound(const Rendered& r) {
    for (size_t f = 0; f < framesOf(r); ++f)
        if (!silentPcm(&r.frames[2 * f])) return true;
    return false;
}

const std::vector<int> kUneven = {8, 1000, 56, 4096, 24, 16376, 600};

TEST(OfflineRender, CutAtSilenceIsTheSameFrameForAnyRequestSizes) {
    Bytes image = songImage();
    RenderSettings settings;
    Rendered a = render(image, settings);
    settings.requests = kUneven;
    Rendered b = render(image, settings);

    ASSERT_TRUE(a.summary.songEnded);
    EXPECT_EQ(a.summary.stop, RenderStop::silence);
    EXPECT_TRUE(hasSound(a));
    EXPECT_EQ(a.summary.songEndFrame, b.summary.songEndFrame);
    EXPECT_EQ(a.summary.frames, framesOf(a));
    ASSERT_EQ(a.frames.size(), b.frames.size());
    EXPECT_TRUE(a.frames == b.frames);

    // 320 ticks at 250000 us per quarter and 128 ticks per quarter.
    EXPECT_EQ(a.summary.songEndFrame, 27562u);
    // The file ends with one second of 16-bit silence, at its first chance:
    // the frame before that second still sounds (the tail outlasts the
    // first second after the song's end).
    size_t n = framesOf(a);
    ASSERT_GT(n, a.summary.songEndFrame + kSilenceFrames);
    for (size_t f = n - kSilenceFrames; f < n; ++f) ASSERT_TRUE(silentPcm(&a.frames[2 * f])) << f;
    EXPECT_FALSE(silentPcm(&a.frames[2 * (n - kSilenceFrames - 1)]));
}

// The summary counts the samples that the 16-bit output holds at its limit
// because they lie beyond it, and finds the first frame with one, counted
// from the first frame delivered; a song within full scale has none.
TEST(OfflineRender, CountsTheSamplesThe16BitOutputClips) {
    Bytes loudBlock = globalBlock();
    loudBlock[13] = 1;    // master compressor: peak detector,
    loudBlock[18] = 0;    // ratio 0: a plain gain of
    loudBlock[21] = 127;  // 2^(63/16), about 15
    const Bytes quietImage = songImage();
    SongDescription loud;
    ASSERT_TRUE(readSongImage(SongImage{quietImage.data(), quietImage.size()}, loud));
    loud.globalBlock = loudBlock;
    const Bytes loudImage = writeSongImage(loud);
    struct Case {
        const char* what;
        Bytes image;
        uint64_t from;  // frame
        bool clips;
    };
    const Case cases[] = {
        {"within full scale", quietImage, 0, false},
        {"fifteen times too loud", loudImage, 0, true},
        {"a section of it", loudImage, 9000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderSettings settings;
        settings.from = SongPoint{false, c.from};
        const Rendered r = render(c.image, settings);
        uint64_t beyond = 0, first = 0;
        for (size_t i = 0; i < r.frames.size(); ++i) {
            if (std::fabs(r.frames[i]) * 32768.0 <= 32600.5) continue;
            if (beyond++ == 0) first = i / 2;
        }
        EXPECT_EQ(beyond > 0, c.clips);
        EXPECT_EQ(r.summary.clippedSamples, beyond);
        if (beyond > 0) {
            EXPECT_EQ(r.summary.firstClippedFrame, first);
        }
    }
}

TEST(OfflineRender, TailAndLengthLimitCutExactly) {
    Bytes image = songImage();
    struct Case {
        int64_t tailFrames;
        uint64_t maxFrames;
        RenderStop stop;
        uint64_t frames;  // beyond the song's end for a tail, absolute otherwise
        bool afterSongEnd;
    } cases[] = {
        {22050, kDefaultMaxFrames, RenderStop::tail, 22050, true},
        {0, kDefaultMaxFrames, RenderStop::tail, 0, true},
        {22050, 1001, RenderStop::maxFrames, 1001, false},
        {-1, 5000, RenderStop::maxFrames, 5000, false},
    };
    for (const Case& c : cases) {
        RenderSettings settings;
        settings.tailFrames = c.tailFrames;
        settings.maxFrames = c.maxFrames;
        Rendered a = render(image, settings);
        settings.requests = kUneven;
        Rendered b = render(image, settings);
        uint64_t expected = c.frames + (c.afterSongEnd ? a.summary.songEndFrame : 0);
        EXPECT_EQ(a.summary.stop, c.stop) << c.tailFrames << " " << c.maxFrames;
        EXPECT_EQ(framesOf(a), expected) << c.tailFrames << " " << c.maxFrames;
        EXPECT_TRUE(a.frames == b.frames) << c.tailFrames << " " << c.maxFrames;
    }
}

// Cuts that fall on a request's last frame, inside a request, or at the first
// frame the silence test may stop on, in the same place for every set of
// request sizes.
TEST(OfflineRender, CutsFallAlikeOnAndInsideRequests) {
    // A last event point long after the tail has died away: the output is
    // silent from the song's end on, so the cut comes one second after it.
    SongDescription late;
    late.ticksPerQuarter = 128;
    late.globalEvents = {{0, 250000}};
    late.globalBlock = globalBlock();
    late.patchData = writePatchBank({tonePatch(3)});
    late.channels[1].notes = {{0, 60, 100}, {128, 60, 0}, {5120, 72, 0}};
    const Bytes lateSong = writeSongImage(late);
    const Bytes shortSong = songImage();
    struct Case {
        const Bytes* image;
        int64_t tailFrames;
        uint64_t maxFrames;
        RenderStop stop;
        uint64_t frames;  // beyond the song's end for a tail, absolute otherwise
        bool afterSongEnd;
    } cases[] = {
        {&lateSong, -1, kDefaultMaxFrames, RenderStop::silence, kSilenceFrames, true},
        {&lateSong, -1, 441000 + kSilenceFrames - 1, RenderStop::maxFrames, 441000 + kSilenceFrames - 1,
         false},
        {&shortSong, -1, 2048, RenderStop::maxFrames, 2048, false},
        {&shortSong, 2048 - 27562 % 2048, kDefaultMaxFrames, RenderStop::tail, 2048 - 27562 % 2048, true},
    };
    const std::vector<int> requestSets[] = {{1024}, {8}, {16376}, kUneven, {2048, 1000}};
    for (const Case& c : cases) {
        RenderSettings settings;
        settings.tailFrames = c.tailFrames;
        settings.maxFrames = c.maxFrames;
        Rendered first;
        for (const std::vector<int>& requests : requestSets) {
            settings.requests = requests;
            Rendered r = render(*c.image, settings);
            const uint64_t expected = c.frames + (c.afterSongEnd ? r.summary.songEndFrame : 0);
            EXPECT_EQ(r.summary.stop, c.stop) << c.tailFrames << " " << requests[0];
            EXPECT_EQ(framesOf(r), expected) << c.tailFrames << " " << requests[0];
            if (first.frames.empty()) first = r;
            EXPECT_TRUE(r.frames == first.frames) << c.tailFrames << " " << requests[0];
        }
        EXPECT_TRUE(hasSound(first));
    }
    EXPECT_EQ(render(lateSong, RenderSettings{}).summary.songEndFrame, 441000u);
}

TEST(OfflineRender, SeedsMakeNoiseReproducible) {
    Bytes image = songImage(4);  // a noise oscillator: its seed is audible
    RenderSettings settings;
    settings.tailFrames = 0;
    Rendered first = render(image, settings);
    Rendered again = render(image, settings);
    settings.seed = 2;
    Rendered other = render(image, settings);
    EXPECT_TRUE(hasSound(first));
    EXPECT_TRUE(first.frames == again.frames);
    EXPECT_FALSE(first.frames == other.frames);
}

TEST(OfflineRender, RejectsBadInput) {
    Bytes garbage = {1, 2, 3, 4, 5};
    bool called = false;
    RenderSummary summary = renderSong(SongImage{garbage.data(), garbage.size()}, RenderSettings{},
                                       [&](const float*, size_t) { return called = true; });
    EXPECT_EQ(summary.stop, RenderStop::notParsed);
    EXPECT_EQ(summary.frames, 0u);
    EXPECT_FALSE(called);

    Bytes image = songImage();
    for (int request : {0, 12, 16384}) {
        RenderSettings settings;
        settings.requests = {1024, request};
        EXPECT_THROW(render(image, settings), std::invalid_argument) << request;
    }
}

TEST(OfflineRender, SinkFailureStopsTheRender) {
    Bytes image = songImage();
    int calls = 0;
    RenderSummary summary = renderSong(SongImage{image.data(), image.size()}, RenderSettings{},
                                       [&](const float*, size_t) { return ++calls < 3; });
    EXPECT_EQ(summary.stop, RenderStop::sinkFailed);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(summary.frames, 2u * 1024);
}

// Bars and beats follow the tempo map and the meter of the tempo events:
// 4/4 at 500000 us per quarter for two bars, then 3/4 at 250000 us.
TEST(OfflineRender, FrameOfPointFollowsTempoAndMeter) {
    SongDescription song;
    song.ticksPerQuarter = 128;
    song.globalEvents = {{0, 500000, 4, 4}, {1024, 250000, 3, 4}};
    song.globalBlock = globalBlock();
    song.patchData = writePatchBank({tonePatch(3)});
    song.channels[0].notes = {{0, 60, 100}, {64, 60, 0}};
    Bytes image = writeSongImage(song);
    ParsedSong parsed{};
    ASSERT_EQ(parseSong(SongImage{image.data(), image.size()}, parsed), 1);

    struct Case {
        SongPoint point;
        std::optional<uint64_t> frame;
    } cases[] = {
        {{true, 0, 1, 1, 0}, 0},
        {{true, 0, 2, 4, 0}, 154350},       // tick 896
        {{true, 0, 3, 1, 0}, 176400},       // tick 1024, where 3/4 starts
        {{true, 0, 4, 1, 0}, 209475},       // one bar of 3/4 later
        {{true, 0, 4, 2, 10}, 221361},      // tick 1546, the fraction dropped
        {{true, 0, 4, 4, 0}, std::nullopt}, // 3/4 has no fourth beat
        {{false, 777}, 777},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frameOfPoint(parsed, c.point), c.frame)
            << c.point.bar << ":" << c.point.beat << ":" << c.point.tick;
    }
}

// A song whose ticks last 64 frames (441 ticks per quarter, 640000 us), then
// 128 frames from tick 882, so that every even tick starts a block. Channel 1
// selects patch 1 (a pulse, gain through controller 7) and turns controller 7
// down before bar 2; `heldNote` adds a note from tick 0 that is still held
// at bar 2 (tick 1764, frame 169344).
Bytes sectionSong(bool heldNote) {
    PatchDescription quiet = tonePatch(3);
    PatchDescription pulse = tonePatch(2);
    for (PatchDescription* p : {&quiet, &pulse}) {
        p->params[58] = 1;  // oscillator key sync
        p->params[59] = 0;
        p->params[60] = 0;  // no reverb, so nothing is left over from before
        p->mods = {{7, 127, 59}};
    }
    SongDescription song;
    song.ticksPerQuarter = 441;
    song.globalEvents = {{0, 640000}, {882, 1280000}};
    song.globalBlock = globalBlock();
    song.patchData = writePatchBank({quiet, pulse});
    ChannelEvents& c = song.channels[1];
    if (heldNote) c.notes = {{0, 60, 100}};
    c.notes.insert(c.notes.end(), {{1764, 64, 100}, {1800, 64, 0}});
    if (heldNote) c.notes.push_back({1800, 60, 0});
    c.programs = {{0, 1}};
    c.controllers[6] = {{10, 40}};
    return writeSongImage(song);
}

constexpr uint64_t kBar2Frame = 169344;

// The section from bar 2 sounds exactly as the song without the held note
// sounds from that frame: the program, the controller and the tempo change
// before the start are in place, and the held note is silenced.
TEST(OfflineRender, SectionStartsWithEventsBeforeItInPlace) {
    RenderSettings settings;
    settings.tailFrames = 44100;
    Rendered whole = render(sectionSong(false), settings);
    ASSERT_EQ(framesOf(whole), kBar2Frame + 36 * 128 + 44100);

    settings.from = SongPoint{true, 0, 2, 1, 0};
    Rendered section = render(sectionSong(true), settings);
    EXPECT_EQ(section.summary.startFrame, kBar2Frame);
    EXPECT_EQ(section.summary.songEndFrame, whole.summary.songEndFrame);
    ASSERT_EQ(framesOf(section), framesOf(whole) - kBar2Frame);
    EXPECT_TRUE(hasSound(section));
    EXPECT_TRUE(std::equal(section.frames.begin(), section.frames.end(),
                           whole.frames.begin() + 2 * kBar2Frame));
    EXPECT_EQ(section.summary.voices.peakVoices, 1);
}

// A section with an end is cut exactly there, and renders the same for any
// request sizes.
TEST(OfflineRender, SectionEndsExactlyAndRepeats) {
    RenderSettings settings;
    settings.tailFrames = 10 * 44100;
    settings.from = SongPoint{true, 0, 2, 1, 0};
    settings.to = SongPoint{true, 0, 2, 3, 0};  // two beats of 441 ticks at 128 frames
    Rendered a = render(sectionSong(true), settings);
    settings.requests = kUneven;
    Rendered b = render(sectionSong(true), settings);
    EXPECT_EQ(a.summary.stop, RenderStop::sectionEnd);
    EXPECT_EQ(framesOf(a), 2u * 441 * 128);
    EXPECT_TRUE(hasSound(a));
    EXPECT_TRUE(a.frames == b.frames);

    settings.to = settings.from;
    EXPECT_THROW(render(sectionSong(true), settings), std::invalid_argument);
    settings.to = SongPoint{true, 0, 2, 5, 0};
    EXPECT_THROW(render(sectionSong(true), settings), std::invalid_argument);
}

// ------------------------------------------------------------ the program
#if !defined(_WIN32)

const std::string kRender = NUVRAK_BINARY_DIR "/tools/render";

struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = ::testing::TempDir() + "render_test_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        path = ::mkdtemp(buffer.data());
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char* name) const { return path + "/" + name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR* dir = ::opendir(path.c_str());
        while (dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }
};

int run(const std::string& arguments) {
    std::string command = "'" + kRender + "' " + arguments + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t u32At(const Bytes& b, size_t at) {
    return readLittleEndian32(b.data() + at);
}

TEST(RenderTool, WritesPcmAndFloatWaveFiles) {
    TempDir dir;
    writeBytes(dir.file("song.bin"), songImage());
    ASSERT_EQ(run("--song " + dir.file("song.bin") + " --tail 0.5 " + dir.file("out.wav")), 0);
    ASSERT_EQ(run("--song=" + dir.file("song.bin") + " --float --tail=0.5 " + dir.file("float.wav")), 0);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"float.wav", "out.wav", "song.bin"}));

    // The song ends at frame 27562; half a second more is 22050 frames.
    const uint32_t frames = 27562 + 22050;
    Bytes pcm = readBytes(dir.file("out.wav"));
    ASSERT_EQ(pcm.size(), 44u + 4 * frames);
    EXPECT_EQ(std::string(pcm.begin(), pcm.begin() + 4), "RIFF");
    EXPECT_EQ(u32At(pcm, 4), pcm.size() - 8);
    EXPECT_EQ(std::string(pcm.begin() + 8, pcm.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32At(pcm, 20), 0x00020001u);  // PCM, two channels
    EXPECT_EQ(u32At(pcm, 24), 44100u);
    EXPECT_EQ(u32At(pcm, 28), 176400u);
    EXPECT_EQ(u32At(pcm, 32), 0x00100004u);  // 4 bytes per frame, 16 bits
    EXPECT_EQ(u32At(pcm, 40), 4 * frames);

    Bytes floats = readBytes(dir.file("float.wav"));
    ASSERT_EQ(floats.size(), 58u + 8 * frames);
    EXPECT_EQ(u32At(floats, 4), floats.size() - 8);
    EXPECT_EQ(u32At(floats, 16), 18u);
    EXPECT_EQ(u32At(floats, 20), 0x00020003u);  // IEEE float, two channels
    EXPECT_EQ(u32At(floats, 32), 0x00200008u);
    EXPECT_EQ(std::string(floats.begin() + 38, floats.begin() + 42), "fact");
    EXPECT_EQ(u32At(floats, 46), frames);
    EXPECT_EQ(u32At(floats, 54), 8 * frames);

    // The 16-bit file holds the float file's samples, converted.
    bool sound = false;
    for (uint32_t f = 0; f < frames; ++f) {
        float frame[2];
        std::memcpy(frame, &floats[58 + 8 * f], 8);
        int16_t expected[2];
        convertToPcm16(frame, 1, expected);
        int16_t got[2];
        std::memcpy(got, &pcm[44 + 4 * f], 4);
        ASSERT_EQ(got[0], expected[0]) << f;
        ASSERT_EQ(got[1], expected[1]) << f;
        sound = sound || got[0] != 0;
    }
    EXPECT_TRUE(sound);

    // The same seed gives the same bytes.
    ASSERT_EQ(run("--song " + dir.file("song.bin") + " --tail 0.5 --seed 1 " + dir.file("again.wav")), 0);
    EXPECT_TRUE(readBytes(dir.file("again.wav")) == pcm);
}

TEST(RenderTool, BadSongsAndArgumentsGiveExitCode2AndNoFile) {
    TempDir dir;
    writeBytes(dir.file("bad.bin"), Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    writeBytes(dir.file("song.bin"), songImage());
    const std::string song = " --song " + dir.file("song.bin") + " ";
    const std::string out = dir.file("out.wav");
    const std::string cases[] = {
        "--song " + dir.file("bad.bin") + " " + out,
        "--song " + dir.file("missing.bin") + " " + out,
        "",
        song,
        song + "--tail -1 " + out,
        song + "--tail abc " + out,
        song + "--max-seconds 0 " + out,
        song + "--seed -3 " + out,
        song + "--seed 99999999999 " + out,
        song + "--volume 3 " + out,
        song + out + " " + dir.file("second.wav"),
        song + "--tail",
        song + "--from 1:5 " + out,      // 4/4 has no fifth beat
        song + "--from 2 --to 1 " + out,  // ends before it starts
        song + "--from 1:0 " + out,
        song + "--to 1:1:2:3 " + out,
        song + "--from x:1 " + out,
    };
    for (const std::string& arguments : cases) {
        EXPECT_EQ(run(arguments), 2) << arguments;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bad.bin", "song.bin"})) << arguments;
    }
}

// A section given in seconds and in bars: 0.25 s to beat 1:3, which the
// song's 250000 us per quarter puts at 0.5 s.
TEST(RenderTool, RendersASection) {
    TempDir dir;
    writeBytes(dir.file("song.bin"), songImage());
    ASSERT_EQ(run("--song " + dir.file("song.bin") + " --from 0.25 --to 1:3 " + dir.file("out.wav")),
              0);
    EXPECT_EQ(readBytes(dir.file("out.wav")).size(), 44u + 4 * (22050 - 11025));
}

TEST(RenderTool, UnwritableOutputGivesExitCode1AndNoFile) {
    TempDir dir;
    writeBytes(dir.file("song.bin"), songImage());
    ::mkdir(dir.file("taken.wav").c_str(), 0755);  // a directory cannot be replaced by the file
    const std::string song = "--song " + dir.file("song.bin") + " --tail 0 ";
    EXPECT_EQ(run(song + dir.file("missing/out.wav")), 1);
    EXPECT_EQ(run(song + dir.file("taken.wav")), 1);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.bin", "taken.wav"}));
}

TEST(RenderTool, HelpExplainsTheOptions) {
    std::string command = "'" + kRender + "' --help";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    for (const char* option : {"--song", "--seed", "--float", "--tail", "--max-seconds"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

#endif  // !_WIN32

}  // namespace
