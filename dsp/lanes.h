#pragma once
// Lanes of single-precision floats for the units: Lanes<1> is a plain
// float (the scalar path), Lanes<4> one SSE2 vector (only where the
// including file is compiled for SSE2; a target without it has the scalar
// path alone, until a form of its own vectors is added here), Lanes<8> one AVX
// vector (only where the including file is compiled for AVX2), Lanes<16>
// one AVX-512 vector (only where it is compiled for AVX-512 F, VL, DQ and
// BW, which also give the eight-lane forms 32 registers). Each lane
// does exactly the scalar arithmetic: every operation is the IEEE single
// operation of one float, rounded to nearest, so a unit written over
// Lanes<W> gives each lane the bits of its scalar run.
//
// Masks are lanes whose bits are all ones (true) or all zeros (false).
//
// The definitions live in a namespace named after the instruction set the
// including file is compiled for, so that an AVX2 object never lends its
// copy of an inline routine to code that must run on SSE2 alone.

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512DQ__) && defined(__AVX512BW__)
#include <immintrin.h>
#define NUVRAK_LANES_TARGET avx512
#define NUVRAK_LANES_AVX512 1
#elif defined(__AVX2__)
#include <immintrin.h>
#define NUVRAK_LANES_TARGET avx2
#elif defined(__SSE2__)
#define NUVRAK_LANES_TARGET sse2
#else
#define NUVRAK_LANES_TARGET scalar
#endif
#if defined(NUVRAK_LANES_AVX512)
#define NUVRAK_LANES_WIDEST 16
#elif defined(__AVX2__)
#define NUVRAK_LANES_WIDEST 8
#elif defined(__SSE2__)
#define NUVRAK_LANES_WIDEST 4
#else
#define NUVRAK_LANES_WIDEST 1
#endif
// The vector registers of the architecture (the same for every file of a
// build, whatever its instruction set): the 32-bit build has eight.
#if defined(__i386__)
#define NUVRAK_LANES_REGISTERS 8
#else
#define NUVRAK_LANES_REGISTERS 16
#endif

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// The widest lanes the including file is compiled for, and the widest up to
// `width`: the forms a file of one instruction set fills its tables with.
// Units test NUVRAK_LANES_WIDEST, not the instruction sets, for code that
// exists only at some widths.
constexpr int kWidestLanes = NUVRAK_LANES_WIDEST;
constexpr int widestUpTo(int width) {
    return width < kWidestLanes ? width : kWidestLanes;
}

template <int W>
struct Lanes;

template <>
struct Lanes<1> {
    float v;
    static Lanes load(const float* p) { return {*p}; }
    static Lanes loadUnaligned(const float* p) { return {*p}; }
    static Lanes splat(float x) { return {x}; }
    static Lanes mask(const uint32_t* p) { return {std::bit_cast<float>(*p)}; }
    void store(float* p) const { *p = v; }
    void storeUnaligned(float* p) const { *p = v; }
    static Lanes phaseFractions(uint32_t base, const uint32_t* offsets) {
        return {std::bit_cast<float>(((base + *offsets) >> 9) | 0x3F800000u) - 1.0f};
    }
};

inline Lanes<1> operator+(Lanes<1> a, Lanes<1> b) { return {a.v + b.v}; }
inline Lanes<1> operator-(Lanes<1> a, Lanes<1> b) { return {a.v - b.v}; }
inline Lanes<1> operator*(Lanes<1> a, Lanes<1> b) { return {a.v * b.v}; }
inline Lanes<1> operator/(Lanes<1> a, Lanes<1> b) { return {a.v / b.v}; }
inline Lanes<1> operator&(Lanes<1> a, Lanes<1> b) {
    return {std::bit_cast<float>(std::bit_cast<uint32_t>(a.v) & std::bit_cast<uint32_t>(b.v))};
}
inline Lanes<1> operator|(Lanes<1> a, Lanes<1> b) {
    return {std::bit_cast<float>(std::bit_cast<uint32_t>(a.v) | std::bit_cast<uint32_t>(b.v))};
}
inline Lanes<1> operator^(Lanes<1> a, Lanes<1> b) {
    return {std::bit_cast<float>(std::bit_cast<uint32_t>(a.v) ^ std::bit_cast<uint32_t>(b.v))};
}
// a where the mask is clear.
inline Lanes<1> andNot(Lanes<1> mask, Lanes<1> a) {
    return {std::bit_cast<float>(~std::bit_cast<uint32_t>(mask.v) & std::bit_cast<uint32_t>(a.v))};
}

#if defined(__SSE2__)
template <>
struct Lanes<4> {
    __m128 v;
    static Lanes load(const float* p) { return {_mm_load_ps(p)}; }
    static Lanes loadUnaligned(const float* p) { return {_mm_loadu_ps(p)}; }
    static Lanes splat(float x) { return {_mm_set1_ps(x)}; }
    static Lanes mask(const uint32_t* p) {
        return {_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(p)))};
    }
    void store(float* p) const { _mm_store_ps(p, v); }
    void storeUnaligned(float* p) const { _mm_storeu_ps(p, v); }
    // The fractions of a cycle of the phase words base + offsets[l]
    // (modulo 2^32), as phaseFraction forms them: the top 23 bits over 1.0,
    // minus 1.
    static Lanes phaseFractions(uint32_t base, const uint32_t* offsets) {
        const __m128i words = _mm_add_epi32(
            _mm_set1_epi32(static_cast<int32_t>(base)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets)));
        const __m128i one = _mm_set1_epi32(0x3F800000);
        const __m128 v = _mm_castsi128_ps(_mm_or_si128(_mm_srli_epi32(words, 9), one));
        return {_mm_sub_ps(v, _mm_set1_ps(1.0f))};
    }
};

inline Lanes<4> operator+(Lanes<4> a, Lanes<4> b) { return {_mm_add_ps(a.v, b.v)}; }
inline Lanes<4> operator-(Lanes<4> a, Lanes<4> b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Lanes<4> operator*(Lanes<4> a, Lanes<4> b) { return {_mm_mul_ps(a.v, b.v)}; }
inline Lanes<4> operator/(Lanes<4> a, Lanes<4> b) { return {_mm_div_ps(a.v, b.v)}; }
inline Lanes<4> operator&(Lanes<4> a, Lanes<4> b) { return {_mm_and_ps(a.v, b.v)}; }
inline Lanes<4> operator|(Lanes<4> a, Lanes<4> b) { return {_mm_or_ps(a.v, b.v)}; }
inline Lanes<4> operator^(Lanes<4> a, Lanes<4> b) { return {_mm_xor_ps(a.v, b.v)}; }
inline Lanes<4> andNot(Lanes<4> mask, Lanes<4> a) { return {_mm_andnot_ps(mask.v, a.v)}; }
#endif

#if defined(__AVX2__)
template <>
struct Lanes<8> {
    __m256 v;
    static Lanes load(const float* p) { return {_mm256_load_ps(p)}; }
    static Lanes loadUnaligned(const float* p) { return {_mm256_loadu_ps(p)}; }
    static Lanes splat(float x) { return {_mm256_set1_ps(x)}; }
    static Lanes mask(const uint32_t* p) {
        return {_mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)))};
    }
    void store(float* p) const { _mm256_store_ps(p, v); }
    void storeUnaligned(float* p) const { _mm256_storeu_ps(p, v); }
    static Lanes phaseFractions(uint32_t base, const uint32_t* offsets) {
        const __m256i words = _mm256_add_epi32(
            _mm256_set1_epi32(static_cast<int32_t>(base)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets)));
        const __m256i one = _mm256_set1_epi32(0x3F800000);
        const __m256 v = _mm256_castsi256_ps(_mm256_or_si256(_mm256_srli_epi32(words, 9), one));
        return {_mm256_sub_ps(v, _mm256_set1_ps(1.0f))};
    }
};

inline Lanes<8> operator+(Lanes<8> a, Lanes<8> b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Lanes<8> operator-(Lanes<8> a, Lanes<8> b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline Lanes<8> operator*(Lanes<8> a, Lanes<8> b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline Lanes<8> operator/(Lanes<8> a, Lanes<8> b) { return {_mm256_div_ps(a.v, b.v)}; }
inline Lanes<8> operator&(Lanes<8> a, Lanes<8> b) { return {_mm256_and_ps(a.v, b.v)}; }
inline Lanes<8> operator|(Lanes<8> a, Lanes<8> b) { return {_mm256_or_ps(a.v, b.v)}; }
inline Lanes<8> operator^(Lanes<8> a, Lanes<8> b) { return {_mm256_xor_ps(a.v, b.v)}; }
inline Lanes<8> andNot(Lanes<8> mask, Lanes<8> a) { return {_mm256_andnot_ps(mask.v, a.v)}; }
#endif

// Lanes whose value is non-zero and below the smallest normal magnitude
// 2^-126 (a subnormal) are set in the mask.
inline Lanes<1> subnormalMask(Lanes<1> a) {
    const uint32_t magnitude = std::bit_cast<uint32_t>(a.v) & 0x7FFFFFFFu;
    return {std::bit_cast<float>(magnitude - 1u < 0x007FFFFFu ? 0xFFFFFFFFu : 0u)};
}
// Any lane of the mask set.
inline bool anySet(Lanes<1> mask) { return std::bit_cast<uint32_t>(mask.v) != 0; }
// Bit l set where lane l of the mask is.
inline uint32_t laneBits(Lanes<1> mask) { return std::bit_cast<uint32_t>(mask.v) >> 31; }

// The magnitude's bits minus one lie in 0..0x7FFFFE for a subnormal; zero
// gives -1 and every normal, infinite or NaN value 0x7FFFFF or more.
#if defined(__SSE2__)
inline Lanes<4> subnormalMask(Lanes<4> a) {
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(a.v), _mm_set1_epi32(0x7FFFFFFF));
    const __m128i m = _mm_sub_epi32(magnitude, _mm_set1_epi32(1));
    const __m128i in = _mm_and_si128(_mm_cmpgt_epi32(m, _mm_set1_epi32(-1)),
                                     _mm_cmplt_epi32(m, _mm_set1_epi32(0x007FFFFF)));
    return {_mm_castsi128_ps(in)};
}
inline bool anySet(Lanes<4> mask) { return _mm_movemask_ps(mask.v) != 0; }
inline uint32_t laneBits(Lanes<4> mask) { return static_cast<uint32_t>(_mm_movemask_ps(mask.v)); }
#endif

// Lanes whose magnitude is below the smallest normal float: the zeros and
// the subnormals (never NaN).
inline Lanes<1> belowNormalMask(Lanes<1> a) {
    const uint32_t magnitude = std::bit_cast<uint32_t>(a.v) & 0x7FFFFFFFu;
    return {std::bit_cast<float>(magnitude < 0x00800000u ? 0xFFFFFFFFu : 0u)};
}
#if defined(__SSE2__)
inline Lanes<4> belowNormalMask(Lanes<4> a) {
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(a.v), _mm_set1_epi32(0x7FFFFFFF));
    return {_mm_castsi128_ps(_mm_cmplt_epi32(magnitude, _mm_set1_epi32(0x00800000)))};
}

// Four rows of four become four columns: after the call rows[t] holds
// element t of each former row, in row order.
inline void transpose(Lanes<4> (&rows)[4]) {
    _MM_TRANSPOSE4_PS(rows[0].v, rows[1].v, rows[2].v, rows[3].v);
}
#endif

#if defined(__AVX2__)
// Eight rows of eight become eight columns, as the four-lane transpose does.
inline void transpose(Lanes<8> (&rows)[8]) {
    __m256 t[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(rows[k].v, rows[k + 1].v);
        t[k + 1] = _mm256_unpackhi_ps(rows[k].v, rows[k + 1].v);
    }
    __m256 u[8];
    for (int k = 0; k < 8; k += 4) {
        u[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int k = 0; k < 4; ++k) {
        rows[k].v = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
        rows[k + 4].v = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
    }
}
#endif

// Adds left and right into the interleaved stereo frames at p (W frames).
inline void addInterleaved(float* p, Lanes<1> left, Lanes<1> right) {
    p[0] = p[0] + left.v;
    p[1] = p[1] + right.v;
}
#if defined(__SSE2__)
inline void addInterleaved(float* p, Lanes<4> left, Lanes<4> right) {
    const __m128 low = _mm_add_ps(_mm_loadu_ps(p), _mm_unpacklo_ps(left.v, right.v));
    const __m128 high = _mm_add_ps(_mm_loadu_ps(p + 4), _mm_unpackhi_ps(left.v, right.v));
    _mm_storeu_ps(p, low);
    _mm_storeu_ps(p + 4, high);
}
#endif

#if defined(__AVX2__)
inline void addInterleaved(float* p, Lanes<8> left, Lanes<8> right) {
    const __m256 low = _mm256_unpacklo_ps(left.v, right.v);   // frames 0, 1 | 4, 5
    const __m256 high = _mm256_unpackhi_ps(left.v, right.v);  // frames 2, 3 | 6, 7
    const __m256 first = _mm256_permute2f128_ps(low, high, 0x20);
    const __m256 second = _mm256_permute2f128_ps(low, high, 0x31);
    _mm256_storeu_ps(p, _mm256_add_ps(_mm256_loadu_ps(p), first));
    _mm256_storeu_ps(p + 8, _mm256_add_ps(_mm256_loadu_ps(p + 8), second));
}
#endif

// W interleaved stereo frames at p from their left and right values.
inline void storeInterleaved(float* p, Lanes<1> left, Lanes<1> right) {
    p[0] = left.v;
    p[1] = right.v;
}
#if defined(__SSE2__)
inline void storeInterleaved(float* p, Lanes<4> left, Lanes<4> right) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(left.v, right.v));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(left.v, right.v));
}
#endif

// The left and right values of W interleaved stereo frames at p.
inline void loadInterleaved(const float* p, Lanes<1>& left, Lanes<1>& right) {
    left = {p[0]};
    right = {p[1]};
}
#if defined(__SSE2__)
inline void loadInterleaved(const float* p, Lanes<4>& left, Lanes<4>& right) {
    const __m128 a = _mm_loadu_ps(p);
    const __m128 b = _mm_loadu_ps(p + 4);
    left = {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))};
    right = {_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}
#endif

// Comparison masks, all ones where the comparison holds (never for NaN).
inline Lanes<1> lessThan(Lanes<1> a, Lanes<1> b) {
    return {std::bit_cast<float>(a.v < b.v ? 0xFFFFFFFFu : 0u)};
}
inline Lanes<1> lessEqual(Lanes<1> a, Lanes<1> b) {
    return {std::bit_cast<float>(a.v <= b.v ? 0xFFFFFFFFu : 0u)};
}
#if defined(__SSE2__)
inline Lanes<4> lessThan(Lanes<4> a, Lanes<4> b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline Lanes<4> lessEqual(Lanes<4> a, Lanes<4> b) { return {_mm_cmple_ps(a.v, b.v)}; }
#endif
// Every lane of the mask set.
inline bool allSet(Lanes<1> mask) { return std::bit_cast<uint32_t>(mask.v) == 0xFFFFFFFFu; }
#if defined(__SSE2__)
inline bool allSet(Lanes<4> mask) { return _mm_movemask_ps(mask.v) == 0xF; }
#endif

// c times x and x plus c formed in double precision, rounded once to single
// (the double result of two singles and a double constant is exact to the
// double rounding, as one double operation).
inline Lanes<1> mulInDouble(double c, Lanes<1> x) {
    return {static_cast<float>(c * static_cast<double>(x.v))};
}
inline Lanes<1> addInDouble(Lanes<1> x, double c) {
    return {static_cast<float>(static_cast<double>(x.v) + c)};
}
// c minus x formed in double precision, rounded once to single.
inline Lanes<1> subFromInDouble(double c, Lanes<1> x) {
    return {static_cast<float>(c - static_cast<double>(x.v))};
}
#if defined(__SSE2__)
inline Lanes<4> subFromInDouble(double c, Lanes<4> x) {
    const __m128d k = _mm_set1_pd(c);
    const __m128 low = _mm_cvtpd_ps(_mm_sub_pd(k, _mm_cvtps_pd(x.v)));
    const __m128 high = _mm_cvtpd_ps(_mm_sub_pd(k, _mm_cvtps_pd(_mm_movehl_ps(x.v, x.v))));
    return {_mm_movelh_ps(low, high)};
}
inline Lanes<4> mulInDouble(double c, Lanes<4> x) {
    const __m128d k = _mm_set1_pd(c);
    const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(k, _mm_cvtps_pd(x.v)));
    const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(k, _mm_cvtps_pd(_mm_movehl_ps(x.v, x.v))));
    return {_mm_movelh_ps(low, high)};
}
inline Lanes<4> addInDouble(Lanes<4> x, double c) {
    const __m128d k = _mm_set1_pd(c);
    const __m128 low = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(x.v), k));
    const __m128 high = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(x.v, x.v)), k));
    return {_mm_movelh_ps(low, high)};
}
#endif

#if defined(__AVX2__)
inline Lanes<8> lessThan(Lanes<8> a, Lanes<8> b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
inline Lanes<8> lessEqual(Lanes<8> a, Lanes<8> b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)}; }
inline bool allSet(Lanes<8> mask) { return _mm256_movemask_ps(mask.v) == 0xFF; }
#if defined(NUVRAK_LANES_AVX512)
// op over the lanes widened to double, each result rounded once to single:
// with AVX-512 the eight doubles are one vector, which needs no halves
// taken apart and put together again around each operation.
inline Lanes<8> mulInDouble(double c, Lanes<8> x) {
    return {_mm512_cvtpd_ps(_mm512_mul_pd(_mm512_set1_pd(c), _mm512_cvtps_pd(x.v)))};
}
inline Lanes<8> addInDouble(Lanes<8> x, double c) {
    return {_mm512_cvtpd_ps(_mm512_add_pd(_mm512_cvtps_pd(x.v), _mm512_set1_pd(c)))};
}
inline Lanes<8> subFromInDouble(double c, Lanes<8> x) {
    return {_mm512_cvtpd_ps(_mm512_sub_pd(_mm512_set1_pd(c), _mm512_cvtps_pd(x.v)))};
}
#else
// op over the lanes widened to double, each result rounded once to single.
template <class Op>
inline Lanes<8> inDouble(Lanes<8> x, Op op) {
    const __m128 low = _mm256_cvtpd_ps(op(_mm256_cvtps_pd(_mm256_castps256_ps128(x.v))));
    const __m128 high = _mm256_cvtpd_ps(op(_mm256_cvtps_pd(_mm256_extractf128_ps(x.v, 1))));
    return {_mm256_set_m128(high, low)};
}
inline Lanes<8> mulInDouble(double c, Lanes<8> x) {
    return inDouble(x, [c](__m256d v) { return _mm256_mul_pd(_mm256_set1_pd(c), v); });
}
inline Lanes<8> addInDouble(Lanes<8> x, double c) {
    return inDouble(x, [c](__m256d v) { return _mm256_add_pd(v, _mm256_set1_pd(c)); });
}
inline Lanes<8> subFromInDouble(double c, Lanes<8> x) {
    return inDouble(x, [c](__m256d v) { return _mm256_sub_pd(_mm256_set1_pd(c), v); });
}
#endif
#endif

// Runs step.template operator()<W>(i) over first..end: W samples at a
// time, the rest one at a time, for units whose samples do not depend on
// each other within the range. Of the up to fifteen samples that runs of
// sixteen leave, eight and then four still go as one run each; below
// sixteen lanes the rest goes one at a time, so that a step written for
// eight samples in two halves of four sees only runs of eight and one.
template <int W, class Step>
inline void overTimeBy(int first, int end, Step&& step) {
    int i = first;
    for (; i + W <= end; i += W) step.template operator()<W>(i);
    if constexpr (W > 8) {
        if (i + 8 <= end) {
            step.template operator()<8>(i);
            i += 8;
        }
        if (i + 4 <= end) {
            step.template operator()<4>(i);
            i += 4;
        }
    }
    for (; i < end; ++i) step.template operator()<1>(i);
}

// Runs step.template operator()<W>(i) over first..end: four samples at a
// time, the rest one at a time, for units whose samples do not depend on
// each other within the range.
template <class Step>
inline void overTime(int first, int end, Step&& step) {
    int i = first;
    if constexpr (kWidestLanes >= 4) {
        for (; i + 4 <= end; i += 4) step.template operator()<4>(i);
    }
    for (; i < end; ++i) step.template operator()<1>(i);
}

// overTime, or one sample at a time throughout when `width` is 1 (the
// scalar path that tests compare the lanes with).
template <class Step>
inline void overTimeAtWidth(int width, int first, int end, Step&& step) {
    if (width > 1) return overTime(first, end, step);
    for (int i = first; i < end; ++i) step.template operator()<1>(i);
}

// Lanes of 32-bit words, arithmetic modulo 2^32.
template <int W>
struct Words;

template <>
struct Words<1> {
    uint32_t v;
    static Words load(const uint32_t* p) { return {*p}; }
    static Words splat(uint32_t x) { return {x}; }
    // base, base + step, base + 2 step, ... lane by lane.
    static Words ramp(uint32_t base, uint32_t) { return {base}; }
    uint32_t first() const { return v; }
    void store(uint32_t* p) const { *p = v; }
    // a * m + c in every lane.
    Words mulAdd(uint32_t m, uint32_t c) const { return {v * m + c}; }
    // The bits of (a >> shift) | pattern as floats.
    Lanes<1> shiftedBitsOr(int shift, uint32_t pattern) const {
        return {std::bit_cast<float>((v >> shift) | pattern)};
    }
};

#if defined(__SSE2__)
template <>
struct Words<4> {
    __m128i v;
    static Words load(const uint32_t* p) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
    }
    static Words splat(uint32_t x) { return {_mm_set1_epi32(static_cast<int32_t>(x))}; }
    static Words ramp(uint32_t base, uint32_t step) {
        const __m128i steps = _mm_setr_epi32(0, static_cast<int32_t>(step), static_cast<int32_t>(2u * step),
                                             static_cast<int32_t>(3u * step));
        return {_mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(base)), steps)};
    }
    uint32_t first() const { return static_cast<uint32_t>(_mm_cvtsi128_si32(v)); }
    void store(uint32_t* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // SSE2 multiplies the even and the odd words apart, in 64-bit products
    // whose low halves are the words' products modulo 2^32; where the file
    // is compiled for AVX2 one instruction forms the same products.
    Words mulAdd(uint32_t m, uint32_t c) const {
#if defined(__AVX2__)
        return {_mm_add_epi32(_mm_mullo_epi32(v, _mm_set1_epi32(static_cast<int32_t>(m))),
                              _mm_set1_epi32(static_cast<int32_t>(c)))};
#else
        const __m128i factor = _mm_set1_epi32(static_cast<int32_t>(m));
        const __m128i even = _mm_mul_epu32(v, factor);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), factor);
        const __m128i product =
            _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
        return {_mm_add_epi32(product, _mm_set1_epi32(static_cast<int32_t>(c)))};
#endif
    }
    Lanes<4> shiftedBitsOr(int shift, uint32_t pattern) const {
        return {_mm_castsi128_ps(
            _mm_or_si128(_mm_srli_epi32(v, shift), _mm_set1_epi32(static_cast<int32_t>(pattern))))};
    }
};
#endif

#if defined(__AVX2__)
template <>
struct Words<8> {
    __m256i v;
    static Words load(const uint32_t* p) {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
    }
    static Words splat(uint32_t x) { return {_mm256_set1_epi32(static_cast<int32_t>(x))}; }
    static Words ramp(uint32_t base, uint32_t step) {
        const __m256i steps = _mm256_setr_epi32(
            0, static_cast<int32_t>(step), static_cast<int32_t>(2u * step), static_cast<int32_t>(3u * step),
            static_cast<int32_t>(4u * step), static_cast<int32_t>(5u * step), static_cast<int32_t>(6u * step),
            static_cast<int32_t>(7u * step));
        return {_mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(base)), steps)};
    }
    uint32_t first() const { return static_cast<uint32_t>(_mm256_cvtsi256_si32(v)); }
    void store(uint32_t* p) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    Words mulAdd(uint32_t m, uint32_t c) const {
        const __m256i product = _mm256_mullo_epi32(v, _mm256_set1_epi32(static_cast<int32_t>(m)));
        return {_mm256_add_epi32(product, _mm256_set1_epi32(static_cast<int32_t>(c)))};
    }
    Lanes<8> shiftedBitsOr(int shift, uint32_t pattern) const {
        return {_mm256_castsi256_ps(_mm256_or_si256(
            _mm256_srli_epi32(v, shift), _mm256_set1_epi32(static_cast<int32_t>(pattern))))};
    }
};
#endif

// a where the mask is set, b elsewhere.
template <int W>
inline Lanes<W> select(Lanes<W> mask, Lanes<W> a, Lanes<W> b) {
    return (mask & a) | andNot(mask, b);
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// ---------------------------------------------------------------------------
// More of the word lanes, for the integer side of the units (phase words,
// line positions). Arithmetic wraps modulo 2^32 in every lane.

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

inline Words<1> operator+(Words<1> a, Words<1> b) { return {a.v + b.v}; }
inline Words<1> operator-(Words<1> a, Words<1> b) { return {a.v - b.v}; }
inline Words<1> operator^(Words<1> a, Words<1> b) { return {a.v ^ b.v}; }
inline Words<1> operator|(Words<1> a, Words<1> b) { return {a.v | b.v}; }
inline Words<1> shiftLeft1(Words<1> a) { return {a.v << 1}; }
// All ones where the top bit is set, else zero.
inline Words<1> topBitFill(Words<1> a) { return {0u - (a.v >> 31)}; }
inline bool allEqual(Words<1> a, Words<1> b) { return a.v == b.v; }

#if defined(__SSE2__)
inline Words<4> operator+(Words<4> a, Words<4> b) { return {_mm_add_epi32(a.v, b.v)}; }
inline Words<4> operator-(Words<4> a, Words<4> b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline Words<4> operator^(Words<4> a, Words<4> b) { return {_mm_xor_si128(a.v, b.v)}; }
inline Words<4> operator|(Words<4> a, Words<4> b) { return {_mm_or_si128(a.v, b.v)}; }
inline Words<4> shiftLeft1(Words<4> a) { return {_mm_slli_epi32(a.v, 1)}; }
inline Words<4> topBitFill(Words<4> a) { return {_mm_srai_epi32(a.v, 31)}; }
inline bool allEqual(Words<4> a, Words<4> b) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(a.v, b.v)) == 0xFFFF;
}
#endif

#if defined(__AVX2__)
inline Words<8> operator+(Words<8> a, Words<8> b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline Words<8> operator-(Words<8> a, Words<8> b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline Words<8> operator^(Words<8> a, Words<8> b) { return {_mm256_xor_si256(a.v, b.v)}; }
inline Words<8> operator|(Words<8> a, Words<8> b) { return {_mm256_or_si256(a.v, b.v)}; }
inline Words<8> shiftLeft1(Words<8> a) { return {_mm256_slli_epi32(a.v, 1)}; }
inline Words<8> topBitFill(Words<8> a) { return {_mm256_srai_epi32(a.v, 31)}; }
inline bool allEqual(Words<8> a, Words<8> b) {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a.v, b.v)) == -1;
}
#endif

// The full 64-bit products of each lane with one factor, as their high and
// low words.
template <int W>
struct WideProduct {
    Words<W> high;
    Words<W> low;
};

inline WideProduct<1> multiplyWide(Words<1> a, uint32_t b) {
    const uint64_t p = uint64_t{a.v} * uint64_t{b};
    return {{static_cast<uint32_t>(p >> 32)}, {static_cast<uint32_t>(p)}};
}
// The even lanes multiply in place, the odd ones after a shift down; the
// four words of each pair of products are then sorted into lows and highs.
#if defined(__SSE2__)
inline WideProduct<4> multiplyWide(Words<4> a, uint32_t b) {
    const __m128i factor = _mm_set1_epi32(static_cast<int32_t>(b));
    const __m128i even = _mm_mul_epu32(a.v, factor);                     // lo0 hi0 lo2 hi2
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.v, 32), factor);  // lo1 hi1 lo3 hi3
    const __m128i sortedEven = _mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 2, 0));  // lo0 lo2 hi0 hi2
    const __m128i sortedOdd = _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0));    // lo1 lo3 hi1 hi3
    return {{_mm_unpackhi_epi32(sortedEven, sortedOdd)}, {_mm_unpacklo_epi32(sortedEven, sortedOdd)}};
}
#endif

// The correctly rounded square roots (the IEEE operation of each lane).
inline Lanes<1> squareRoot(Lanes<1> a) { return {__builtin_sqrtf(a.v)}; }
#if defined(__SSE2__)
inline Lanes<4> squareRoot(Lanes<4> a) { return {_mm_sqrt_ps(a.v)}; }

// Two floats at p in the low two lanes, the others 0; and the low two lanes
// stored at p.
// The pair need only be aligned as a float is: it is copied as the eight
// bytes of a double, which the compiler turns into one load or store.
inline Lanes<4> loadLowPair(const float* p) {
    double pair;
    std::memcpy(&pair, p, sizeof pair);
    return {_mm_castpd_ps(_mm_set_sd(pair))};
}
inline void storeLowPair(float* p, Lanes<4> a) {
    const double pair = _mm_cvtsd_f64(_mm_castps_pd(a.v));
    std::memcpy(p, &pair, sizeof pair);
}

// Four lanes from four single values, in order.
inline Lanes<4> fromSingles(Lanes<1> a, Lanes<1> b, Lanes<1> c, Lanes<1> d) {
    return {_mm_setr_ps(a.v, b.v, c.v, d.v)};
}
// The pair a, b in the low two lanes, the others 0.
inline Lanes<4> pairOf(Lanes<1> a, Lanes<1> b) {
    return {_mm_unpacklo_ps(_mm_set_ss(a.v), _mm_set_ss(b.v))};
}
// Lanes 0 and 1 of a and b taken in turn (a0 b0 a1 b1), and lanes 2 and 3
// (a2 b2 a3 b3): the interleaved frames of two sides.
inline Lanes<4> interleaveLow(Lanes<4> a, Lanes<4> b) { return {_mm_unpacklo_ps(a.v, b.v)}; }
inline Lanes<4> interleaveHigh(Lanes<4> a, Lanes<4> b) { return {_mm_unpackhi_ps(a.v, b.v)}; }
// The high pair of a in the low two lanes (a2 a3 a2 a3); the low pairs of
// a and b as one vector (a0 a1 b0 b1).
inline Lanes<4> highPairDown(Lanes<4> a) { return {_mm_movehl_ps(a.v, a.v)}; }
inline Lanes<4> joinLowPairs(Lanes<4> a, Lanes<4> b) { return {_mm_movelh_ps(a.v, b.v)}; }
// The pairs at a and at b (each aligned as a float is) as lanes 0, 1 and
// 2, 3; and back.
inline Lanes<4> loadPairs(const float* a, const float* b) {
    return {_mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)),
                         reinterpret_cast<const __m64*>(b))};
}
inline void storePairs(Lanes<4> v, float* a, float* b) {
    _mm_storel_pi(reinterpret_cast<__m64*>(a), v.v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(b), v.v);
}
#endif

#if defined(__AVX2__)
// As the four-lane form, in each half of the vector.
inline WideProduct<8> multiplyWide(Words<8> a, uint32_t b) {
    const __m256i factor = _mm256_set1_epi32(static_cast<int32_t>(b));
    const __m256i even = _mm256_mul_epu32(a.v, factor);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a.v, 32), factor);
    const __m256i sortedEven = _mm256_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i sortedOdd = _mm256_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0));
    return {{_mm256_unpackhi_epi32(sortedEven, sortedOdd)}, {_mm256_unpacklo_epi32(sortedEven, sortedOdd)}};
}
#endif

// The top 23 bits of each word as a fraction of one, 0 to 1 - 2^-23
// (phaseFraction lane by lane).
inline Lanes<1> wordFractions(Words<1> a) {
    return {std::bit_cast<float>((a.v >> 9) | 0x3F800000u) - 1.0f};
}
#if defined(__SSE2__)
inline Lanes<4> wordFractions(Words<4> a) {
    const __m128i one = _mm_set1_epi32(0x3F800000);
    const __m128 v = _mm_castsi128_ps(_mm_or_si128(_mm_srli_epi32(a.v, 9), one));
    return {_mm_sub_ps(v, _mm_set1_ps(1.0f))};
}
#endif

#if defined(__AVX2__)
inline Lanes<8> wordFractions(Words<8> a) {
    const __m256i one = _mm256_set1_epi32(0x3F800000);
    const __m256 v = _mm256_castsi256_ps(_mm256_or_si256(_mm256_srli_epi32(a.v, 9), one));
    return {_mm256_sub_ps(v, _mm256_set1_ps(1.0f))};
}

inline Lanes<8> squareRoot(Lanes<8> a) { return {_mm256_sqrt_ps(a.v)}; }

inline Lanes<8> subnormalMask(Lanes<8> a) {
    const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(a.v), _mm256_set1_epi32(0x7FFFFFFF));
    const __m256i m = _mm256_sub_epi32(magnitude, _mm256_set1_epi32(1));
    const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(m, _mm256_set1_epi32(-1)),
                                        _mm256_cmpgt_epi32(_mm256_set1_epi32(0x007FFFFF), m));
    return {_mm256_castsi256_ps(in)};
}
inline bool anySet(Lanes<8> mask) { return _mm256_movemask_ps(mask.v) != 0; }
inline uint32_t laneBits(Lanes<8> mask) { return static_cast<uint32_t>(_mm256_movemask_ps(mask.v)); }

inline Lanes<8> belowNormalMask(Lanes<8> a) {
    const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(a.v), _mm256_set1_epi32(0x7FFFFFFF));
    return {_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x00800000), magnitude))};
}

// The interleaved stereo forms of eight frames: the per-half shuffles of
// the four-lane forms, with the halves put in order.
inline void loadInterleaved(const float* p, Lanes<8>& left, Lanes<8>& right) {
    const __m256 a = _mm256_loadu_ps(p);
    const __m256 b = _mm256_loadu_ps(p + 8);
    const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));  // 0 1 4 5 | 2 3 6 7
    const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    left = {_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), _MM_SHUFFLE(3, 1, 2, 0)))};
    right = {_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0)))};
}
inline void storeInterleaved(float* p, Lanes<8> left, Lanes<8> right) {
    const __m256 low = _mm256_unpacklo_ps(left.v, right.v);   // frames 0 1 | 4 5
    const __m256 high = _mm256_unpackhi_ps(left.v, right.v);  // frames 2 3 | 6 7
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(low, high, 0x31));
}
#endif

// Watches values for subnormals (non-zero, below 2^-126 in magnitude): each
// value seen is folded into a mask, tested once at the end. The magnitude's
// bits plus 2^31 - 1 lie below 0x807FFFFF (as signed words) exactly for the
// subnormals: zero gives 2^31 - 1 and every normal, infinite or NaN value
// 0x807FFFFF or more, wrapped round to the signed range's top.
template <int W>
struct SubnormalWatch;

template <>
struct SubnormalWatch<1> {
    bool seen = false;
    void add(Lanes<1> a) {
        seen |= (std::bit_cast<uint32_t>(a.v) & 0x7FFFFFFFu) - 1u < 0x007FFFFFu;
    }
    bool any() const { return seen; }
};

#if defined(__SSE2__)
template <>
struct SubnormalWatch<4> {
    __m128i seen = _mm_setzero_si128();
    void add(Lanes<4> a) {
        const __m128i magnitude = _mm_and_si128(_mm_castps_si128(a.v), _mm_set1_epi32(0x7FFFFFFF));
        const __m128i shifted = _mm_add_epi32(magnitude, _mm_set1_epi32(0x7FFFFFFF));
        seen = _mm_or_si128(seen, _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(0x807FFFFFu)), shifted));
    }
    bool any() const { return _mm_movemask_epi8(seen) != 0; }
};
#endif

#if defined(__AVX2__)
template <>
struct SubnormalWatch<8> {
    __m256i seen = _mm256_setzero_si256();
    void add(Lanes<8> a) {
        const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(a.v), _mm256_set1_epi32(0x7FFFFFFF));
        const __m256i shifted = _mm256_add_epi32(magnitude, _mm256_set1_epi32(0x7FFFFFFF));
        seen = _mm256_or_si256(seen,
                               _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(0x807FFFFFu)), shifted));
    }
    bool any() const { return _mm256_movemask_epi8(seen) != 0; }
};

// Eight lanes from two halves of four, and the halves of eight lanes.
inline Lanes<8> joinHalves(Lanes<4> low, Lanes<4> high) {
    return {_mm256_insertf128_ps(_mm256_castps128_ps256(low.v), high.v, 1)};
}
inline Lanes<4> lowHalf(Lanes<8> a) { return {_mm256_castps256_ps128(a.v)}; }
inline Lanes<4> highHalf(Lanes<8> a) { return {_mm256_extractf128_ps(a.v, 1)}; }

// transpose in each half of the vectors: four rows of four become four
// columns, the low halves among themselves and the high halves among
// themselves.
inline void transposeHalves(Lanes<8> (&rows)[4]) {
    const __m256 t0 = _mm256_unpacklo_ps(rows[0].v, rows[1].v);
    const __m256 t1 = _mm256_unpacklo_ps(rows[2].v, rows[3].v);
    const __m256 t2 = _mm256_unpackhi_ps(rows[0].v, rows[1].v);
    const __m256 t3 = _mm256_unpackhi_ps(rows[2].v, rows[3].v);
    rows[0] = {_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0))};
    rows[1] = {_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2))};
    rows[2] = {_mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0))};
    rows[3] = {_mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2))};
}
#endif

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// ---------------------------------------------------------------------------
// Unsigned comparisons of word lanes, as float masks: all ones where a < b
// taken as unsigned 32-bit numbers. The signed comparison gives the
// unsigned order once both top bits are flipped.

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

inline Lanes<1> belowUnsigned(Words<1> a, Words<1> b) {
    return {std::bit_cast<float>(a.v < b.v ? 0xFFFFFFFFu : 0u)};
}
#if defined(__SSE2__)
inline Lanes<4> belowUnsigned(Words<4> a, Words<4> b) {
    const __m128i flip = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
    return {_mm_castsi128_ps(_mm_cmplt_epi32(_mm_xor_si128(a.v, flip), _mm_xor_si128(b.v, flip)))};
}
#endif

#if defined(__AVX2__)
inline Lanes<8> belowUnsigned(Words<8> a, Words<8> b) {
    const __m256i flip = _mm256_set1_epi32(static_cast<int32_t>(0x80000000u));
    return {_mm256_castsi256_ps(
        _mm256_cmpgt_epi32(_mm256_xor_si256(b.v, flip), _mm256_xor_si256(a.v, flip)))};
}
#endif

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

#if defined(NUVRAK_LANES_AVX512)
// ---------------------------------------------------------------------------
// Sixteen lanes. AVX-512 compares into mask registers; the units' masks are
// lanes of all ones or all zeros, so each comparison is widened back into
// such lanes.

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

inline __m512 maskLanes(__mmask16 k) { return _mm512_castsi512_ps(_mm512_movm_epi32(k)); }
inline __mmask16 maskBits(__m512 m) { return _mm512_movepi32_mask(_mm512_castps_si512(m)); }

template <>
struct Lanes<16> {
    __m512 v;
    static Lanes load(const float* p) { return {_mm512_load_ps(p)}; }
    static Lanes loadUnaligned(const float* p) { return {_mm512_loadu_ps(p)}; }
    static Lanes splat(float x) { return {_mm512_set1_ps(x)}; }
    static Lanes mask(const uint32_t* p) { return {_mm512_castsi512_ps(_mm512_load_si512(p))}; }
    void store(float* p) const { _mm512_store_ps(p, v); }
    void storeUnaligned(float* p) const { _mm512_storeu_ps(p, v); }
    static Lanes phaseFractions(uint32_t base, const uint32_t* offsets) {
        const __m512i words =
            _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(base)), _mm512_loadu_si512(offsets));
        const __m512i one = _mm512_set1_epi32(0x3F800000);
        const __m512 v = _mm512_castsi512_ps(_mm512_or_si512(_mm512_srli_epi32(words, 9), one));
        return {_mm512_sub_ps(v, _mm512_set1_ps(1.0f))};
    }
};

inline Lanes<16> operator+(Lanes<16> a, Lanes<16> b) { return {_mm512_add_ps(a.v, b.v)}; }
inline Lanes<16> operator-(Lanes<16> a, Lanes<16> b) { return {_mm512_sub_ps(a.v, b.v)}; }
inline Lanes<16> operator*(Lanes<16> a, Lanes<16> b) { return {_mm512_mul_ps(a.v, b.v)}; }
inline Lanes<16> operator/(Lanes<16> a, Lanes<16> b) { return {_mm512_div_ps(a.v, b.v)}; }
inline Lanes<16> operator&(Lanes<16> a, Lanes<16> b) { return {_mm512_and_ps(a.v, b.v)}; }
inline Lanes<16> operator|(Lanes<16> a, Lanes<16> b) { return {_mm512_or_ps(a.v, b.v)}; }
inline Lanes<16> operator^(Lanes<16> a, Lanes<16> b) { return {_mm512_xor_ps(a.v, b.v)}; }
inline Lanes<16> andNot(Lanes<16> mask, Lanes<16> a) { return {_mm512_andnot_ps(mask.v, a.v)}; }
// One blend by the mask's bits, the same lanes as the and/or form gives.
template <>
inline Lanes<16> select(Lanes<16> mask, Lanes<16> a, Lanes<16> b) {
    return {_mm512_mask_blend_ps(maskBits(mask.v), b.v, a.v)};
}

inline Lanes<16> subnormalMask(Lanes<16> a) {
    const __m512i magnitude = _mm512_and_si512(_mm512_castps_si512(a.v), _mm512_set1_epi32(0x7FFFFFFF));
    const __m512i m = _mm512_sub_epi32(magnitude, _mm512_set1_epi32(1));
    return {maskLanes(_mm512_cmplt_epu32_mask(m, _mm512_set1_epi32(0x007FFFFF)))};
}
inline Lanes<16> belowNormalMask(Lanes<16> a) {
    const __m512i magnitude = _mm512_and_si512(_mm512_castps_si512(a.v), _mm512_set1_epi32(0x7FFFFFFF));
    return {maskLanes(_mm512_cmplt_epi32_mask(magnitude, _mm512_set1_epi32(0x00800000)))};
}
inline bool anySet(Lanes<16> mask) { return maskBits(mask.v) != 0; }
inline uint32_t laneBits(Lanes<16> mask) { return maskBits(mask.v); }
inline bool allSet(Lanes<16> mask) { return maskBits(mask.v) == 0xFFFF; }
inline Lanes<16> lessThan(Lanes<16> a, Lanes<16> b) {
    return {maskLanes(_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ))};
}
inline Lanes<16> lessEqual(Lanes<16> a, Lanes<16> b) {
    return {maskLanes(_mm512_cmp_ps_mask(a.v, b.v, _CMP_LE_OQ))};
}
inline Lanes<16> squareRoot(Lanes<16> a) { return {_mm512_sqrt_ps(a.v)}; }

template <class Op>
inline Lanes<16> inDouble(Lanes<16> x, Op op) {
    const __m256 low = _mm512_cvtpd_ps(op(_mm512_cvtps_pd(_mm512_castps512_ps256(x.v))));
    const __m256 high = _mm512_cvtpd_ps(op(_mm512_cvtps_pd(_mm512_extractf32x8_ps(x.v, 1))));
    return {_mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1)};
}
inline Lanes<16> mulInDouble(double c, Lanes<16> x) {
    return inDouble(x, [c](__m512d v) { return _mm512_mul_pd(_mm512_set1_pd(c), v); });
}
inline Lanes<16> addInDouble(Lanes<16> x, double c) {
    return inDouble(x, [c](__m512d v) { return _mm512_add_pd(v, _mm512_set1_pd(c)); });
}
inline Lanes<16> subFromInDouble(double c, Lanes<16> x) {
    return inDouble(x, [c](__m512d v) { return _mm512_sub_pd(_mm512_set1_pd(c), v); });
}

// Sixteen lanes from two halves of eight, and the halves of sixteen lanes.
inline Lanes<16> joinHalves(Lanes<8> low, Lanes<8> high) {
    return {_mm512_insertf32x8(_mm512_castps256_ps512(low.v), high.v, 1)};
}
inline Lanes<8> lowHalf(Lanes<16> a) { return {_mm512_castps512_ps256(a.v)}; }
inline Lanes<8> highHalf(Lanes<16> a) { return {_mm512_extractf32x8_ps(a.v, 1)}; }

// The interleaved stereo forms of sixteen frames.
inline void loadInterleaved(const float* p, Lanes<16>& left, Lanes<16>& right) {
    const __m512 a = _mm512_loadu_ps(p);
    const __m512 b = _mm512_loadu_ps(p + 16);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    left = {_mm512_permutex2var_ps(a, even, b)};
    right = {_mm512_permutex2var_ps(a, odd, b)};
}
inline void storeInterleaved(float* p, Lanes<16> left, Lanes<16> right) {
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    _mm512_storeu_ps(p, _mm512_permutex2var_ps(left.v, first, right.v));
    _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(left.v, second, right.v));
}
inline void addInterleaved(float* p, Lanes<16> left, Lanes<16> right) {
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    _mm512_storeu_ps(p, _mm512_add_ps(_mm512_loadu_ps(p), _mm512_permutex2var_ps(left.v, first, right.v)));
    _mm512_storeu_ps(p + 16,
                     _mm512_add_ps(_mm512_loadu_ps(p + 16), _mm512_permutex2var_ps(left.v, second, right.v)));
}

// The class test for subnormals (either sign) marks the lanes in one step.
// Sixteen rows of sixteen become sixteen columns, as the eight-lane
// transpose does: pairs, then fours within each 128-bit quarter, then the
// quarters.
inline void transpose(Lanes<16> (&rows)[16]) {
    __m512 t[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; k += 2) {
        t[k] = _mm512_unpacklo_ps(rows[k].v, rows[k + 1].v);
        t[k + 1] = _mm512_unpackhi_ps(rows[k].v, rows[k + 1].v);
    }
    // u[4a + c], quarter j: element 4j + c of rows 4a..4a + 3.
    __m512 u[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; k += 4) {
        u[k] = _mm512_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[k + 1] = _mm512_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[k + 2] = _mm512_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[k + 3] = _mm512_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
#pragma GCC unroll 16
    for (int c = 0; c < 4; ++c) {
        const __m512 even01 = _mm512_shuffle_f32x4(u[c], u[4 + c], _MM_SHUFFLE(2, 0, 2, 0));
        const __m512 odd01 = _mm512_shuffle_f32x4(u[c], u[4 + c], _MM_SHUFFLE(3, 1, 3, 1));
        const __m512 even23 = _mm512_shuffle_f32x4(u[8 + c], u[12 + c], _MM_SHUFFLE(2, 0, 2, 0));
        const __m512 odd23 = _mm512_shuffle_f32x4(u[8 + c], u[12 + c], _MM_SHUFFLE(3, 1, 3, 1));
        rows[c].v = _mm512_shuffle_f32x4(even01, even23, _MM_SHUFFLE(2, 0, 2, 0));
        rows[8 + c].v = _mm512_shuffle_f32x4(even01, even23, _MM_SHUFFLE(3, 1, 3, 1));
        rows[4 + c].v = _mm512_shuffle_f32x4(odd01, odd23, _MM_SHUFFLE(2, 0, 2, 0));
        rows[12 + c].v = _mm512_shuffle_f32x4(odd01, odd23, _MM_SHUFFLE(3, 1, 3, 1));
    }
}

template <>
struct SubnormalWatch<16> {
    __mmask16 seen = 0;
    void add(Lanes<16> a) { seen = static_cast<__mmask16>(seen | _mm512_fpclass_ps_mask(a.v, 0x20)); }
    bool any() const { return seen != 0; }
};

template <>
struct Words<16> {
    __m512i v;
    static Words load(const uint32_t* p) { return {_mm512_loadu_si512(p)}; }
    static Words splat(uint32_t x) { return {_mm512_set1_epi32(static_cast<int32_t>(x))}; }
    static Words ramp(uint32_t base, uint32_t step) {
        const __m512i index = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m512i steps = _mm512_mullo_epi32(index, _mm512_set1_epi32(static_cast<int32_t>(step)));
        return {_mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(base)), steps)};
    }
    uint32_t first() const { return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(v))); }
    void store(uint32_t* p) const { _mm512_storeu_si512(p, v); }
    Words mulAdd(uint32_t m, uint32_t c) const {
        const __m512i product = _mm512_mullo_epi32(v, _mm512_set1_epi32(static_cast<int32_t>(m)));
        return {_mm512_add_epi32(product, _mm512_set1_epi32(static_cast<int32_t>(c)))};
    }
    Lanes<16> shiftedBitsOr(int shift, uint32_t pattern) const {
        return {_mm512_castsi512_ps(_mm512_or_si512(_mm512_srl_epi32(v, _mm_cvtsi32_si128(shift)),
                                                    _mm512_set1_epi32(static_cast<int32_t>(pattern))))};
    }
};

inline Words<16> operator+(Words<16> a, Words<16> b) { return {_mm512_add_epi32(a.v, b.v)}; }
inline Words<16> operator-(Words<16> a, Words<16> b) { return {_mm512_sub_epi32(a.v, b.v)}; }
inline Words<16> operator^(Words<16> a, Words<16> b) { return {_mm512_xor_si512(a.v, b.v)}; }
inline Words<16> operator|(Words<16> a, Words<16> b) { return {_mm512_or_si512(a.v, b.v)}; }
inline Words<16> shiftLeft1(Words<16> a) { return {_mm512_slli_epi32(a.v, 1)}; }
inline Words<16> topBitFill(Words<16> a) { return {_mm512_srai_epi32(a.v, 31)}; }
inline bool allEqual(Words<16> a, Words<16> b) { return _mm512_cmpeq_epi32_mask(a.v, b.v) == 0xFFFF; }

inline WideProduct<16> multiplyWide(Words<16> a, uint32_t b) {
    const __m512i factor = _mm512_set1_epi32(static_cast<int32_t>(b));
    const __m512i even = _mm512_mul_epu32(a.v, factor);
    const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(a.v, 32), factor);
    const __m512i sortedEven = _mm512_shuffle_epi32(even, _MM_PERM_DBCA);
    const __m512i sortedOdd = _mm512_shuffle_epi32(odd, _MM_PERM_DBCA);
    return {{_mm512_unpackhi_epi32(sortedEven, sortedOdd)}, {_mm512_unpacklo_epi32(sortedEven, sortedOdd)}};
}

inline Lanes<16> wordFractions(Words<16> a) {
    const __m512i one = _mm512_set1_epi32(0x3F800000);
    const __m512 v = _mm512_castsi512_ps(_mm512_or_si512(_mm512_srli_epi32(a.v, 9), one));
    return {_mm512_sub_ps(v, _mm512_set1_ps(1.0f))};
}

inline Lanes<16> belowUnsigned(Words<16> a, Words<16> b) {
    return {maskLanes(_mm512_cmplt_epu32_mask(a.v, b.v))};
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
#endif

#if defined(NUVRAK_LANES_AVX512)
// ---------------------------------------------------------------------------
// Moves among the four 128-bit quarters of sixteen lanes, for units that
// hold two runs of eight (as two sides of four samples each) in one vector.

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// transpose in each quarter of the vectors: four rows of four become four
// columns, each quarter among the same quarters of the other rows.
inline void transposeQuarters(Lanes<16> (&rows)[4]) {
    const __m512 t0 = _mm512_unpacklo_ps(rows[0].v, rows[1].v);
    const __m512 t1 = _mm512_unpacklo_ps(rows[2].v, rows[3].v);
    const __m512 t2 = _mm512_unpackhi_ps(rows[0].v, rows[1].v);
    const __m512 t3 = _mm512_unpackhi_ps(rows[2].v, rows[3].v);
    rows[0] = {_mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0))};
    rows[1] = {_mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2))};
    rows[2] = {_mm512_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0))};
    rows[3] = {_mm512_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2))};
}

// Quarters 0 and 2 of the lanes, and quarters 1 and 3, as eight lanes.
inline Lanes<8> evenQuarters(Lanes<16> a) {
    return {_mm512_castps512_ps256(_mm512_shuffle_f32x4(a.v, a.v, _MM_SHUFFLE(3, 1, 2, 0)))};
}
inline Lanes<8> oddQuarters(Lanes<16> a) {
    return {_mm512_castps512_ps256(_mm512_shuffle_f32x4(a.v, a.v, _MM_SHUFFLE(2, 0, 3, 1)))};
}

// The inverse of the two: the quarters of even and odd taken in turn.
inline Lanes<16> interleaveQuarters(Lanes<8> even, Lanes<8> odd) {
    const __m512 joined = _mm512_insertf32x8(_mm512_castps256_ps512(even.v), odd.v, 1);
    return {_mm512_shuffle_f32x4(joined, joined, _MM_SHUFFLE(3, 1, 2, 0))};
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
#endif

// ---------------------------------------------------------------------------
// Rings of cells, and moves among the halves and quarters of the lanes.

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

#if defined(NUVRAK_LANES_AVX512)
// The lanes below `count` (1..7) as a mask, and the lane numbers plus
// `shift`.
inline __mmask8 lanesBelow(int count) { return static_cast<__mmask8>((1u << count) - 1u); }
inline __m256i laneRamp(int shift) {
    return _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(shift));
}
#endif

// W cells of a ring of `length` cells (longer than W) from cell `at` on,
// wrapping round its end to cell 0. With AVX-512 eight cells across the end
// are a masked load of the cells up to the end and the cells from 0 on
// moved in after them.
template <int W>
[[gnu::always_inline]] inline Lanes<W> loadRing(const float* cells, int32_t at, int32_t length) {
    if (at + W <= length) return Lanes<W>::loadUnaligned(cells + at);
#if defined(NUVRAK_LANES_AVX512)
    if constexpr (W == 8) {
        const int before = length - at;
        const __m256 head = _mm256_maskz_loadu_ps(lanesBelow(before), cells + at);
        return {_mm256_mask_permutexvar_ps(head, static_cast<__mmask8>(~lanesBelow(before)), laneRamp(-before),
                                           _mm256_loadu_ps(cells))};
    }
#endif
    alignas(64) float v[W];
    for (int k = 0; k < W; ++k) v[k] = cells[at + k < length ? at + k : at + k - length];
    return Lanes<W>::load(v);
}

// W values stored into the ring so.
template <int W>
[[gnu::always_inline]] inline void storeRing(float* cells, int32_t at, int32_t length, Lanes<W> value) {
    if (at + W <= length) return value.storeUnaligned(cells + at);
#if defined(NUVRAK_LANES_AVX512)
    if constexpr (W == 8) {
        const int before = length - at;
        _mm256_mask_storeu_ps(cells + at, lanesBelow(before), value.v);
        _mm256_mask_storeu_ps(cells, lanesBelow(W - before), _mm256_permutexvar_ps(laneRamp(before), value.v));
        return;
    }
#endif
    alignas(64) float v[W];
    value.store(v);
    for (int k = 0; k < W; ++k) cells[at + k < length ? at + k : at + k - length] = v[k];
}

#if defined(__AVX2__)
// The lanes of the low and the high half taken in turn (0, W/2, 1, W/2 + 1,
// ...).
inline Lanes<8> interleaveHalves(Lanes<8> a) {
    return {_mm256_permutevar8x32_ps(a.v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7))};
}
#endif
#if defined(NUVRAK_LANES_AVX512)
inline Lanes<16> interleaveHalves(Lanes<16> a) {
    return {_mm512_permutexvar_ps(_mm512_setr_epi32(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15), a.v)};
}
// Quarter K (lanes 4K..4K + 3) of sixteen lanes.
template <int K>
inline Lanes<4> quarter(Lanes<16> a) {
    if constexpr (K == 0) {
        return {_mm512_castps512_ps128(a.v)};
    } else {
        return {_mm512_extractf32x4_ps(a.v, K)};
    }
}
#endif

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// ---------------------------------------------------------------------------
// Narrower lanes widened, and lanes of words compared.

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// N lanes as the first N of W, the others 0.
template <int W, int N>
[[gnu::always_inline]] inline Lanes<W> widened(Lanes<N> y) {
    if constexpr (N == W) {
        return y;
    }
#if defined(NUVRAK_LANES_AVX512)
    else if constexpr (W == 16 && N == 8) {
        return {_mm512_zextps256_ps512(y.v)};
    } else if constexpr (W == 16 && N == 4) {
        return {_mm512_zextps128_ps512(y.v)};
    }
#endif
#if defined(__AVX__)
    else if constexpr (W == 8 && N == 4) {
        return {_mm256_zextps128_ps256(y.v)};
    }
#endif
    else {
        static_assert(N == W, "no such widening");
    }
}

#if defined(__SSE2__)
// Bit l set where the bits of the floats a[l] and b[l] (l = 0..3) are the
// same.
inline uint32_t sameBitsOfFour(const float* a, const float* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y))));
}
#else
inline uint32_t sameBitsOfFour(const float* a, const float* b) {
    uint32_t same = 0;
    for (int l = 0; l < 4; ++l) same |= std::memcmp(a + l, b + l, sizeof(float)) == 0 ? 1u << l : 0u;
    return same;
}
#endif

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// ---------------------------------------------------------------------------
// Sixteen bytes at a time, for the engine's byte records: comparisons and
// the bytes as float values.

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

#if defined(__SSE2__)
// Whether the sixteen bytes at a and at b are the same.
inline bool sameSixteenBytes(const uint8_t* a, const uint8_t* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
}

// The sixteen bytes at bytes[0..16), each the smaller of itself and
// `largest`, as exact float values at out[0..16).
inline void sixteenByteValues(const uint8_t* bytes, uint8_t largest, float* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)),
                                   _mm_set1_epi8(static_cast<char>(largest)));
    const __m128i low = _mm_unpacklo_epi8(b, zero);
    const __m128i high = _mm_unpackhi_epi8(b, zero);
    _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
    _mm_storeu_ps(out + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
    _mm_storeu_ps(out + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
    _mm_storeu_ps(out + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
}
#else
inline bool sameSixteenBytes(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, 16) == 0;
}

inline void sixteenByteValues(const uint8_t* bytes, uint8_t largest, float* out) {
    for (int k = 0; k < 16; ++k) out[k] = static_cast<float>(bytes[k] < largest ? bytes[k] : largest);
}
#endif

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// ---------------------------------------------------------------------------
// The larger of two values as one instruction: a where a lies above b, b
// elsewhere (where they are equal, zeros of either sign included, and where
// either is NaN). Bit for bit select(lessThan(b, a), a, b), without the
// comparison and the select on a recurrence's chain.

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

// The one-lane form as written is the SSE maximum's own definition, which
// the compiler emits as that one instruction.
inline Lanes<1> aboveOr(Lanes<1> a, Lanes<1> b) { return {a.v > b.v ? a.v : b.v}; }
#if defined(__SSE2__)
inline Lanes<4> aboveOr(Lanes<4> a, Lanes<4> b) { return {_mm_max_ps(a.v, b.v)}; }
#endif
#if defined(__AVX2__)
inline Lanes<8> aboveOr(Lanes<8> a, Lanes<8> b) { return {_mm256_max_ps(a.v, b.v)}; }
#endif
#if defined(NUVRAK_LANES_AVX512)
inline Lanes<16> aboveOr(Lanes<16> a, Lanes<16> b) { return {_mm512_max_ps(a.v, b.v)}; }
#endif

// Selection by lane bits read from memory (bit l of *bits: lane l, as
// laneBits gives them): a where the lane's bit is set, b elsewhere, whole
// values moved and no arithmetic. Where the target has mask registers the
// bits go straight from memory into one (a load, not an integer register
// move as the compiler would make it) and the selection is one blend;
// kSelectsByBits tells where that is so. Elsewhere the bits are widened
// into a lane mask first.

template <int W>
inline constexpr bool kSelectsByBits = false;

inline Lanes<1> selectByBits(const uint16_t* bits, Lanes<1> a, Lanes<1> b) {
    const uint32_t m = 0u - (*bits & 1u);
    return {std::bit_cast<float>((std::bit_cast<uint32_t>(a.v) & m) | (std::bit_cast<uint32_t>(b.v) & ~m))};
}

#if defined(__SSE2__)
inline Lanes<4> selectByBits(const uint16_t* bits, Lanes<4> a, Lanes<4> b) {
    const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i set = _mm_and_si128(_mm_set1_epi32(*bits), lane);
    return select(Lanes<4>{_mm_castsi128_ps(_mm_cmpeq_epi32(set, lane))}, a, b);
}
#endif

#if defined(NUVRAK_LANES_AVX512)
template <>
inline constexpr bool kSelectsByBits<8> = true;
template <>
inline constexpr bool kSelectsByBits<16> = true;

inline __mmask16 loadMaskBits(const uint16_t* bits) {
    __mmask16 m;
    asm("kmovw %1, %0" : "=k"(m) : "m"(*bits));
    return m;
}
inline Lanes<8> selectByBits(const uint16_t* bits, Lanes<8> a, Lanes<8> b) {
    return {_mm256_mask_blend_ps(static_cast<__mmask8>(loadMaskBits(bits)), b.v, a.v)};
}
inline Lanes<16> selectByBits(const uint16_t* bits, Lanes<16> a, Lanes<16> b) {
    return {_mm512_mask_blend_ps(loadMaskBits(bits), b.v, a.v)};
}
#elif defined(__AVX2__)
inline Lanes<8> selectByBits(const uint16_t* bits, Lanes<8> a, Lanes<8> b) {
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(*bits), lane);
    return select(Lanes<8>{_mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lane))}, a, b);
}
#endif

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes

// ---------------------------------------------------------------------------
// Every operation at every width the including file is compiled for, checked
// when it is compiled, so that a unit written over Lanes<W> builds at every
// width its target has.

#include <concepts>

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

template <int W>
concept CompleteLanes = requires(Lanes<W> a, Words<W> u, Lanes<W>& out, const float* p, float* q,
                                 const uint32_t* m, uint32_t* w, uint32_t x, const uint16_t* h, double c, int shift,
                                 SubnormalWatch<W> watch) {
    { Lanes<W>::load(p) } -> std::same_as<Lanes<W>>;
    { Lanes<W>::loadUnaligned(p) } -> std::same_as<Lanes<W>>;
    { Lanes<W>::splat(1.0f) } -> std::same_as<Lanes<W>>;
    { Lanes<W>::mask(m) } -> std::same_as<Lanes<W>>;
    { Lanes<W>::phaseFractions(x, m) } -> std::same_as<Lanes<W>>;
    a.store(q);
    a.storeUnaligned(q);
    { a + a } -> std::same_as<Lanes<W>>;
    { a - a } -> std::same_as<Lanes<W>>;
    { a * a } -> std::same_as<Lanes<W>>;
    { a / a } -> std::same_as<Lanes<W>>;
    { a & a } -> std::same_as<Lanes<W>>;
    { a | a } -> std::same_as<Lanes<W>>;
    { a ^ a } -> std::same_as<Lanes<W>>;
    { andNot(a, a) } -> std::same_as<Lanes<W>>;
    { select(a, a, a) } -> std::same_as<Lanes<W>>;
    { selectByBits(h, a, a) } -> std::same_as<Lanes<W>>;
    { lessThan(a, a) } -> std::same_as<Lanes<W>>;
    { lessEqual(a, a) } -> std::same_as<Lanes<W>>;
    { aboveOr(a, a) } -> std::same_as<Lanes<W>>;
    { subnormalMask(a) } -> std::same_as<Lanes<W>>;
    { belowNormalMask(a) } -> std::same_as<Lanes<W>>;
    { anySet(a) } -> std::same_as<bool>;
    { allSet(a) } -> std::same_as<bool>;
    { laneBits(a) } -> std::same_as<uint32_t>;
    { squareRoot(a) } -> std::same_as<Lanes<W>>;
    { mulInDouble(c, a) } -> std::same_as<Lanes<W>>;
    { addInDouble(a, c) } -> std::same_as<Lanes<W>>;
    { subFromInDouble(c, a) } -> std::same_as<Lanes<W>>;
    loadInterleaved(p, out, out);
    storeInterleaved(q, a, a);
    addInterleaved(q, a, a);
    watch.add(a);
    { watch.any() } -> std::same_as<bool>;
    { Words<W>::load(m) } -> std::same_as<Words<W>>;
    { Words<W>::splat(x) } -> std::same_as<Words<W>>;
    { Words<W>::ramp(x, x) } -> std::same_as<Words<W>>;
    { u.first() } -> std::same_as<uint32_t>;
    u.store(w);
    { u.mulAdd(x, x) } -> std::same_as<Words<W>>;
    { u.shiftedBitsOr(shift, x) } -> std::same_as<Lanes<W>>;
    { u + u } -> std::same_as<Words<W>>;
    { u - u } -> std::same_as<Words<W>>;
    { u ^ u } -> std::same_as<Words<W>>;
    { u | u } -> std::same_as<Words<W>>;
    { shiftLeft1(u) } -> std::same_as<Words<W>>;
    { topBitFill(u) } -> std::same_as<Words<W>>;
    { allEqual(u, u) } -> std::same_as<bool>;
    { multiplyWide(u, x) } -> std::same_as<WideProduct<W>>;
    { wordFractions(u) } -> std::same_as<Lanes<W>>;
    { belowUnsigned(u, u) } -> std::same_as<Lanes<W>>;
};

// Rows of W lanes transposed in registers, at every width above one.
template <int W>
concept TransposableLanes = requires(Lanes<W> (&rows)[W]) { transpose(rows); };

static_assert(CompleteLanes<1>, "an operation is missing at one lane");
#if defined(__SSE2__)
static_assert(CompleteLanes<4> && TransposableLanes<4>, "an operation is missing at 4 lanes");
#endif
#if defined(__AVX2__)
static_assert(CompleteLanes<8> && TransposableLanes<8>, "an operation is missing at 8 lanes");
#endif
#if defined(NUVRAK_LANES_AVX512)
static_assert(CompleteLanes<16> && TransposableLanes<16>, "an operation is missing at 16 lanes");
#endif

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
