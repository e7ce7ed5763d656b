// The C library: an instance is a song player and a synthesiser engine of its
// own, driven as the audio output drives the player's (the same render
// requests, the same event pacing), so that its frames are those of render.

#include "nuvrak.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_stream.h"
#include "dsp/dsp_math.h"
#include "engine/synth_engine.h"
#include "player/midi_stream.h"
#include "player/song_player.h"
#include "tools/songtools/song_source.h"
#include "tools/songtools/song_writer.h"
#include "voice/lane_width.h"

namespace {

constexpr uint32_t kDefaultSeed = 1;
// Frames rendered per request to the player: a multiple of 8 below the audio
// output's largest request, as the audio output asks.
constexpr int kRequestFrames = 1024;
constexpr float kUnitVolumeScale = 32768.0f;  // volume 1.0

// The seeds a voice draws when it starts come from the sequence of the
// instance being worked on: each entry point names its instance's state for
// the calling thread, so instances on different threads draw apart.
thread_local uint32_t* activeSeedState = nullptr;
uint32_t fallbackSeedState = kDefaultSeed;

uint32_t instanceSeed() {
    uint32_t* state = activeSeedState ? activeSeedState : &fallbackSeedState;
    *state = nextRandom(*state);
    return *state;
}

// The process-wide choices, made once by whichever thread opens first: the
// seed routine above and the lane width of the processor.
void setUpProcessOnce() {
    static const bool done = [] {
        setSeedSource(instanceSeed);
        chooseLaneWidth();
        return true;
    }();
    (void)done;
}

// A MIDI message being collected from the bytes sent.
struct MidiCollector {
    uint8_t status = 0;  // running status; 0 while system bytes are passed over
    uint8_t data[2] = {};
    int count = 0;
};

}  // namespace

struct nuvrak {
    SongPlayer player;
    SynthEngine engine;
    std::vector<uint8_t> image;  // the parsed song points into it
    uint32_t seedState;
    uint64_t position;
    MidiCollector midi;
    float buffer[2 * kRequestFrames];
};

namespace {

// Names the instance's seed sequence for the calls that follow on this thread.
struct SeedScope {
    explicit SeedScope(nuvrak& instance) : saved(activeSeedState) { activeSeedState = &instance.seedState; }
    ~SeedScope() { activeSeedState = saved; }
    uint32_t* saved;
};

// Back to the song's start with a new seed sequence, as the programs start
// the player: the sequencer and the engine set up when the song opens and
// again when it starts playing, each time drawing from the sequence; then
// the first event point is due at once.
void restart(nuvrak& instance, uint32_t seed) {
    instance.seedState = seed;
    instance.position = 0;
    instance.midi = MidiCollector{};
    SeedScope scope(instance);
    instance.player.resetSequencer();
    instance.player.resetSequencer();
    instance.player.framesToEvent = 0;
    instance.player.muted = 0;
    instance.player.playing = 1;
}

int openOn(std::vector<uint8_t>&& image, nuvrak** out) {
    setUpProcessOnce();
    // Value-initialised as the player's static instances are: all zeros.
    nuvrak* instance = new (std::nothrow) nuvrak{};
    if (instance == nullptr) return NUVRAK_ERROR_MEMORY;
    instance->image = std::move(image);
    instance->player.engine = &instance->engine;
    instance->player.parseResult =
        parseSong(SongImage{instance->image.data(), instance->image.size()}, instance->player.song);
    if (instance->player.parseResult != 1) {
        delete instance;
        return NUVRAK_ERROR_SONG;
    }
    restart(*instance, kDefaultSeed);
    *out = instance;
    return NUVRAK_OK;
}

void copyMessage(const std::string& text, char* error, size_t size) {
    if (error == nullptr || size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
}

// Renders `frames` frames in requests to the player, each handed to `take`
// with its offset in frames.
template <typename Take>
void renderRequests(nuvrak& instance, size_t frames, Take take) {
    SeedScope scope(instance);
    for (size_t done = 0; done < frames;) {
        const int n = int(std::min<size_t>(kRequestFrames, frames - done));
        renderAudio(&instance.player, instance.buffer, n);
        take(instance.buffer, done, n);
        done += size_t(n);
        instance.position += uint64_t(n);
    }
}

int dataBytes(uint8_t status) {
    constexpr uint8_t kChannelPressure = 0xD0;
    const uint8_t kind = status & 0xF0;
    return kind == kProgramChange || kind == kChannelPressure ? 1 : 2;
}

void dispatch(nuvrak& instance, const uint8_t* message, int length) {
    uint8_t stream[4];
    std::memcpy(stream, message, size_t(length));
    stream[length] = kStreamEnd;
    instance.engine.processMidi(stream);
}

}  // namespace

extern "C" {

const char* nuvrak_version(void) {
    return "1.0";
}

const char* nuvrak_status_message(int status) {
    switch (status) {
        case NUVRAK_OK: return "no error";
        case NUVRAK_ERROR_ARGUMENT: return "a null pointer or a size out of range";
        case NUVRAK_ERROR_SONG: return "the song image does not parse";
        case NUVRAK_ERROR_SOURCE: return "the song source does not compile";
        case NUVRAK_ERROR_MEMORY: return "not enough memory for an instance";
        default: return "unknown status";
    }
}

int nuvrak_open_image(const void* image, size_t length, nuvrak** instance) {
    if (instance == nullptr || (image == nullptr && length != 0)) return NUVRAK_ERROR_ARGUMENT;
    *instance = nullptr;
    try {
        const uint8_t* bytes = static_cast<const uint8_t*>(image);
        return openOn(std::vector<uint8_t>(bytes, bytes + length), instance);
    } catch (const std::bad_alloc&) {
        return NUVRAK_ERROR_MEMORY;
    }
}

int nuvrak_open_source(const char* text, size_t length, nuvrak** instance, char* error, size_t error_size) {
    copyMessage("", error, error_size);
    if (instance == nullptr || (text == nullptr && length != 0)) return NUVRAK_ERROR_ARGUMENT;
    *instance = nullptr;
    try {
        SongDescription song;
        std::vector<SourceError> errors;
        if (!compileSongSource(std::string_view(text, length), song, errors)) {
            const SourceError first = errors.empty() ? SourceError{0, "no song"} : errors.front();
            copyMessage(first.line > 0 ? "line " + std::to_string(first.line) + ": " + first.message
                                       : first.message,
                        error, error_size);
            return NUVRAK_ERROR_SOURCE;
        }
        return openOn(writeSongImage(song), instance);
    } catch (const std::bad_alloc&) {
        return NUVRAK_ERROR_MEMORY;
    } catch (const std::exception& failure) {
        // The writer refuses what the image format cannot hold (a gap or an
        // event count beyond its fields).
        copyMessage(failure.what(), error, error_size);
        return NUVRAK_ERROR_SOURCE;
    }
}

void nuvrak_close(nuvrak* instance) {
    delete instance;
}

int nuvrak_set_seed(nuvrak* instance, uint32_t seed) {
    if (instance == nullptr) return NUVRAK_ERROR_ARGUMENT;
    restart(*instance, seed);
    return NUVRAK_OK;
}

int nuvrak_render_s16(nuvrak* instance, int16_t* samples, size_t frames) {
    if (instance == nullptr || (samples == nullptr && frames != 0)) return NUVRAK_ERROR_ARGUMENT;
    renderRequests(*instance, frames, [&](const float* block, size_t at, int n) {
        convertSamples(block, samples + 2 * at, uint32_t(n) * AudioStream::kBytesPerFrame, kUnitVolumeScale);
    });
    return NUVRAK_OK;
}

int nuvrak_render_float(nuvrak* instance, float* samples, size_t frames) {
    if (instance == nullptr || (samples == nullptr && frames != 0)) return NUVRAK_ERROR_ARGUMENT;
    renderRequests(*instance, frames, [&](const float* block, size_t at, int n) {
        std::memcpy(samples + 2 * at, block, sizeof(float) * 2 * size_t(n));
    });
    return NUVRAK_OK;
}

int nuvrak_send_midi(nuvrak* instance, const uint8_t* bytes, size_t length) {
    if (instance == nullptr || (bytes == nullptr && length != 0)) return NUVRAK_ERROR_ARGUMENT;
    SeedScope scope(*instance);
    MidiCollector& midi = instance->midi;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        if (byte >= 0xF8) {
            // Real-time bytes may come between any two bytes and leave the
            // message around them alone.
            if (byte == kSystemReset) dispatch(*instance, &byte, 1);
        } else if (byte >= 0xF0) {
            midi.status = 0;  // SysEx and system common: passed over to the next status
        } else if (byte & 0x80) {
            midi.status = byte;
            midi.count = 0;
        } else if (midi.status != 0) {
            midi.data[midi.count++] = byte;
            if (midi.count == dataBytes(midi.status)) {
                const uint8_t message[3] = {midi.status, midi.data[0], midi.data[1]};
                dispatch(*instance, message, 1 + midi.count);
                midi.count = 0;
            }
        }
    }
    return NUVRAK_OK;
}

int nuvrak_voices(const nuvrak* instance, int32_t* per_channel) {
    if (instance == nullptr) return -1;
    int32_t usage[NUVRAK_CHANNEL_COUNT + 1];
    instance->engine.voiceUsage(usage);
    if (per_channel != nullptr) std::memcpy(per_channel, usage, sizeof(int32_t) * NUVRAK_CHANNEL_COUNT);
    return usage[NUVRAK_CHANNEL_COUNT];
}

uint64_t nuvrak_position(const nuvrak* instance) {
    return instance ? instance->position : 0;
}

int nuvrak_song_ended(const nuvrak* instance) {
    return instance != nullptr && instance->player.playing == 0 ? 1 : 0;
}

}  // extern "C"
