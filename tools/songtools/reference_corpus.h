#pragma once
// The reference corpus: small songs, each switching on one variant of one
// unit (every oscillator mode with and without ring modulation and key sync,
// every filter mode and routing, every LFO wave, every distortion mode in
// the voice and in the strip, every strip effect and both effect orders,
// the master bus units and speech) over a short phrase that runs through
// low and high keys, overlapping notes and releases. Their render hashes are
// stored with the sources, so a change that moves one output bit of one
// unit shows up by name.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/songtools/offline_render.h"

namespace corpus {

constexpr uint32_t kSeed = 7;
// Frames rendered after the phrase's last event: the release, reverb and
// delay tails.
constexpr int64_t kTailFrames = 44100;

struct ReferenceSong {
    std::string name;
    std::vector<uint8_t> image;
};

// Every song of the corpus, in a fixed order with unique names.
std::vector<ReferenceSong> referenceSongs();

// Renders one song of the corpus with the corpus seed and tail, on
// `threads` threads (the same frames for any count): interleaved stereo
// floats.
std::vector<float> renderReference(const ReferenceSong& song, int threads = 1);

// 64-bit hash of the float output's bytes, as 16 lower-case hex digits.
std::string renderHash(const std::vector<float>& frames);

}  // namespace corpus
