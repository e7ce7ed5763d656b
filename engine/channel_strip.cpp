#include "engine/channel_strip.h"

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

// (L + R) * level added to the bus: left loaded, right added, the sum
// scaled, the bus value added last.
void addSend(const float* buffer, float* send, float level, int n) {
    for (int i = 0; i < n; ++i) send[i] += (buffer[2 * i] + buffer[2 * i + 1]) * level;
}

}  // namespace

void channelInit(Channel& channel) {
    distortionReset(channel.distortion);
    channel.modDelay.init();
    channel.compressor.init();
    channel.boost.init();
}

void channelSetup(Channel& channel, const float* params, const RateConstants& rates) {
    channel.mainGain = params[kChannelGain] * 0.0078125f * kStripHeadroom;
    channel.reverbLevel = params[kChannelReverbSend] * 0.0078125f * kStripHeadroom * channel.mainGain;
    channel.delayLevel = params[kChannelDelaySend] * 0.0078125f * kStripHeadroom * channel.mainGain;
    channel.effectOrder = roundToInt(params[kChannelEffectOrder]);
    distortionSetup(channel.distortion, params + kChannelDistortionParams, rates);
    channel.modDelay.setParameters(params + kChannelModDelayParams, rates);
    channel.compressor.setParameters(params + kChannelCompressorParams);
    channel.boost.setParameters(params[kChannelBoost], rates);
}

void channelRender(Channel& channel, int n, const ChannelBuses& buses) {
    float* const buffer = buses.channelBuffer;
    channel.compressor.render(buffer, n, buses.envelopeBuffer);
    channel.boost.render(buffer, n);
    kEffectOrders[channel.effectOrder != 0 ? 1 : 0](channel, buffer, n);

    if (channel.reverbLevel != 0.0f) addSend(buffer, buses.reverbSend, channel.reverbLevel, n);
    if (channel.delayLevel != 0.0f) addSend(buffer, buses.delaySend, channel.delayLevel, n);

    const float gain = channel.mainGain;
    float* const mix = buses.masterMix;
    for (int i = 0; i < 2 * n; ++i) mix[i] += buffer[i] * gain;
}
