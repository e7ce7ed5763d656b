#pragma once
// What the sound sends the editor: the output's frames through a ring with
// one writer (the audio callback) and one reader (the editor's idle timer),
// and the voices sounding per channel. The writer never allocates, locks or
// waits: frames that find the ring full are dropped, and the reader sees a
// gap. Everything is fixed-size, inside the plugin object.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

class FeedbackRing {
public:
    static constexpr uint32_t kFrames = 16384;  // a power of two, ~0.37 s at 44100 Hz

    // Audio thread: as many of the frames as fit.
    void write(const float* left, const float* right, uint32_t frames) {
        const uint32_t head = written.load(std::memory_order_relaxed);
        const uint32_t tail = taken.load(std::memory_order_acquire);
        const uint32_t room = kFrames - (head - tail);
        const uint32_t count = std::min(frames, room);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t at = (head + i) & (kFrames - 1);
            samples[at][0] = left[i];
            samples[at][1] = right[i];
        }
        written.store(head + count, std::memory_order_release);
        if (count < frames) dropped.fetch_add(frames - count, std::memory_order_relaxed);
    }

    // Editor: up to `frames` of the oldest frames not yet read, interleaved
    // left, right; returns how many.
    uint32_t read(float* interleaved, uint32_t frames) {
        const uint32_t tail = taken.load(std::memory_order_relaxed);
        const uint32_t head = written.load(std::memory_order_acquire);
        const uint32_t count = std::min(frames, head - tail);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t at = (tail + i) & (kFrames - 1);
            interleaved[2 * i] = samples[at][0];
            interleaved[2 * i + 1] = samples[at][1];
        }
        taken.store(tail + count, std::memory_order_release);
        return count;
    }

    uint64_t droppedFrames() const { return dropped.load(std::memory_order_relaxed); }

private:
    float samples[kFrames][2] = {};
    std::atomic<uint32_t> written{0};  // frames ever written, modulo 2^32
    std::atomic<uint32_t> taken{0};    // frames ever read
    std::atomic<uint64_t> dropped{0};
};

// The modulation entries of every patch of the bank, which are in the bank
// only (no parameters): the thread that loads banks writes them after each
// load, the editor reads those of the patch it shows. An entry is packed as
// source | amount << 8 | destination << 16.
struct ModulationTable {
    static constexpr int kPrograms = 128;
    static constexpr int kEntries = 64;  // shown per patch, at most
    std::atomic<uint8_t> count[kPrograms] = {};
    std::atomic<uint32_t> entries[kPrograms][kEntries] = {};
    static uint32_t pack(uint8_t source, uint8_t amount, uint8_t destination) {
        return uint32_t(source) | uint32_t(amount) << 8 | uint32_t(destination) << 16;
    }
};

struct EditorFeedback {
    FeedbackRing output;
    // Host sample rate, for the frequency view's axis.
    std::atomic<double> rate{44100.0};
    ModulationTable modulations;
    // Voices sounding per channel at the end of the last host buffer.
    std::atomic<uint8_t> voices[16] = {};

    // Audio thread: counts[c] voices on channel c.
    void setVoices(const int32_t* counts) {
        for (int c = 0; c < 16; ++c) voices[c].store(uint8_t(std::min(counts[c], 255)), std::memory_order_relaxed);
    }
};
