#pragma once
// The layout of a Patch record and of the global block, as the song image
// stores them and the engine reads them.
//
// A Patch is kPatchParamCount parameter bytes (the voice's parameters, then
// the channel strip's, then the polyphony limit), a modulation count m and m
// ModEntries of three bytes (source, amount, destination parameter).

constexpr int kVoiceParamCount = 59;                     // bytes 0..58
constexpr int kFirstChannelParam = kVoiceParamCount;     // byte of channel parameter 0
constexpr int kChannelParamCount = 25;                   // bytes 59..83
constexpr int kPatchPolyphony = kFirstChannelParam + kChannelParamCount;  // byte 84
constexpr int kPatchParamCount = kPatchPolyphony + 1;    // 85
constexpr int kPatchModCount = kPatchParamCount;         // byte 85: m
constexpr int kPatchModEntries = kPatchModCount + 1;     // byte 86: the first entry
constexpr int kModEntryBytes = 3;

// Where each unit's parameters start among the voice's parameters.
constexpr int kVoicePan = 0;
constexpr int kVoiceTranspose = 1;
constexpr int kVoiceOscParams[3] = {2, 8, 14};
constexpr int kVoiceFilterParams[2] = {20, 23};
constexpr int kVoiceFilterRouting = 26;
constexpr int kVoiceFilterBalance = 27;
constexpr int kVoiceDistortionParams = 28;
constexpr int kVoiceEnvParams[2] = {32, 38};
constexpr int kVoiceLfoParams[2] = {44, 51};
constexpr int kVoiceOscKeySync = 58;
// How many parameters each of those units takes.
constexpr int kOscParamCount = 6;
constexpr int kFilterParamCount = 3;
constexpr int kDistortionParamCount = 4;
constexpr int kEnvParamCount = 6;
constexpr int kLfoParamCount = 7;

// Where each unit's parameters start among the channel's parameters
// (patch byte kFirstChannelParam + offset).
constexpr int kChannelGain = 0;
constexpr int kChannelReverbSend = 1;
constexpr int kChannelDelaySend = 2;
constexpr int kChannelEffectOrder = 3;
constexpr int kChannelBoost = 4;
constexpr int kChannelDistortionParams = 5;  // 4
constexpr int kChannelModDelayParams = 9;    // 7
constexpr int kChannelCompressorParams = 16; // 9

// The song's global block: 0..3 reverb, 4..10 global delay, 11 master low
// cut, 12 master high cut, 13..21 master compressor.
constexpr int kGlobalParamCount = 22;
constexpr int kGlobalReverbParams = 0;
constexpr int kGlobalDelayParams = 4;
constexpr int kGlobalMasterLowCut = 11;
constexpr int kGlobalMasterHighCut = 12;
constexpr int kGlobalCompressorParams = 13;
