// bitcheck: renders the embedded song and the dense engine song, each with a
// long tail after its last note, and the songs of the reference corpus, and
// either saves the float output or compares it byte for byte with a saved
// render. Used to prove that a change
// to the synthesis code leaves every output bit as it was; the 16-bit form
// (the audio output's own conversion) is compared as well, for changes that
// are only required to keep the 16-bit samples. The embedded song and the
// corpus render on worker threads, as the offline tools render; the dense
// song on the calling thread alone, as the player renders.
//
//   bitcheck write DIR      renders into DIR/embedded.f32, DIR/dense.f32 and
//                           DIR/corpus-NAME.f32 for every corpus song
//   bitcheck compare DIR    renders again and compares with those files
//   bitcheck hashes FILE    writes the corpus render hashes into FILE (the
//                           stored hashes are tests/reference/corpus_hashes.txt)
//   bitcheck dense-song OUT writes the dense song as a song image, for
//                           comparing renders of other builds (Windows)
//
// Lands in the build's tools/ folder.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/dsp_math.h"
#include "song/embedded_song.h"
#include "tools/songtools/dense_song.h"
#include "tools/songtools/bounded_file.h"
#include "tools/songtools/offline_render.h"
#include "tools/songtools/reference_corpus.h"
#include "tools/songtools/replace_file.h"

namespace {

constexpr int kDensePlaySeconds = 10;
constexpr int kPipelineThreads = 4;
// Long enough for the tails to fall into the subnormal range and out of it.
constexpr int kTailSeconds = 240;

SynthEngine engine;

std::vector<float> renderEmbedded() {
    RenderSettings settings;
    settings.tailFrames = int64_t{kTailSeconds} * kRenderRate;
    // Mixed request sizes, as the audio output asks for them.
    settings.requests = {1024, 912, 8, 4096, 1768};
    settings.threads = kPipelineThreads;
    std::vector<float> out;
    renderSong(embeddedSong(), settings, [&](const float* data, size_t frames) {
        out.insert(out.end(), data, data + 2 * frames);
        return true;
    });
    return out;
}

std::vector<float> renderDense() {
    useDeterministicSeeds(1);
    const std::vector<uint8_t> bank = dense::patchBank();
    dense::start(engine, bank);
    std::vector<float> out;
    std::vector<float> buffer(2 * dense::kRequestFrames);
    const int requests = dense::requestsFor(kDensePlaySeconds);
    for (int r = 0; r < requests; ++r) {
        dense::playRequest(engine, r, buffer.data());
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    dense::releaseAll(engine, dense::lastRound(requests));
    const int tailRequests = dense::requestsFor(kTailSeconds);
    for (int r = 0; r < tailRequests; ++r) {
        engine.render(buffer.data(), dense::kRequestFrames, nullptr, 0);
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    return out;
}

// Writes the floats as they lie in memory (little-endian), through the
// shared output writer: a saved render is replaced whole or left as it was.
bool writeFile(const std::string& path, const std::vector<float>& data) {
    std::string error;
    if (writeFileReplacing(path, std::string(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(float)),
                           &error))
        return true;
    std::fprintf(stderr, "bitcheck: %s\n", error.c_str());
    return false;
}

// The longest saved render read back: a 3600 s float render, far beyond any
// of ours (the embedded song with its tail is about 6 minutes, 130 MB).
constexpr size_t kLargestSavedRender = size_t(3600) * kRenderRate * 2 * sizeof(float);

// Reads a saved render whole; on failure says why, naming the file.
bool readFile(const std::string& path, std::vector<float>& data) {
    BoundedFile file = readBoundedFile(path, kLargestSavedRender);
    if (!file.ok) {
        std::fprintf(stderr, "bitcheck: %s\n", file.error.c_str());
        return false;
    }
    if (file.bytes.size() % (2 * sizeof(float)) != 0) {
        std::fprintf(stderr, "bitcheck: %s holds %zu bytes, not whole frames of two floats\n", path.c_str(),
                     file.bytes.size());
        return false;
    }
    data.resize(file.bytes.size() / sizeof(float));
    if (!data.empty()) std::memcpy(data.data(), file.bytes.data(), file.bytes.size());
    return true;
}

std::vector<int16_t> pcm16(const std::vector<float>& frames) {
    std::vector<int16_t> out(frames.size());
    convertToPcm16(frames.data(), frames.size() / 2, out.data());
    return out;
}

// Prints the outcome for one song; true when the float output is identical.
bool compare(const char* name, const std::vector<float>& saved, const std::vector<float>& now) {
    if (saved.size() != now.size()) {
        std::printf("%s: length differs: saved %zu frames, now %zu\n", name, saved.size() / 2,
                    now.size() / 2);
        return false;
    }
    size_t floatDiffs = 0, firstFloat = SIZE_MAX;
    for (size_t i = 0; i < now.size(); ++i) {
        if (std::memcmp(&saved[i], &now[i], sizeof(float)) != 0) {
            if (firstFloat == SIZE_MAX) firstFloat = i;
            ++floatDiffs;
        }
    }
    const std::vector<int16_t> a = pcm16(saved), b = pcm16(now);
    size_t pcmDiffs = 0, firstPcm = SIZE_MAX;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            if (firstPcm == SIZE_MAX) firstPcm = i;
            ++pcmDiffs;
        }
    }
    std::printf("%s: %zu frames; float values differing: %zu", name, now.size() / 2, floatDiffs);
    if (floatDiffs) std::printf(" (first at frame %zu)", firstFloat / 2);
    std::printf("; 16-bit samples differing: %zu", pcmDiffs);
    if (pcmDiffs) std::printf(" (first at frame %zu)", firstPcm / 2);
    std::printf("\n");
    return floatDiffs == 0;
}

}  // namespace

// The stored form of the corpus hashes: one "name hash" line per song,
// written whole once every song is rendered.
int writeHashes(const std::string& path) {
    std::string text = "# Render hashes of the reference corpus (bitcheck hashes FILE writes them).\n";
    for (const corpus::ReferenceSong& song : corpus::referenceSongs())
        text += song.name + " " + corpus::renderHash(corpus::renderReference(song, kPipelineThreads)) + "\n";
    std::string error;
    if (writeFileReplacing(path, text, &error)) return 0;
    std::fprintf(stderr, "bitcheck: %s\n", error.c_str());
    return 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "dense-song") == 0) {
        const std::vector<uint8_t> image = dense::songImage(kDensePlaySeconds);
        std::string error;
        if (writeFileReplacing(argv[2], std::string(image.begin(), image.end()), &error)) return 0;
        std::fprintf(stderr, "bitcheck: %s\n", error.c_str());
        return 1;
    }
    const bool known = argc == 3 && (std::strcmp(argv[1], "write") == 0 ||
                                     std::strcmp(argv[1], "compare") == 0 ||
                                     std::strcmp(argv[1], "hashes") == 0);
    if (!known) {
        std::fprintf(stderr,
                     "usage: bitcheck write|compare DIR | bitcheck hashes FILE | bitcheck dense-song OUT\n");
        return 2;
    }
    removeTemporaryOnSignals();
    if (std::strcmp(argv[1], "hashes") == 0) return writeHashes(argv[2]);
    const std::string dir = argv[2];
    const std::vector<float> embedded = renderEmbedded();
    const std::vector<float> denseSong = renderDense();
    const std::vector<corpus::ReferenceSong> songs = corpus::referenceSongs();
    if (std::strcmp(argv[1], "write") == 0) {
        bool written = writeFile(dir + "/embedded.f32", embedded) &&
                       writeFile(dir + "/dense.f32", denseSong);
        for (const corpus::ReferenceSong& song : songs) {
            written = written && writeFile(dir + "/corpus-" + song.name + ".f32",
                                           corpus::renderReference(song, kPipelineThreads));
        }
        if (!written) return 1;
        std::printf("written: embedded %zu frames, dense %zu frames, %zu corpus songs\n",
                    embedded.size() / 2, denseSong.size() / 2, songs.size());
        return 0;
    }
    std::vector<float> savedEmbedded, savedDense;
    if (!readFile(dir + "/embedded.f32", savedEmbedded) || !readFile(dir + "/dense.f32", savedDense)) return 1;
    bool same = compare("embedded", savedEmbedded, embedded) &
                compare("dense", savedDense, denseSong);
    size_t corpusDiffering = 0;
    for (const corpus::ReferenceSong& song : songs) {
        std::vector<float> saved;
        if (!readFile(dir + "/corpus-" + song.name + ".f32", saved)) return 1;
        // Only songs that differ are listed one by one.
        const std::vector<float> now = corpus::renderReference(song, kPipelineThreads);
        if (saved.size() == now.size() &&
            std::memcmp(saved.data(), now.data(), sizeof(float) * now.size()) == 0)
            continue;
        ++corpusDiffering;
        compare(("corpus " + song.name).c_str(), saved, now);
    }
    std::printf("corpus: %zu songs; songs differing: %zu\n", songs.size(), corpusDiffering);
    return same && corpusDiffering == 0 ? 0 : 1;
}
