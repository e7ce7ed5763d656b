#pragma once
// The engine's floating-point mode, held for the lifetime of a guard object:
// round to nearest, every exception masked, every exception flag clear, and
// neither flush-to-zero nor denormals-are-zero (an envelope decaying toward a
// sustain level of 0 and the reverb's underflow test rely on gradual
// underflow). The caller's mode is saved on entry and restored on exit.
//
// The engine computes with SSE single-precision instructions, which carry no
// precision control: every float operation already rounds to a 24-bit
// significand, so the mode only needs to fix the rounding and the traps.
//
// On 32-bit x86 the maths library may still compute on the x87 unit, whose
// results depend on its own control word, and threads do not agree on it
// (on Windows a new thread starts at 53-bit precision while the program's
// start-up code sets 64-bit for the main thread). So the guard also sets
// the x87 control word: 64-bit precision, round to nearest, all exceptions
// masked.

#include <cstdint>

#if defined(__wasm__)
// WebAssembly always rounds to nearest, keeps denormals and raises no
// traps, and has no mode to set: the guard has nothing to do.
class FloatModeGuard {
public:
    FloatModeGuard() = default;
    FloatModeGuard(const FloatModeGuard&) = delete;
    FloatModeGuard& operator=(const FloatModeGuard&) = delete;
};

#elif defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>

class FloatModeGuard {
public:
    // Bits 7..12 mask all six exceptions; rounding control 00 is round to
    // nearest; bits 0..5 (flags), 6 (DAZ) and 15 (FTZ) are clear.
    static constexpr uint32_t kEngineMxcsr = 0x1F80;

#if defined(__i386__)
    // Bits 0..5 mask the exceptions, precision control 11 (bits 8..9) is
    // the 64-bit significand, rounding control 00 (bits 10..11) nearest.
    static constexpr uint16_t kEngineX87 = 0x037F;

    FloatModeGuard() : saved_(_mm_getcsr()) {
        _mm_setcsr(kEngineMxcsr);
        asm volatile("fnstcw %0" : "=m"(savedX87_));
        asm volatile("fldcw %0" : : "m"(kEngineX87));
    }
    ~FloatModeGuard() {
        asm volatile("fldcw %0" : : "m"(savedX87_));
        _mm_setcsr(saved_);
    }
#else
    FloatModeGuard() : saved_(_mm_getcsr()) { _mm_setcsr(kEngineMxcsr); }
    ~FloatModeGuard() { _mm_setcsr(saved_); }
#endif
    FloatModeGuard(const FloatModeGuard&) = delete;
    FloatModeGuard& operator=(const FloatModeGuard&) = delete;

private:
    uint32_t saved_;
#if defined(__i386__)
    uint16_t savedX87_;
#endif
};

#else
#include <cfenv>

class FloatModeGuard {
public:
    FloatModeGuard() {
        std::feholdexcept(&saved_);
        std::fesetround(FE_TONEAREST);
    }
    ~FloatModeGuard() { std::fesetenv(&saved_); }
    FloatModeGuard(const FloatModeGuard&) = delete;
    FloatModeGuard& operator=(const FloatModeGuard&) = delete;

private:
    std::fenv_t saved_;
};
#endif
