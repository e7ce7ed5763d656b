#pragma once
// Lanes of single-precision floats for the voice units: Lanes<1> is a plain
// float (the scalar path), Lanes<4> one SSE2 vector, Lanes<8> one AVX
// vector (only where the including file is compiled for AVX2). Each lane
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

#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#define NUVRAK_LANES_TARGET avx2
#else
#define NUVRAK_LANES_TARGET sse2
#endif

namespace lanes {
inline namespace NUVRAK_LANES_TARGET {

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
};

inline Lanes<1> operator+(Lanes<1> a, Lanes<1> b) { return {a.v + b.v}; }
inline Lanes<1> operator-(Lanes<1> a, Lanes<1> b) { return {a.v - b.v}; }
inline Lanes<1> operator*(Lanes<1> a, Lanes<1> b) { return {a.v * b.v}; }
inline Lanes<1> operator&(Lanes<1> a, Lanes<1> b) {
    return {std::bit_cast<float>(std::bit_cast<uint32_t>(a.v) & std::bit_cast<uint32_t>(b.v))};
}
inline Lanes<1> operator|(Lanes<1> a, Lanes<1> b) {
    return {std::bit_cast<float>(std::bit_cast<uint32_t>(a.v) | std::bit_cast<uint32_t>(b.v))};
}
// a where the mask is clear.
inline Lanes<1> andNot(Lanes<1> mask, Lanes<1> a) {
    return {std::bit_cast<float>(~std::bit_cast<uint32_t>(mask.v) & std::bit_cast<uint32_t>(a.v))};
}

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
inline Lanes<4> operator&(Lanes<4> a, Lanes<4> b) { return {_mm_and_ps(a.v, b.v)}; }
inline Lanes<4> operator|(Lanes<4> a, Lanes<4> b) { return {_mm_or_ps(a.v, b.v)}; }
inline Lanes<4> andNot(Lanes<4> mask, Lanes<4> a) { return {_mm_andnot_ps(mask.v, a.v)}; }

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
inline Lanes<8> operator&(Lanes<8> a, Lanes<8> b) { return {_mm256_and_ps(a.v, b.v)}; }
inline Lanes<8> operator|(Lanes<8> a, Lanes<8> b) { return {_mm256_or_ps(a.v, b.v)}; }
inline Lanes<8> andNot(Lanes<8> mask, Lanes<8> a) { return {_mm256_andnot_ps(mask.v, a.v)}; }
#endif

// a where the mask is set, b elsewhere.
template <int W>
inline Lanes<W> select(Lanes<W> mask, Lanes<W> a, Lanes<W> b) {
    return (mask & a) | andNot(mask, b);
}

}  // namespace NUVRAK_LANES_TARGET
}  // namespace lanes
