#include "voice/state_variable_filter.h"

#include <array>
#include <cstddef>
#include <utility>

#include "voice/state_variable_filter_lanes.h"

namespace {

// Output modes after folding mode AND 7: 6 and 7 act as bypass (0).
constexpr int kBypass = 0;
constexpr int kTapModes = 6;


// Two integrator passes per input sample with the input held: the filter runs
// at twice the sample rate, where one pass stays stable while f^2 + 2 f q < 4,
// so for every f up to 1 and damping up to 1.
struct Integrators {
    float f;
    float q;
    float low;
    float band;

    explicit Integrators(const StateVariableFilter& filter)
        : f(filter.freqCoef), q(filter.damping), low(filter.low), band(filter.band) {}

    void store(StateVariableFilter& filter) const {
        filter.low = low;
        filter.band = band;
    }

    // One input sample in, the selected mode's output out. Bypass leaves the
    // states standing and passes the sample on.
    template <int Mode>
    inline float run(float x) {
        if constexpr (Mode == kBypass) {
            return x;
        } else {
            const float high = lanes::svfTwoPasses(x, f, q, low, band);
            return svfTap<Mode, float>(high, band, low);
        }
    }
};

// The coefficients and states live in locals for the whole call and the
// states are stored once at the end.
template <int Mode>
void filterSamples(StateVariableFilter& filter, const float* in, float* out, int n) {
    Integrators s(filter);
    const std::ptrdiff_t step = filter.step;
    for (int i = 0; i < n; ++i) {
        *out = s.run<Mode>(*in);
        in += step;
        out += step;
    }
    s.store(filter);
}

// Bypass: the states stand still; an in-place call has nothing to do.
template <>
void filterSamples<kBypass>(StateVariableFilter& filter, const float* in, float* out, int n) {
    if (in == out) return;
    const std::ptrdiff_t step = filter.step;
    for (int i = 0; i < n; ++i) {
        *out = *in;
        in += step;
        out += step;
    }
}

// The two filters of a pair in one loop: each filter's recurrence is a long
// chain of dependent multiplies and adds, and running two independent chains
// side by side lets the processor overlap them. Each filter's arithmetic is
// exactly that of its single run.
template <int Mode1, int Mode2>
void parallelSamples(StateVariableFilter& first, StateVariableFilter& second, const float* in,
                     float* outFirst, float* outSecond, int n) {
    Integrators a(first);
    Integrators b(second);
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const float y2 = b.run<Mode2>(x);
        const float y1 = a.run<Mode1>(x);
        outSecond[i] = y2;
        outFirst[i] = y1;
    }
    a.store(first);
    b.store(second);
}

// Two filters of one mode over the two sides of an interleaved stereo
// block, in one loop for the same overlap of their chains.
template <int Mode>
void stereoSamples(StateVariableFilter& left, StateVariableFilter& right, const float* in,
                   float* out, int n) {
    if constexpr (Mode == kBypass) {
        if (in == out) return;
        for (int i = 0; i < 2 * n; ++i) out[i] = in[i];
    } else {
        Integrators a(left);
        Integrators b(right);
        for (int i = 0; i < n; ++i) {
            const float x = in[2 * i];
            const float y = in[2 * i + 1];
            out[2 * i] = a.run<Mode>(x);
            out[2 * i + 1] = b.run<Mode>(y);
        }
        a.store(left);
        b.store(right);
    }
}

// Serial: the second filter takes the first one's output sample by sample.
// Its chain for sample i runs while the first filter works on sample i + 1.
template <int Mode1, int Mode2>
void serialSamples(StateVariableFilter& first, StateVariableFilter& second, const float* in,
                   float* out, int n) {
    Integrators a(first);
    Integrators b(second);
    for (int i = 0; i < n; ++i) out[i] = b.run<Mode2>(a.run<Mode1>(in[i]));
    a.store(first);
    b.store(second);
}

using FilterRoutine = void (*)(StateVariableFilter&, const float*, float*, int);
using ParallelRoutine = void (*)(StateVariableFilter&, StateVariableFilter&, const float*, float*,
                                 float*, int);
using SerialRoutine = void (*)(StateVariableFilter&, StateVariableFilter&, const float*, float*,
                               int);

using StereoRoutine = void (*)(StateVariableFilter&, StateVariableFilter&, const float*, float*, int);

constexpr StereoRoutine kStereoModes[kTapModes] = {
    stereoSamples<0>, stereoSamples<1>, stereoSamples<2>,
    stereoSamples<3>, stereoSamples<4>, stereoSamples<5>,
};

constexpr FilterRoutine kFilterModes[kTapModes] = {
    filterSamples<0>, filterSamples<1>, filterSamples<2>,
    filterSamples<3>, filterSamples<4>, filterSamples<5>,
};

template <int Mode1, int... Mode2>
constexpr std::array<ParallelRoutine, kTapModes> parallelRow(std::integer_sequence<int, Mode2...>) {
    return {parallelSamples<Mode1, Mode2>...};
}

template <int... Mode1>
constexpr std::array<std::array<ParallelRoutine, kTapModes>, kTapModes> parallelTable(
    std::integer_sequence<int, Mode1...> modes) {
    return {parallelRow<Mode1>(modes)...};
}

template <int Mode1, int... Mode2>
constexpr std::array<SerialRoutine, kTapModes> serialRow(std::integer_sequence<int, Mode2...>) {
    return {serialSamples<Mode1, Mode2>...};
}

template <int... Mode1>
constexpr std::array<std::array<SerialRoutine, kTapModes>, kTapModes> serialTable(
    std::integer_sequence<int, Mode1...> modes) {
    return {serialRow<Mode1>(modes)...};
}

// Indexed by [first filter's folded mode][second filter's folded mode].
constexpr auto kParallelModes = parallelTable(std::make_integer_sequence<int, kTapModes>{});
constexpr auto kSerialModes = serialTable(std::make_integer_sequence<int, kTapModes>{});

}  // namespace

void svfReset(StateVariableFilter& filter) {
    filter.low = 0.0f;
    filter.band = 0.0f;
    filter.step = 1;
}

// At the doubled rate the corner is (2 rate / pi) asin(f / 2): 13.7 Hz at
// cutoff 0, 439 Hz at 64 and 13.9 kHz at 127 for 44.1 kHz; rateScale keeps
// the low corners in place at other rates.
void svfSetup(StateVariableFilter& filter, const float* p, const RateConstants& rates) {
    filter.mode = roundToInt(p[0]);
    filter.freqCoef = expCurve10(p[1] * (1.0f / 128.0f)) * rates.rateScale;
    filter.damping = 1.0f - p[2] * (1.0f / 128.0f);
}

void svfRender(StateVariableFilter& filter, const float* in, float* out, int n) {
    kFilterModes[svfFoldedMode(filter.mode)](filter, in, out, n);
}

void svfRenderParallel(StateVariableFilter& first, StateVariableFilter& second, const float* in,
                       float* outFirst, float* outSecond, int n) {
    kParallelModes[svfFoldedMode(first.mode)][svfFoldedMode(second.mode)](first, second, in, outFirst,
                                                                outSecond, n);
}

void svfRenderSerial(StateVariableFilter& first, StateVariableFilter& second, const float* in,
                     float* out, int n) {
    kSerialModes[svfFoldedMode(first.mode)][svfFoldedMode(second.mode)](first, second, in, out, n);
}

void svfRenderStereo(StateVariableFilter& left, StateVariableFilter& right, const float* in,
                     float* out, int n) {
    const int mode = svfFoldedMode(left.mode);
    if (mode != svfFoldedMode(right.mode)) {
        left.step = 2;
        right.step = 2;
        svfRender(left, in, out, n);
        svfRender(right, in + 1, out + 1, n);
        return;
    }
    left.step = 2;
    right.step = 2;
    kStereoModes[mode](left, right, in, out, n);
}

bool svfStereoGroupable(const StateVariableFilter& left, const StateVariableFilter& right) {
    const int mode = svfFoldedMode(left.mode);
    return mode != kBypass && mode == svfFoldedMode(right.mode);
}
