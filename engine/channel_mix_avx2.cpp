// The eight-lane form of the strip's mix into the buses. This file alone is
// compiled for AVX2; it is called only where the processor has it.

#include "engine/channel_mix_lanes.h"

void channelMixAvx2(const Channel& channel, const float* buffer, int n, const ChannelBuses& buses,
                    int routine) {
    lanes::kChannelMixRoutines<8>[routine](channel, buffer, n, buses);
}
