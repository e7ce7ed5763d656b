#pragma once
// The effect strip of one MIDI channel. After the channel's voices have
// written a block into the shared stereo channel buffer, the strip runs, in
// place: compressor, boost EQ, then the stereo distortion unit and the
// modulated delay (chorus/flanger) in the order chosen by effectOrder. It then
// adds the channel into the reverb send, the delay send (both mono, left plus
// right) and the stereo master mix.
//
// Parameters: the 25 channel floats (patch bytes 59..83, 0..127, up to 128
// after modulation); index i holds parameter 59 + i:
//   59 channel gain (mainGain = v/128 * 0.6), 60 reverb send and 61 delay
//   send (v/128 * 0.6 * mainGain), 62 effect order (0: distortion first,
//   else modulated delay first), 63 boost amount, 64..67 distortion,
//   68..74 modulated delay, 75..83 compressor.

#include <cstdint>

#include "dsp/dsp_math.h"
#include "dsp/patch_layout.h"
#include "effects/boost_eq.h"
#include "effects/compressor.h"
#include "effects/mod_delay.h"
#include "voice/distortion.h"

constexpr int kChannelDelayLength = 2048;
// Program byte, 7 controller bytes, the channel parameter bytes, the
// modulation count.
constexpr int kChannelPassBytes = 8 + kChannelParamCount + 1;

struct Channel {
    float mainGain;     // into masterMix
    float reverbLevel;  // into reverbSend, mainGain included
    float delayLevel;   // into delaySend, mainGain included
    int32_t effectOrder;
    BoostEq boost;
    Distortion distortion;  // stereo form
    ModDelay modDelay;      // lines of kChannelDelayLength floats
    Compressor compressor;
    // The parameters of the last set-up; setupDone 0 (a zeroed record)
    // means none yet.
    float setupParams[kChannelParamCount];
    int32_t setupDone;
    // What the last parameter pass read: the Patch record, then the
    // channel's program and controllers 1..7, the Patch's channel bytes and
    // its modulation count. A pass that would read the same bytes would
    // rebuild setupParams bit for bit and skips. A null passPatch (a zeroed
    // record, or after channelInit) means no pass yet.
    const uint8_t* passPatch;
    uint8_t passBytes[kChannelPassBytes];
};

// The engine's block buses that a strip reads and adds into. channelBuffer
// and masterMix hold n interleaved pairs, the sends n mono samples;
// envelopeBuffer is the compressor's scratch of n pairs.
struct ChannelBuses {
    float* channelBuffer;
    float* reverbSend;
    float* delaySend;
    float* masterMix;
    float* envelopeBuffer;
};

// Runs after the channel's delay lines are attached to its modulated delay.
void channelInit(Channel& channel);
void channelSetup(Channel& channel, const float* params, const RateConstants& rates);
void channelRender(Channel& channel, int n, const ChannelBuses& buses);

// channelRender in its two stages: the effects on the channel's own buffer
// (n interleaved frames, in place; envelopeBuffer is scratch of n pairs),
// which strips of different channels may run at the same time; then the
// sends and the main gain added into the buses, channel after channel in a
// fixed order.
void channelProcess(Channel& channel, float* buffer, int n, float* envelopeBuffer);
// After the compressor and the boost, which renderers may run for several
// strips together (compressorGroupRender, boostGroupRender): the distortion
// and delay in the strip's order.
void channelEffects(Channel& channel, float* buffer, int n);
// channelProcess for count (at most 16) strips, channels[which[k]] on buffers[k]
// (the compressors' scratch in scratch): the compressors in groups of
// kCompressorGroup, then the boosts that are on and the filter-mode
// distortions stepping in one loop, two strips' sides to an SSE2 vector,
// so that their recurrences overlap; then the rest in each strip's order.
// Each strip gets its values of channelProcess.
void channelGroupProcess(Channel* channels, const int* which, float* const* buffers, int count, int n,
                         CompressorGroupScratch& scratch);
void channelMix(const Channel& channel, const float* buffer, int n, const ChannelBuses& buses);
