#pragma once
// Small patch banks and global blocks for the engine tests, and a heap
// engine (the record is megabytes).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/synth_engine.h"
#include "tools/songtools/song_writer.h"

namespace enginetest {

using TestPatch = PatchDescription;

inline std::vector<uint8_t> buildPatchBank(const std::vector<TestPatch>& patches) {
    return writePatchBank(patches);
}

// One centred sine oscillator at full level; filters, distortion and LFOs
// idle; envelope 1 attacks in one block, holds its sustain level 127 and
// ends one block after release. The channel strip passes at gain 127 with
// every effect off and no sends.
inline TestPatch sinePatch(uint8_t polyphony = 32) {
    TestPatch p;
    auto& v = p.params;
    v[0] = 64;   // pan centre
    v[1] = 64;   // no transpose
    v[2] = 3;    // oscillator 1 sine
    v[4] = 64;
    v[5] = 64;
    v[6] = 64;
    v[7] = 127;
    for (int osc : {8, 14}) {
        v[osc + 2] = 64;
        v[osc + 3] = 64;
    }
    v[27] = 64;
    v[29] = 32;
    for (int env : {32, 38}) {
        v[env + 0] = 0;    // attack in one tick
        v[env + 1] = 0;    // decay straight to the sustain level
        v[env + 2] = 127;  // sustain level
        v[env + 3] = 64;   // sustain held
        v[env + 4] = 0;    // release in one tick
        v[env + 5] = 127;  // gain
    }
    v[59] = 127;  // channel gain
    v[62] = 0;
    v[68] = 64;   // modulated delay off
    v[69] = 64;
    v[74] = 64;
    v[75] = 0;    // compressor off
    v[84] = polyphony;
    return p;
}

// Reverb silent, global delay off, smallest low cut, high cut off, master
// compressor off.
inline std::array<uint8_t, 22> neutralGlobals() {
    std::array<uint8_t, 22> g{};
    g[0] = 63;
    g[1] = 64;
    g[3] = 0;    // reverb volume
    g[4] = 64;   // delay amount: off
    g[5] = 64;
    g[10] = 64;
    g[11] = 0;
    g[12] = 127; // high cut off
    g[13] = 0;   // compressor off
    g[21] = 64;
    return g;
}

inline std::unique_ptr<SynthEngine> makeEngine() {
    return std::make_unique<SynthEngine>();
}

inline void midi(SynthEngine& engine, std::vector<uint8_t> stream) {
    stream.push_back(0xFD);
    engine.processMidi(stream.data());
}

inline int voicesInUse(const SynthEngine& engine) {
    int32_t usage[17];
    engine.voiceUsage(usage);
    return usage[16];
}

}  // namespace enginetest
