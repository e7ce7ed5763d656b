#pragma once
// The synthesiser as an instrument inside a host, apart from any plugin
// format: the player's engine at 44100 Hz fed with the host's MIDI at the
// frames where the host places it, a resampler for other host rates, the
// bank of sounds and the host parameters.
//
// Threads. The audio thread calls beginBuffer, midiAt and endBuffer. Any
// other thread (one at a time) calls the rest; setParameter and parameter
// may also come from the audio thread. Nothing the audio thread calls
// allocates, locks or touches a file: a new bank is built beforehand and
// handed over through an atomic pointer, parameter edits through atomic
// slots, and both reach the engine at the start of the next host buffer.
//
// Timing. An event at host frame f of a buffer takes effect after the
// engine has rendered every frame before f, exactly as the player's pacing
// hands an event point to the engine; the engine hears it from its next
// block start. At 44100 Hz the output for a sequence of events is therefore
// the player's render of a song with those events at those frames. At other
// host rates the engine renders floor(h * 44100 / rate) frames by host frame
// h and a sinc resampler converts its output; the host is told the delay the
// resampler adds (latency, in host frames).
//
// The engine's blocks are counted from its start (activation, a new bank, a
// reset message), so where a note falls among them, and with it when it is
// heard (up to one block, 128 engine frames, later) and where a note ends,
// depends on how many frames the host ran before it. While the host's
// transport rolls the blocks follow its timeline instead: when it starts
// (or the engine starts while it rolls) the engine is run ahead by the
// frames (fewer than a block, their output dropped) that put a block start
// on the timeline's frame 0, as `render` counts blocks from a song's start.
// The same timeline then sounds the same however early the host began to
// run the instrument.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/plugin_bank.h"
#include "plugin/plugin_parameters.h"

struct SynthEngine;
struct SRC_STATE_tag;

constexpr int32_t kEngineRate = 44100;

class PluginInstrument {
public:
    // Starts with the factory bank (plugin_factory.h); the engine is set up
    // once here, as the player sets it up when it opens a song.
    PluginInstrument();
    ~PluginInstrument();
    PluginInstrument(const PluginInstrument&) = delete;
    PluginInstrument& operator=(const PluginInstrument&) = delete;

    // Not while the audio thread runs. The engine starts afresh at every
    // activation, as the player's engine does at every playback start.
    void activate(double hostRate);
    void deactivate();
    uint32_t latency() const { return latencyFrames; }

    // A bank as the song source; false (and the bank unchanged) when the
    // source has errors, which `errors` then lists.
    bool loadBankSource(std::string_view source, std::vector<SourceError>& errors);
    void loadBank(std::unique_ptr<PluginBank> bank);
    // The current bank, edits included, as a song source.
    std::string bankSource() const;

    // The selected channel plays `program` from the next host buffer, as
    // if a program change had come (a program without a patch is ignored).
    void selectProgram(uint32_t program);

    void setParameter(uint32_t index, float value);
    float parameter(uint32_t index) const;
    // The program channel 0..15 plays (any thread; for the editor).
    uint32_t channelProgram(uint32_t channel) const {
        return programMirror[channel & 15].load(std::memory_order_relaxed);
    }
    // Audio thread, between buffers: the voices sounding per channel (16
    // counts, then the total); all 0 before the first activation.
    void voiceUsage(int32_t* out) const;

    // For hosts that carry controllers, channel pressure and pitch bend as
    // parameters (VST3): a value equal to the one the host last gave that
    // parameter, 0 at first, is passed over. Such hosts set every one of
    // these parameters at start to what the plugin reports, 0, which would
    // otherwise arrive as volume 0 and full bend down on every channel.
    // Channel mode messages (120..127) always pass. Not while active.
    void dropRepeatedHostControllers() { dropRepeats = true; }

    // Audio thread, before beginBuffer: whether the host's transport rolls
    // and the timeline frame (host frames; negative before the timeline's
    // start) of the buffer's first frame. Hosts without a transport never
    // call it; the blocks then count from the engine's start.
    void setTransport(bool rolling, int64_t frame) {
        transportRolling = rolling;
        transportFrame = frame;
    }

    // Audio thread: one host buffer. Events come in frame order, each at a
    // frame below `frames`.
    void beginBuffer(float* left, float* right, uint32_t frames);
    void midiAt(uint32_t frame, const uint8_t* bytes, uint32_t size);
    void endBuffer();

private:
    void install(std::unique_ptr<PluginBank> bank);
    void retireOld();
    void startEngine();
    void takeHandOvers();
    void followTransport();
    void applyEdits();
    void applyProgramChoices();
    void advanceTo(uint32_t frame);
    void renderResampled(uint32_t frames);
    void publishPrograms();
    void sendToEngine(const uint8_t* message, uint32_t size);
    uint32_t measureLatency();
    bool repeatsHostValue(const uint8_t* message);

    std::unique_ptr<SynthEngine> engine;
    PluginBank* live = nullptr;  // owned; the audio thread's once active
    std::atomic<PluginBank*> pending{nullptr};
    static constexpr int kRetiredSlots = 4;
    std::atomic<PluginBank*> retired[kRetiredSlots] = {};

    // Control side: the structure of the latest bank (modulations, texts).
    std::vector<PatchDescription> controlPatches;
    std::vector<std::string> controlTexts;
    bool active = false;

    // What the host reads: every parameter byte of the bank, the channels'
    // programs and the selected channel, kept by whoever changes them.
    std::atomic<uint8_t> patchMirror[kMaxPatches][kPatchParamCount] = {};
    std::atomic<uint8_t> globalMirror[kGlobalParamCount] = {};
    std::atomic<uint8_t> programMirror[16] = {};
    std::atomic<uint32_t> patchCountMirror{0};
    std::atomic<uint32_t> selectedChannel{0};

    // Edits on their way to the audio thread: a byte, or -1 for none.
    std::atomic<int32_t> pendingEdit[kPluginParameterCount];
    std::atomic<bool> editsPending{false};
    // Programs chosen by the host per channel: a program, or -1 for none.
    std::atomic<int32_t> pendingProgram[16];
    std::atomic<bool> programsPending{false};

    // The host's last value per channel of controllers 0..119, channel
    // pressure (128) and pitch bend (129); kUnknownValue where the engine
    // has moved on (a program change clears controllers 1..6).
    static constexpr int kHostValues = 130;
    static constexpr int16_t kUnknownValue = -1;
    bool dropRepeats = false;
    int16_t hostValues[16][kHostValues] = {};

    // Host buffer in progress.
    float* outLeft = nullptr;
    float* outRight = nullptr;
    uint32_t bufferFrames = 0;
    uint32_t position = 0;

    // The host's transport (setTransport), and whether the engine's blocks
    // have been put on its timeline since it started rolling.
    bool transportRolling = false;
    int64_t transportFrame = 0;
    bool followingTransport = false;

    // Resampling, when the host rate is not the engine's.
    uint64_t hostRateWhole = kEngineRate;  // host frames per second, rounded
    bool resampling = false;
    SRC_STATE_tag* resampler = nullptr;
    uint64_t hostFrames = 0;    // host frames produced since activation
    uint64_t engineFrames = 0;  // engine frames rendered since activation
    uint32_t latencyFrames = 0;
    uint32_t sliceFrames = 128;  // host frames per resampling step
    static constexpr uint32_t kEngineSliceFrames = 1024;  // engine frames per step, at most
    static constexpr uint32_t kFifoFrames = 8192;
    std::vector<float> engineBuffer;  // interleaved, kEngineSliceFrames
    std::vector<float> convertBuffer; // interleaved resampler output
    std::vector<float> fifo;          // interleaved ring of host-rate frames
    uint32_t fifoRead = 0;
    uint32_t fifoCount = 0;
};
