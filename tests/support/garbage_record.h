#pragma once
// A check that a unit's init sets every field it owns: the same scenario is
// run on a record that starts as zero bytes, as the engine's static record
// does, and on records that start as garbage bytes. A field that init leaves
// alone and the scenario reads makes the outputs differ.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace garbage {

// The output's bits, so that NaN compares equal to itself.
inline std::vector<uint32_t> bitsOf(const std::vector<float>& values) {
    std::vector<uint32_t> bits(values.size());
    if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
    return bits;
}

// n samples of a plain input: a sine of 0.05 radians per sample, peak 0.8.
inline std::vector<float> testSignal(int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = 0.8f * std::sin(0.05f * static_cast<float>(i));
    return v;
}

// Runs `scenario(T&)`, which initialises the record and returns what it
// renders, on records whose bytes start as 0x00, 0xA5 and 0xFF (all NaN).
template <typename T, typename Scenario>
void expectInitIgnoresEarlierBytes(Scenario scenario) {
    static_assert(std::is_trivially_default_constructible_v<T>);
    auto run = [&](uint8_t fill) {
        auto storage = std::make_unique<std::aligned_storage_t<sizeof(T), alignof(T)>>();
        std::memset(static_cast<void*>(storage.get()), fill, sizeof(T));
        T* record = new (storage.get()) T;  // default-initialised: the bytes stay
        return bitsOf(scenario(*record));
    };
    const std::vector<uint32_t> zeroed = run(0x00);
    ASSERT_FALSE(zeroed.empty());
    for (uint8_t fill : {uint8_t(0xA5), uint8_t(0xFF)}) {
        EXPECT_EQ(run(fill), zeroed) << "record filled with 0x" << std::hex << int(fill);
    }
}

}  // namespace garbage
