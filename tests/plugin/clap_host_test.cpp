// A small CLAP host over the framework's CLAP headers: loads nuvrak.clap,
// creates the instrument from its factory, sends MIDI events in host
// buffers and checks what it plays: the same floats as `render` of the same
// events at 44100 Hz, pitch and timing at 48000 Hz, and a saved state that
// plays the same in a fresh instance.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/ext/latency.h"
#include "clap/ext/state.h"
#include "clap/plugin-factory.h"
#include "clap/stream.h"
#include "tests/plugin/plugin_module.h"
#include "tests/plugin/plugin_scenario.h"

namespace {

// Hosts the plugin through one ClapPlugin object per test: its constructor goes from module to
// entry to factory to plugin instance, and its destructor undoes the same chain in reverse. A test
// may save or load state first, then activates at a sample rate, then calls play. That cuts the
// events into buffers, hands each buffer's events over through an EventList and collects the
// audio. The plugin keeps pointers into kHost, so the host tables here are constants that outlive
// every instance.
const std::string kModule = std::string(NUVRAK_BINARY_DIR) + "/bin/nuvrak.clap";

// Told when the plugin's latency changes, as on activation at 48000 Hz.
const clap_host_latency_t kHostLatency = {[](const clap_host_t*) {}};

// The three empty callbacks answer the plugin's requests for a restart, for processing and for a
// main-thread call; this host ignores them, as play drives the plugin by itself.
const clap_host_t kHost = {
    CLAP_VERSION, nullptr, "nuvrak test host", "nuvrak", "", "1.0",
    [](const clap_host_t*, const char* id) -> const void* {
        // Compares the text, not the pointer, since the plugin has its own copy of the identifier.
        // Any other extension gets null, which in CLAP means unsupported.
        return std::string(id) == CLAP_EXT_LATENCY ? &kHostLatency : nullptr;
    },
    [](const clap_host_t*) {}, [](const clap_host_t*) {}, [](const clap_host_t*) {},
};

// Presents a vector of MIDI events as the C interface CLAP reads. The list holds this object's
// address, so an EventList must be used where it was built; a copy would still read from the
// original.
struct EventList {
    std::vector<clap_event_midi_t> events;
    clap_input_events_t list{this, size, get};
    static uint32_t size(const clap_input_events_t* l) {
        return uint32_t(static_cast<const EventList*>(l->ctx)->events.size());
    }
    // The returned pointer goes into the vector, so nothing may be added while the plugin is
    // reading. play fills the list completely before it calls process.
    static const clap_event_header_t* get(const clap_input_events_t* l, uint32_t i) {
        return &static_cast<const EventList*>(l->ctx)->events[i].header;
    }
};

// Accepts and drops whatever the plugin sends out, so a plugin that emits events sees no failure.
const clap_output_events_t kNoOutput = {
    nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};

class ClapPlugin {
public:
    // Each step needs the one before it, so the first failure returns early and leaves plugin
    // null, which ready reports. Tests must check ready before calling anything else.
    ClapPlugin() {
        module = openModule(kModule.c_str());
        if (module == nullptr) return;
        entry = static_cast<const clap_plugin_entry_t*>(moduleSymbol(module, "clap_entry"));
        if (entry == nullptr || !entry->init(kModule.c_str())) return;
        auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        // The module has to offer exactly one plugin, so index 0 is the instrument.
        if (factory == nullptr || factory->get_plugin_count(factory) != 1) return;
        const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
        id = descriptor->id;
        plugin = factory->create_plugin(factory, &kHost, descriptor->id);
        if (plugin != nullptr && !plugin->init(plugin)) plugin = nullptr;
    }

    // CLAP fixes this order: stop processing, deactivate, destroy, then deinit the entry. The
    // module is closed last because all the calls before it run code inside it.
    ~ClapPlugin() {
        if (plugin != nullptr) {
            if (active) {
                plugin->stop_processing(plugin);
                plugin->deactivate(plugin);
            }
            plugin->destroy(plugin);
        }
        if (entry != nullptr) entry->deinit();
        if (module != nullptr) closeModule(module);
    }

    bool ready() const { return plugin != nullptr; }

    bool activate(double rate) {
        // Promises buffers of 1 to kBufferFrames frames, the range play keeps to, as its last
        // buffer may be shorter. Processing starts only if activation succeeded.
        active = plugin->activate(plugin, rate, 1, scenario::kBufferFrames) && plugin->start_processing(plugin);
        return active;
    }

    uint32_t latency() const {
        auto* ext = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
        // The largest value stands for a missing extension, so it fails both the check for 0 and
        // the check for less than 200.
        return ext != nullptr ? ext->get(plugin) : 0xFFFFFFFFu;
    }

    // Both sides, one after the other: left frames, then right frames.
    std::vector<float> play(const std::vector<scenario::Event>& events, uint32_t frames) {
        std::vector<float> left, right;
        std::vector<float> buffers[2] = {std::vector<float>(scenario::kBufferFrames),
                                         std::vector<float>(scenario::kBufferFrames)};
        float* channels[2] = {buffers[0].data(), buffers[1].data()};
        clap_audio_buffer_t output{channels, nullptr, 2, 0, 0};
        // Carried across buffers, so each event is sent once. The events must be sorted by frame,
        // and those at or after `frames` are not sent.
        size_t next = 0;
        for (uint32_t start = 0; start < frames; start += scenario::kBufferFrames) {
            const uint32_t n = std::min(scenario::kBufferFrames, frames - start);
            EventList list;
            for (; next < events.size() && events[next].frame < start + n; ++next) {
                clap_event_midi_t e{};
                // CLAP counts event time from the start of the buffer: an event at frame 300 in a
                // buffer that starts at 256 gets time 44.
                e.header = {sizeof e, events[next].frame - start, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
                std::memcpy(e.data, events[next].bytes, events[next].size);
                list.events.push_back(e);
            }
            // Zeroed, so there is no transport and no audio input; only the fields set below
            // count.
            clap_process_t process{};
            process.steady_time = start;
            process.frames_count = n;
            process.audio_outputs = &output;
            process.audio_outputs_count = 1;
            process.in_events = &list.list;
            process.out_events = &kNoOutput;
            plugin->process(plugin, &process);
            // Copies n frames, not the whole buffer, because after a short last buffer the rest
            // still holds older samples.
            left.insert(left.end(), buffers[0].begin(), buffers[0].begin() + n);
            right.insert(right.end(), buffers[1].begin(), buffers[1].begin() + n);
        }
        left.insert(left.end(), right.begin(), right.end());
        return left;
    }

    // Collects the plugin's writes in one string, in order. A missing extension or a failed save
    // gives an empty string.
    std::string save() {
        auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
        std::string bytes;
        clap_ostream_t stream{&bytes, [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
            static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(data), size);
            // Reports the full size as written, so the plugin has no remainder to send again.
            return int64_t(size);
        }};
        return state != nullptr && state->save(plugin, &stream) ? bytes : std::string();
    }

    bool load(const std::string& bytes) {
        auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
        struct Reader {
            const std::string* bytes;
            size_t at = 0;
        } reader{&bytes};
        clap_istream_t stream{&reader, [](const clap_istream_t* s, void* data, uint64_t size) -> int64_t {
            auto& r = *static_cast<Reader*>(s->ctx);
            // Hands out no more than is left: 10 bytes read in requests of 8 come as 8, then 2,
            // then 0, which tells the plugin the stream has ended.
            const size_t n = std::min<size_t>(size, r.bytes->size() - r.at);
            std::memcpy(data, r.bytes->data() + r.at, n);
            r.at += n;
            return int64_t(n);
        }};
        return state != nullptr && state->load(plugin, &stream);
    }

    std::string id;

private:
    void* module = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_t* plugin = nullptr;
    bool active = false;
};

// The framework's state: zero-ended words (keys and values between begin and
// end markers), then 0xFE.
std::string stateWithBank(const std::string& bank) {
    using namespace std::string_literals;
    // The s suffix keeps the zeros inside the literals; as plain C strings they would end at the
    // first zero and lose the key.
    return "__dpf_state_begin__\0bank\0"s + bank + "\0__dpf_state_end__\0\xfe"s;
}

std::string bankOf(const std::string& state) {
    using namespace std::string_literals;
    // The zeros on both sides make the search match the whole word and not a part of a longer one.
    const size_t key = state.find("\0bank\0"s);
    if (key == std::string::npos) return "";
    // Skips the six characters of the match. After the 19-character begin marker the match is at
    // 19, so the value starts at 25.
    const size_t begin = key + 6;
    return state.substr(begin, state.find('\0', begin) - begin);
}

class ClapHostTest : public ::testing::Test {
protected:
    // Runs before each test body, and so before the module is loaded and the plugin created.
    void SetUp() override { scenario::setSeedVariable(); }
};

TEST_F(ClapHostTest, PlaysLikeRenderAt44100) {
    const auto events = scenario::sequence();
    constexpr uint32_t kFrames = 20000;
    ClapPlugin plugin;
    ASSERT_TRUE(plugin.ready());
    EXPECT_EQ(plugin.id, "nuvrak.belsamor");
    // Taken before any event is played, so the reference is built from the sounds the plugin
    // starts with.
    const std::string state = plugin.save();
    ASSERT_TRUE(plugin.activate(44100.0));
    EXPECT_EQ(plugin.latency(), 0u);
    const std::vector<float> out = plugin.play(events, kFrames);

    const std::string bank = bankOf(state);
    ASSERT_NE(bank.find("patch 0"), std::string::npos);
    const std::vector<float> reference =
        scenario::renderReference(bank, events, scenario::workDirectory("clap"));
    // render's floats alternate left and right while play returns all left, then all right. Frame
    // 5 is therefore compared as out[5] with reference[10] and out[20005] with reference[11]; this
    // check keeps those reads in range.
    ASSERT_GE(reference.size(), 2 * size_t(kFrames));
    size_t differences = 0;
    for (size_t i = 0; i < kFrames; ++i)
        differences += out[i] != reference[2 * i] || out[kFrames + i] != reference[2 * i + 1];
    EXPECT_EQ(differences, 0u);
}

TEST_F(ClapHostTest, KeepsPitchAndTimingAt48000) {
    ClapPlugin plugin;
    ASSERT_TRUE(plugin.ready());
    // The sine bank goes in before activation, so the note below is played with it from the first
    // buffer.
    ASSERT_TRUE(plugin.load(stateWithBank(scenario::sineBank())));
    ASSERT_TRUE(plugin.activate(48000.0));
    const uint32_t latency = plugin.latency();
    EXPECT_GT(latency, 0u);
    EXPECT_LT(latency, 200u);
    constexpr uint32_t kNoteFrame = 3000;
    std::vector<float> out = plugin.play({{kNoteFrame, {0x90, 69, 100}, 3}}, 48000);
    // Keeps the first 48000 floats, the left side, and drops the right.
    out.resize(48000);
    const size_t start = scenario::onset(out);
    // With a latency of 50, say, the onset must lie from 3042 to 3198.
    EXPECT_GE(start, kNoteFrame + latency - 8);
    EXPECT_LE(start, kNoteFrame + latency + 140 + 8);
    // Samples made at 44100 Hz but played unconverted at 48000 Hz would sound at about 239.5 Hz,
    // far outside this tolerance.
    EXPECT_NEAR(scenario::frequency(out, 10000, 30000, 48000.0), 220.0, 0.2);
}

}  // namespace
