#pragma once
// Patches and modulation routing. A PatchBank is an offset table (one
// little-endian 32-bit offset per program, counted from the bank's first
// byte) followed by the Patch records. A Patch is 85 parameter bytes
// (0..58 voice, 59..83 channel, 84 polyphony limit), a modulation count m and
// m three-byte ModEntries (source, amount, destination).
//
// At every block start (and inside each note-on) the voice pass rebuilds a
// voice's 59 parameters and the channel pass a channel's 25 from the Patch
// the channel's program selects, adding value * (amount - 64) / 64 per entry
// and clamping the sum to 0..128 after every entry. Sources: 0 velocity,
// 1..7 controllers 1..7 (0..127), 8/9 envelope 1/2 output, 10/11 LFO 1/2
// output, 12 and above (note - 48) * 2. The channel pass reads controllers
// only. Destinations 84 and above are never applied.
//
// Nothing is bounds-checked: the song loader guarantees a table entry and a
// complete Patch for every program the song selects.

#include <cstdint>

#include "dsp/lanes.h"
#include "dsp/patch_layout.h"

struct SynthEngine;
struct ChannelControls;

constexpr uint8_t kSourceVelocity = 0;
constexpr uint8_t kSourceLastController = 7;
constexpr uint8_t kSourceEnvelope1 = 8;
constexpr uint8_t kSourceLfo1 = 10;
constexpr uint8_t kSourceNote = 12;

struct ModEntry {
    uint8_t source;
    uint8_t amount;       // 64 is neutral; 0 gives -1, 127 gives +0.984375
    uint8_t destination;  // parameter index
};

// The Patch record of a program.
const uint8_t* patchLookup(const uint8_t* patchBank, uint32_t program);
// The Patch of a channel's current program.
const uint8_t* channelPatch(const SynthEngine& engine, int channel);
inline ModEntry patchModEntry(const uint8_t* patch, int k) {
    const uint8_t* entry = patch + kPatchModEntries + kModEntryBytes * k;
    return ModEntry{entry[0], entry[1], entry[2]};
}

// A stored parameter byte as the value the passes start from. Songs carry
// 0..127; a larger byte is read as 127, the top of that range, so that no
// Patch or global block can set a unit up beyond the range it is made for
// (a pan of 129 would take a square root of a negative number). Bytes
// 0..127 pass unchanged.
inline float parameterByte(uint8_t byte) {
    return static_cast<float>(byte < 127 ? byte : 127);
}

// Sixteen bytes at bytes[0..16) as parameter values at out[0..16): the
// unsigned minimum against 127, widened to 32 bits, converted exactly.
inline void sixteenParameterBytes(const uint8_t* bytes, float* out) {
    lanes::sixteenByteValues(bytes, 127, out);
}

// parameterByte over count bytes (16 or more) into out, sixteen at a time.
// Only bytes[0..count) are read and out[0..count) written: a count that is
// not a multiple of 16 ends with a block that overlaps the one before it.
// Inline, so that the passes' constant counts unroll it.
inline void parameterBytes(const uint8_t* bytes, float* out, int count) {
    int i = 0;
    for (; i + 16 <= count; i += 16) sixteenParameterBytes(bytes + i, out + i);
    if (i < count) sixteenParameterBytes(bytes + count - 16, out + count - 16);
}

// Clamp on the float's bits: a set sign bit (-0.0 included) gives +0.0; a
// pattern above 128.0's (0x43000000: larger values, infinity, NaN with a
// clear sign) gives 128.0.
float clampParameter(float x);

// base + value * (amount - 64) / 64, the factor formed as
// (amount - 64) * 0.0078125 * 2, then clamped.
float applyModulation(float base, float value, uint8_t amount);

// Rebuilds the voice's parameters and applies them through voiceSetup; a
// free voice is left alone.
void updateVoice(SynthEngine& engine, int voice);
// Rebuilds the channel's parameters and applies them through channelSetup.
void updateChannel(SynthEngine& engine, int channel);
// The same from the given controls in place of the channel's own: those it
// had at a block start, for a strip that renders that block after later
// events have changed them.
void updateChannelFrom(SynthEngine& engine, int channel, const ChannelControls& controls);
