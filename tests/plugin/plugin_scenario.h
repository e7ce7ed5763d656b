#pragma once
// What every plugin host test plays: MIDI events at host frames on several
// channels, the same events as a song for `render` (one tick per frame at
// 44100 Hz), and the measurements of pitch and onset used at other rates.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace scenario {

struct Event {
    uint32_t frame;  // from the start of the run
    uint8_t bytes[3];
    uint32_t size;
};

constexpr uint32_t kSeed = 7;
constexpr uint32_t kBufferFrames = 256;
#if defined(_WIN32)
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// Notes on channels 1, 2, 3, 6 and 16 (which speaks), a program change and
// controllers, at frames inside host buffers, on a buffer's first frame and
// several at one frame.
inline std::vector<Event> sequence() {
    return {
        {0, {0x90, 57, 100}, 3},     {0, {0x91, 45, 110}, 3},
        {300, {0xB0, 7, 90}, 3},     {512, {0x92, 69, 90}, 3},
        {700, {0x95, 62, 80}, 3},    {700, {0x95, 65, 80}, 3},
        {1000, {0x9F, 60, 100}, 3},  {5000, {0x80, 57, 0}, 3},
        {6100, {0xC1, 2, 0}, 2},     {6100, {0x91, 52, 100}, 3},
        {9001, {0xB5, 1, 70}, 3},    {12000, {0x8F, 60, 0}, 3},
        {14000, {0x92, 69, 0}, 3},   {15000, {0x81, 45, 0}, 3},
        {16000, {0x95, 62, 0}, 3},   {16000, {0x95, 65, 0}, 3},
        {17000, {0x81, 52, 0}, 3},
    };
}

// The events as channel statements of a song source; with 441 ticks per
// quarter at 10000 microseconds per quarter one tick lasts one frame.
inline std::string songEvents(const std::vector<Event>& events) {
    std::string out = "tempo 0 10000\n";
    for (int c = 0; c < 16; ++c) {
        std::string lines;
        for (const Event& e : events) {
            if ((e.bytes[0] & 0x0F) != c) continue;
            const int kind = e.bytes[0] & 0xF0;
            const std::string at = std::to_string(e.frame);
            if (kind == 0x90 && e.bytes[2] != 0)
                lines += "  on " + at + " " + std::to_string(e.bytes[1]) + " " + std::to_string(e.bytes[2]) + "\n";
            else if (kind == 0x90 || kind == 0x80)
                lines += "  off " + at + " " + std::to_string(e.bytes[1]) + "\n";
            else if (kind == 0xB0)
                lines += "  cc " + at + " " + std::to_string(e.bytes[1]) + " " + std::to_string(e.bytes[2]) + "\n";
            else if (kind == 0xC0)
                lines += "  program " + at + " " + std::to_string(e.bytes[1]) + "\n";
        }
        if (!lines.empty()) out += "channel " + std::to_string(c) + "\n" + lines + "end\n";
    }
    return out;
}

inline std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Renders `bank` (a song source without events or times) with the events
// through songc and render, as interleaved floats: at least `frames`.
inline std::vector<float> renderReference(const std::string& bank, const std::vector<Event>& events,
                                          const std::string& work) {
    const std::string source = work + "/reference.song";
    std::ofstream(source) << "ticksPerQuarter 441\n" << bank << songEvents(events);
    const std::string tools = std::string(NUVRAK_BINARY_DIR) + "/tools/";
    const std::string image = work + "/reference.bin", wav = work + "/reference.wav";
    const std::string command = tools + "songc " + source + " " + image + " && " + tools +
                                "render --song " + image + " --seed " + std::to_string(kSeed) +
                                " --float --tail 2 " + wav + " > " + kNullDevice;
    if (std::system(command.c_str()) != 0) return {};
    const std::string data = readText(wav);
    const size_t header = 58;  // float WAVE: RIFF, fmt of 18 bytes, fact, data
    if (data.size() <= header) return {};
    std::vector<float> frames((data.size() - header) / sizeof(float));
    std::memcpy(frames.data(), data.data() + header, frames.size() * sizeof(float));
    return frames;
}

// A plain test sound: one sine oscillator, no effects. Key 69 sounds at 220 Hz.
inline std::string sineBank() {
    return "global\n  masterHighCut 127\nend\n"
           "patch 0\n  osc1.mode sine\n  osc1.level 100\n  channel.gain 127\nend\n";
}

// First frame at which the signal leaves silence.
inline size_t onset(const std::vector<float>& x, size_t from = 0) {
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > 1e-3f) return i;
    return x.size();
}

// Frequency in Hz from the rising zero crossings in [from, from + length).
inline double frequency(const std::vector<float>& x, size_t from, size_t length, double rate) {
    size_t first = 0, last = 0, count = 0;
    for (size_t i = from + 1; i < from + length && i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (count == 0) first = i;
            last = i;
            ++count;
        }
    }
    if (count < 2) return 0.0;
    return double(count - 1) * rate / double(last - first);
}

inline std::string workDirectory(const char* name) {
    std::string dir = std::string(NUVRAK_BINARY_DIR) + "/tests/plugin/" + name;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

// NUVRAK_SEED for the plugin, which reads it when an instance is made.
inline void setSeedVariable() {
#if defined(_WIN32)
    _putenv_s("NUVRAK_SEED", std::to_string(kSeed).c_str());
#else
    setenv("NUVRAK_SEED", std::to_string(kSeed).c_str(), 1);
#endif
}

}  // namespace scenario
