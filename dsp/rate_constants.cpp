#include "dsp/rate_constants.h"

#include <cmath>

#include "dsp/dsp_math.h"

namespace {

// Middle C in Hz, a single-precision value. middleCStep = this * 2^31 / rate
// is key 60's phase step in words of 2^32 per cycle, so key 60 sounds one
// octave below middle C.
constexpr double kMiddleCHz = 261.6255798339844;
constexpr double kTwoPow31 = 2147483648.0;
constexpr double kTwoPi = 6.2831854820251465;  // 2 pi rounded to single precision
constexpr double kBoostCornerHz = 150.0;
// 128 frames per control block at 44100 Hz; other rates keep its duration.
constexpr double kReferenceRate = 44100.0;
constexpr double kReferenceBlock = 128.0;

}  // namespace

RateConstants computeRateConstants(int32_t sampleRate) {
    const double rate = static_cast<double>(sampleRate);
    const double x = (1.0 / rate) * kTwoPi * kBoostCornerHz;
    RateConstants r;
    r.middleCStep = static_cast<float>(kMiddleCHz * kTwoPow31 / rate);
    r.rateScale = static_cast<float>(kReferenceRate / rate);
    r.boostSin = static_cast<float>(std::sin(x));
    r.boostCos = static_cast<float>(std::cos(x));
    r.blockSize = static_cast<int32_t>(std::lrint(rate * kReferenceBlock / kReferenceRate + 0.5));
    return r;
}

// The reset message runs init inside processMidi, where the engine computes
// in single precision. SSE has no precision control: the float operations
// below round every sum, product and quotient to single precision directly.
// The sine and cosine are taken of the single-precision angle and rounded
// once.
RateConstants computeRateConstantsSingle(int32_t sampleRate) {
    const float rate = static_cast<float>(sampleRate);
    const float x =
        (1.0f / rate) * static_cast<float>(kTwoPi) * static_cast<float>(kBoostCornerHz);
    RateConstants r;
    r.middleCStep = static_cast<float>(kMiddleCHz) * static_cast<float>(kTwoPow31) / rate;
    r.rateScale = static_cast<float>(kReferenceRate) / rate;
    r.boostSin = static_cast<float>(std::sin(static_cast<double>(x)));
    r.boostCos = static_cast<float>(std::cos(static_cast<double>(x)));
    r.blockSize = roundToInt(rate * static_cast<float>(kReferenceBlock) /
                                 static_cast<float>(kReferenceRate) +
                             0.5f);
    return r;
}
