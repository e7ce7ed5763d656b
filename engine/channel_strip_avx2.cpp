// The eight-lane forms of the strips' mix into the buses. This file alone is
// compiled for AVX2; it is called only where the processor has it.

#include "engine/channel_mix_lanes.h"

void channelMixAvx2(int routine, const Channel& channel, const float* buffer, int n, const ChannelBuses& buses) {
    lanes::kMixRoutines<8>[routine](channel, buffer, n, buses);
}
