#include "engine/channel_strip.h"

#include <cstring>

#include "engine/engine_vectors.h"

namespace {

// The strip's fixed level scale, 0.6 in single precision (0.6000000238418579).
constexpr float kStripHeadroom = 0.6f;

void distortionThenDelay(Channel& channel, float* buffer, int n) {
    distortionRenderStereo(channel.distortion, buffer, buffer, n);
    channel.modDelay.renderInPlace(buffer, n);
}

void delayThenDistortion(Channel& channel, float* buffer, int n) {
    channel.modDelay.renderInPlace(buffer, n);
    distortionRenderStereo(channel.distortion, buffer, buffer, n);
}

using EffectOrderRoutine = void (*)(Channel&, float*, int);
constexpr EffectOrderRoutine kEffectOrders[2] = {distortionThenDelay, delayThenDistortion};

}  // namespace

void channelInit(Channel& channel) {
    distortionReset(channel.distortion);
    channel.modDelay.init();
    channel.compressor.init();
    channel.boost.init();
    channel.setupDone = 0;
    channel.passPatch = nullptr;
}

// Every step is a function of the parameters alone (the compressor clears
// its detectors only when its mode changes), so a set-up with the bits of
// the last one has nothing to do.
void channelSetup(Channel& channel, const float* params, const RateConstants& rates) {
    const size_t bytes = sizeof channel.setupParams;
    if (channel.setupDone != 0 && std::memcmp(params, channel.setupParams, bytes) == 0) return;
    std::memcpy(channel.setupParams, params, bytes);
    channel.setupDone = 1;
    channel.mainGain = params[kChannelGain] * 0.0078125f * kStripHeadroom;
    channel.reverbLevel = params[kChannelReverbSend] * 0.0078125f * kStripHeadroom * channel.mainGain;
    channel.delayLevel = params[kChannelDelaySend] * 0.0078125f * kStripHeadroom * channel.mainGain;
    channel.effectOrder = roundToInt(params[kChannelEffectOrder]);
    distortionSetup(channel.distortion, params + kChannelDistortionParams, rates);
    channel.modDelay.setParameters(params + kChannelModDelayParams, rates);
    channel.compressor.setParameters(params + kChannelCompressorParams);
    channel.boost.setParameters(params[kChannelBoost], rates);
}

void channelProcess(Channel& channel, float* buffer, int n, float* envelopeBuffer) {
    channel.compressor.render(buffer, n, envelopeBuffer);
    channel.boost.render(buffer, n);
    channelEffects(channel, buffer, n);
}

void channelEffects(Channel& channel, float* buffer, int n) {
    kEffectOrders[channel.effectOrder != 0 ? 1 : 0](channel, buffer, n);
}

// The frames of the width in use at a time (four at the scalar width).
// Each strip's effects touch only its own records and buffer, so the
// strips may be taken stage by stage: the delays that come first, every
// distortion (the groupable filters together), then the delays that come
// after. Code optimised for size (the Windows player's) runs strip by strip.
void channelEffectsGroup(Channel* channels, const int* which, float* const* buffers, int count, int n) {
#if defined(__OPTIMIZE_SIZE__)
    for (int k = 0; k < count; ++k) channelEffects(channels[which[k]], buffers[k], n);
#else
    StateVariableFilter* lefts[kSvfStereoGroup];
    StateVariableFilter* rights[kSvfStereoGroup];
    float* grouped[kSvfStereoGroup];
    int groupCount = 0;
    const auto renderGroup = [&] {
        if (groupCount > 0) svfGroupRenderStereo(lefts, rights, grouped, groupCount, n);
        groupCount = 0;
    };
    for (int k = 0; k < count; ++k) {
        Channel& channel = channels[which[k]];
        if (channel.effectOrder != 0) channel.modDelay.renderInPlace(buffers[k], n);
        Distortion& unit = channel.distortion;
        if (!distortionIsFilter(unit) || !svfStereoGroupable(unit.filterLeft, unit.filterRight)) {
            distortionRenderStereo(unit, buffers[k], buffers[k], n);
            continue;
        }
        lefts[groupCount] = &unit.filterLeft;
        rights[groupCount] = &unit.filterRight;
        grouped[groupCount] = buffers[k];
        if (++groupCount == kSvfStereoGroup) renderGroup();
    }
    renderGroup();
    for (int k = 0; k < count; ++k) {
        Channel& channel = channels[which[k]];
        if (channel.effectOrder == 0) channel.modDelay.renderInPlace(buffers[k], n);
    }
#endif
}

void channelMix(const Channel& channel, const float* buffer, int n, const ChannelBuses& buses) {
    const int routine = (channel.reverbLevel != 0.0f ? 1 : 0) + (channel.delayLevel != 0.0f ? 2 : 0);
    engineVectors().channelMix.mix[routine](channel, buffer, n, buses);
}

void channelRender(Channel& channel, int n, const ChannelBuses& buses) {
    channelProcess(channel, buses.channelBuffer, n, buses.envelopeBuffer);
    channelMix(channel, buses.channelBuffer, n, buses);
}
