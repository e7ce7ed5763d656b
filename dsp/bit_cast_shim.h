#pragma once
// std::bit_cast for a C++ library that lacks it (the WebAssembly build's,
// whose compiler has the builtin it rests on). The WebAssembly build
// includes this header ahead of every source; elsewhere it does nothing.

#include <version>

#if !defined(__cpp_lib_bit_cast) && defined(__has_builtin)
#if __has_builtin(__builtin_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
#endif
