// A small LV2 host over liblilv: instantiates the plugin's bundle, sends it
// MIDI through its event port in host buffers, and compares what it plays
// with `render` of the same events (44100 Hz), checks pitch and timing at
// 48000 Hz, and saves and restores its state through the state interface.

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/plugin/plugin_scenario.h"

namespace {

// lilv_world_load_bundle takes the URI of a bundle directory, which must end in a slash, so the
// one at the end here has to stay.
const std::string kBundle = std::string(NUVRAK_BINARY_DIR) + "/bin/nuvrak.lv2/";
constexpr const char* kPluginUri = "urn:nuvrak:belsamor";

// An id is the URI's index plus one, which keeps 0 free to mean "no URID". The constructor maps
// the MIDI event first and the sequence second, so they get 1 and 2. Ids count per instance: the
// same URI may have another number in another Lv2Plugin.
struct UridMap {
    std::vector<std::string> uris;
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
        auto& self = *static_cast<UridMap*>(handle);
        for (size_t i = 0; i < self.uris.size(); ++i)
            if (self.uris[i] == uri) return LV2_URID(i + 1);
        self.uris.emplace_back(uri);
        return LV2_URID(self.uris.size());
    }
    // Id 0 and ids never handed out give an empty text instead of reading outside the vector. The
    // pointer belongs to a string in the vector, so use or copy it before another URI is mapped.
    const char* unmap(LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : ""; }
    static const char* unmapFeature(LV2_URID_Unmap_Handle handle, LV2_URID id) {
        return static_cast<const UridMap*>(handle)->unmap(id);
    }
};

// One property as the plugin stored it, without the terminating zero. The type is kept as a URI
// because its number means something only to the UridMap of the instance that saved it, and states
// are carried over to fresh instances.
struct StateValue {
    std::string text;
    std::string type;  // atom type URI
};
using State = std::map<std::string, StateValue>;

// One plugin instance with everything a host must keep alive for it. The plugin is given the
// addresses of members (features, options, port buffers), so the object must stay in place while
// the instance lives. Check ready() first; a state is restored before activate(), and play() needs
// activate().
class Lv2Plugin {
public:
    Lv2Plugin(double rate) : world(lilv_world_new()) {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, kBundle.c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, kPluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        // Leaves instance null, as a failed instantiation does below; ready() then tells the test.
        if (plugin == nullptr) return;

        mapFeature = {&urids, UridMap::map};
        unmapFeature = {&urids, UridMap::unmapFeature};
        midiEvent = UridMap::map(&urids, LV2_MIDI__MidiEvent);
        sequenceType = UridMap::map(&urids, LV2_ATOM__Sequence);
        intType = UridMap::map(&urids, LV2_ATOM__Int);
        blockLength = int32_t(scenario::kBufferFrames);
        // The block length is given as both the largest and the nominal one, since play never runs
        // more than kBufferFrames at a time. The entry of zeros ends the array.
        options = {
            {LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &blockLength},
            {LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType, &blockLength},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        schedule = {this, scheduleWork};
        featureList = {{LV2_URID__map, &mapFeature},
                       {LV2_OPTIONS__options, options.data()},
                       {LV2_WORKER__schedule, &schedule},
                       {LV2_BUF_SIZE__boundedBlockLength, nullptr}};
        // Pointers are taken only once featureList is complete; adding to it later could move its
        // elements and leave these pointing at freed memory. The null pointer after them ends the
        // list, as LV2 expects.
        for (auto& f : featureList) features.push_back(&f);
        features.push_back(nullptr);

        instance = lilv_plugin_instantiate(plugin, rate, features.data());
        if (instance == nullptr) return;
        connectPorts();
    }

    ~Lv2Plugin() {
        // The instance goes before the world, which owns the plugin description it was made from.
        if (instance != nullptr) lilv_instance_free(instance);
        lilv_world_free(world);
    }

    bool ready() const { return instance != nullptr; }

    // Writes only the float the port is connected to, so the plugin can see the value no earlier
    // than its next run. An unknown symbol fails the test but leaves just this function: the
    // caller's body goes on.
    void setControl(const char* symbol, float value) {
        LilvNode* s = lilv_new_string(world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, s);
        lilv_node_free(s);
        ASSERT_NE(port, nullptr) << symbol;
        controls[lilv_port_get_index(plugin, port)] = value;
    }

    void activate() { lilv_instance_activate(instance); }
    float latency() const { return latencyValue; }

    // Runs `frames` frames in host buffers; returns the left or right side.
    std::vector<float> play(const std::vector<scenario::Event>& events, uint32_t frames, int side = 0) {
        // Events must be sorted by frame, since `next` moves through them once and carries over
        // from buffer to buffer. Frames count from 0 in each call, while the plugin goes on from
        // the state the previous call left.
        std::vector<float> out[2];
        size_t next = 0;
        for (uint32_t start = 0; start < frames; start += scenario::kBufferFrames) {
            // The last buffer is shorter when `frames` is no multiple of kBufferFrames; only its
            // first n samples are then appended below.
            const uint32_t n = std::min(scenario::kBufferFrames, frames - start);
            writeSequence(events, next, start, start + n);
            lilv_instance_run(instance, n);
            for (int s = 0; s < 2; ++s) out[s].insert(out[s].end(), audio[s].begin(), audio[s].begin() + n);
        }
        last[0] = out[0];
        last[1] = out[1];
        return out[side];
    }
    std::vector<float> last[2];  // both sides of the latest play

    State save() {
        State state;
        auto* iface = static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        // store() writes through this pointer while the plugin's save runs. It points to a local,
        // so it is good only until this function returns.
        saving = &state;
        iface->save(lilv_instance_get_handle(instance), store, this, LV2_STATE_IS_POD, features.data());
        return state;
    }

    void restore(const State& state) {
        // retrieve() hands the plugin pointers into this map, so the map must stay unchanged until
        // the plugin's restore has returned.
        restoring = &state;
        auto* iface = static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        iface->restore(lilv_instance_get_handle(instance), retrieve, this, 0, features.data());
    }

    // Saves the state the way the hosts do, through lilv into DIR/state.ttl.
    void saveToDirectory(const std::string& dir) {
        // lilv collects two things here: the control values, through portValue, and the plugin's
        // own properties, through its state interface.
        LilvState* state = lilv_state_new_from_instance(plugin, instance, &mapFeature, nullptr, nullptr, nullptr,
                                                        dir.c_str(), portValue, this, LV2_STATE_IS_POD,
                                                        features.data());
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(lilv_state_save(world, &mapFeature, &unmapFeature, state, nullptr, dir.c_str(), "state.ttl"), 0);
        lilv_state_free(state);
    }

    // Restores DIR/state.ttl through lilv, as the hosts open a session.
    bool restoreFromDirectory(const std::string& dir) {
        LilvState* state = lilv_state_new_from_file(world, &mapFeature, nullptr, (dir + "/state.ttl").c_str());
        if (state == nullptr) return false;
        // The null in place of a port setter means the saved control values are not put back:
        // `controls` keeps its defaults. What a test finds after this call came through the
        // plugin's state interface.
        lilv_state_restore(state, instance, nullptr, nullptr, 0, features.data());
        lilv_state_free(state);
        return true;
    }

private:
    // lilv's callback for a control's current value by symbol. It answers from `controls`, the
    // same floats the plugin is connected to; null stands for no such port.
    static const void* portValue(const char* symbol, void* data, uint32_t* size, uint32_t* type) {
        auto& self = *static_cast<Lv2Plugin*>(data);
        LilvNode* s = lilv_new_string(self.world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(self.plugin, s);
        lilv_node_free(s);
        if (port == nullptr) return nullptr;
        *size = sizeof(float);
        *type = UridMap::map(&self.urids, LV2_ATOM__Float);
        return &self.controls[lilv_port_get_index(self.plugin, port)];
    }

    // Gives each port a buffer by its class. Audio ports are taken in index order as left and
    // right, so there may be no more than two, and an output that is neither audio nor atom is
    // taken for the latency.
    void connectPorts() {
        const uint32_t count = lilv_plugin_get_num_ports(plugin);
        // Sized once, before any port is connected: the plugin keeps the addresses of these
        // elements, and a later resize could move them.
        controls.assign(count, 0.0f);
        std::vector<float> defaults(count, 0.0f);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
        int audioIndex = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const bool input = lilv_port_is_a(plugin, port, inputClass);
            if (lilv_port_is_a(plugin, port, audioClass)) {
                audio[audioIndex].assign(scenario::kBufferFrames, 0.0f);
                lilv_instance_connect_port(instance, i, audio[audioIndex++].data());
            } else if (lilv_port_is_a(plugin, port, atomClass)) {
                lilv_instance_connect_port(instance, i, input ? sequenceIn.data() : sequenceOut.data());
            } else if (input) {
                // lilv reports NaN for a port without a default; such a control starts at 0.
                controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port(instance, i, &controls[i]);
            } else {
                lilv_instance_connect_port(instance, i, &latencyValue);
            }
        }
        lilv_node_free(audioClass);
        lilv_node_free(atomClass);
        lilv_node_free(inputClass);
    }

    // The events of [start, end) as an atom sequence, frames from start.
    void writeSequence(const std::vector<scenario::Event>& events, size_t& next, uint32_t start, uint32_t end) {
        // The sequence is a header of 8 bytes, a body head of 8 and then the events, so the first
        // event is at byte 16. A three-byte message takes 16 + 8 = 24 bytes, which puts the second
        // at 40. The buffer's 16384 bytes hold 682 of these, and nothing here checks for more.
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(sequenceIn.data());
        sequence->atom.type = sequenceType;
        sequence->body.unit = 0;
        sequence->body.pad = 0;
        uint32_t size = sizeof(LV2_Atom_Sequence_Body);
        for (; next < events.size() && events[next].frame < end; ++next) {
            auto* event = reinterpret_cast<LV2_Atom_Event*>(sequenceIn.data() + sizeof(LV2_Atom) + size);
            // Cannot go below zero with sorted events: those before `start` were taken by the
            // earlier buffers.
            event->time.frames = events[next].frame - start;
            event->body.type = midiEvent;
            event->body.size = events[next].size;
            std::memcpy(event + 1, events[next].bytes, events[next].size);
            // Events start on multiples of 8 bytes, so the step is rounded up, 3 bytes to (3 + 7)
            // & ~7 = 8, while the event's own size above stays 3.
            size += uint32_t(sizeof(LV2_Atom_Event) + ((events[next].size + 7) & ~7u));
        }
        // An atom's size leaves out its own header; a buffer without events has size 8, the body
        // head alone.
        sequence->atom.size = size;
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(sequenceOut.data());
        out->atom.type = 0;
        // Before a run, an output port's atom tells the plugin how much room it has: 16384 - 8 =
        // 16376 bytes. It is set again for every buffer because the plugin may overwrite it with
        // what it wrote.
        out->atom.size = uint32_t(sequenceOut.size() - sizeof(LV2_Atom));
    }

    // The plugin's work runs at once, on the caller's thread.
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
        // The work is finished when the plugin's schedule call returns, so a test needs no waiting
        // and its output does not depend on thread timing.
        auto& self = *static_cast<Lv2Plugin*>(handle);
        auto* worker = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(self.instance, LV2_WORKER__interface));
        return worker->work(lilv_instance_get_handle(self.instance), respond, handle, size, data);
    }
    // Accepts an answer from the worker and drops it; the plugin's work_response is never called
    // by this host.
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle, uint32_t, const void*) {
        return LV2_WORKER_SUCCESS;
    }

    static LV2_State_Status store(LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                  uint32_t type, uint32_t) {
        auto& self = *static_cast<Lv2Plugin*>(handle);
        // The size may count a terminating zero; strnlen stops at it, and at `size` if there is
        // none. A key stored twice keeps the later value.
        const char* text = static_cast<const char*>(value);
        (*self.saving)[self.urids.unmap(key)] = {std::string(text, strnlen(text, size)), self.urids.unmap(type)};
        return LV2_STATE_SUCCESS;
    }
    // The counterpart of store: the size is one more than the text because the terminating zero is
    // counted again, so "abc" is given as 4 bytes. The type is mapped to this instance's number. A
    // missing key gives null, which tells the plugin the property was not saved.
    static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags) {
        auto& self = *static_cast<Lv2Plugin*>(handle);
        auto found = self.restoring->find(self.urids.unmap(key));
        if (found == self.restoring->end()) return nullptr;
        *size = found->second.text.size() + 1;
        *type = UridMap::map(&self.urids, found->second.type.c_str());
        *flags = LV2_STATE_IS_POD;
        return found->second.text.c_str();
    }

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    UridMap urids;
    LV2_URID_Map mapFeature{};
    LV2_URID_Unmap unmapFeature{};
    LV2_URID midiEvent = 0, sequenceType = 0, intType = 0;
    int32_t blockLength = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Worker_Schedule schedule{};
    std::vector<LV2_Feature> featureList;
    std::vector<const LV2_Feature*> features;
    std::vector<float> audio[2];
    std::vector<float> controls;
    float latencyValue = 0.0f;
    alignas(8) std::vector<uint8_t> sequenceIn = std::vector<uint8_t>(16384);
    std::vector<uint8_t> sequenceOut = std::vector<uint8_t>(16384);
    State* saving = nullptr;
    const State* restoring = nullptr;
};

// The key whose value is the bank's song source.
std::string bankKey(const State& state) {
    // Found by content, so the tests need not know the plugin's key. A bank used with this must
    // therefore contain "patch 0".
    for (const auto& [key, value] : state)
        if (value.text.find("patch 0") != std::string::npos) return key;
    return "";
}

std::string bankOf(const State& state) {
    const auto found = state.find(bankKey(state));
    return found == state.end() ? std::string() : found->second.text;
}

class Lv2HostTest : public ::testing::Test {
protected:
    // Runs before each test body, so the seed variable is set before the test makes its first
    // instance.
    void SetUp() override { scenario::setSeedVariable(); }
};

// The plugin's default sounds (the embedded song's) exported as a song
// source, compiled with the events by songc and rendered: the plugin's
// output must be the same floats.
TEST_F(Lv2HostTest, PlaysLikeRenderAt44100) {
    const auto events = scenario::sequence();
    constexpr uint32_t kFrames = 20000;
    Lv2Plugin plugin(44100.0);
    ASSERT_TRUE(plugin.ready());
    // Taken before any event or control change, so the reference is rendered from the sounds the
    // instance starts with.
    const std::string bank = bankOf(plugin.save());
    plugin.activate();
    EXPECT_EQ(plugin.latency(), 0.0f);
    const std::vector<float> left = plugin.play(events, kFrames, 0);
    // From the same run as the left side: a second play would continue from where the first ended
    // and give other samples.
    const std::vector<float> right = plugin.last[1];
    ASSERT_NE(bank.find("patch 0"), std::string::npos) << bank;
    const std::vector<float> reference =
        scenario::renderReference(bank, events, scenario::workDirectory("lv2"));
    ASSERT_GE(reference.size(), 2 * size_t(kFrames));
    size_t differences = 0, sounding = 0;
    for (size_t i = 0; i < kFrames; ++i) {
        // The reference interleaves its sides, left at 2i and right at 2i + 1. A frame counts once
        // even if both differ, and the total gives one failure instead of thousands.
        differences += left[i] != reference[2 * i] || right[i] != reference[2 * i + 1];
        sounding += left[i] != 0.0f;
    }
    EXPECT_EQ(differences, 0u);
    // Two silent outputs would also be equal; more than 10000 of the 20000 left samples must be
    // nonzero.
    EXPECT_GT(sounding, kFrames / 2);
}

// At 48000 Hz the engine still runs at 44100 Hz: key 69 of a sine patch
// sounds at 220 Hz, and the note starts where it is sent, plus the reported
// latency, within one engine block.
TEST_F(Lv2HostTest, KeepsPitchAndTimingAt48000) {
    Lv2Plugin plugin(48000.0);
    ASSERT_TRUE(plugin.ready());
    State state = plugin.save();
    // Only the bank's text is exchanged; its key, its type and the other properties go back as the
    // plugin saved them.
    state[bankKey(state)].text = scenario::sineBank();
    plugin.restore(state);
    plugin.activate();
    constexpr uint32_t kNoteFrame = 4000;
    const std::vector<float> out = plugin.play({{kNoteFrame, {0x90, 69, 100}, 3}}, 48000, 0);
    // The latency port is written while the plugin runs.
    const float latency = plugin.latency();
    EXPECT_GT(latency, 0.0f);
    EXPECT_LT(latency, 200.0f);
    const size_t start = scenario::onset(out);
    EXPECT_GE(start, kNoteFrame + size_t(latency) - 8);
    // A block of 128 engine frames lasts 128 * 48000 / 44100 = 139.3 host frames, hence 140, with
    // 8 frames of slack on either side. With a latency of 60 the onset must fall from 4052 to
    // 4208.
    EXPECT_LE(start, kNoteFrame + size_t(latency) + 140 + 8);
    // Engine samples passed on without resampling would sound at 220 * 48000 / 44100, about 239.5
    // Hz, far outside the tolerance.
    EXPECT_NEAR(scenario::frequency(out, 10000, 30000, 48000.0), 220.0, 0.2);
}

// A bank edited through the host's parameters, saved and restored into a
// fresh instance, plays the same floats; the edit is in the saved text.
TEST_F(Lv2HostTest, RestoredStatePlaysTheSame) {
    const auto events = scenario::sequence();
    constexpr uint32_t kFrames = 12000;
    State saved;
    std::vector<float> edited, restored, unedited;
    {
        // Each instance lives in its own block and is gone before the next is made, so only
        // `saved` carries the edit over.
        Lv2Plugin plugin(44100.0);
        plugin.activate();
        plugin.setControl("filter1_cutoff", 30.0f);
        plugin.setControl("reverbVolume", 120.0f);
        edited = plugin.play(events, kFrames, 0);
        // Must follow play: setControl changes just the port's float, and the plugin has to run to
        // take it into the bank.
        saved = plugin.save();
    }
    EXPECT_NE(bankOf(saved).find("reverbVolume 120"), std::string::npos);
    EXPECT_NE(bankOf(saved).find("filter1.cutoff 30"), std::string::npos);
    {
        Lv2Plugin plugin(44100.0);
        plugin.restore(saved);
        plugin.activate();
        // A new Lv2Plugin starts with its controls at the port defaults, so they are set to the
        // edited values here, as a host does that restores its parameters along with the state.
        plugin.setControl("filter1_cutoff", 30.0f);
        plugin.setControl("reverbVolume", 120.0f);
        restored = plugin.play(events, kFrames, 0);
    }
    {
        Lv2Plugin plugin(44100.0);
        plugin.activate();
        unedited = plugin.play(events, kFrames, 0);
    }
    EXPECT_EQ(restored, edited);
    // Shows that the edit can be heard; otherwise the equality above would hold even if the state
    // were lost.
    EXPECT_NE(unedited, edited);
}

// A session's state saved and opened three times, as Ardour and jalv do it
// through lilv: the state file is the host's alone (the plugin neither reads
// it as a bank nor writes over it), and the bank with its edits survives.
TEST_F(Lv2HostTest, StateFileSurvivesOpenings) {
    const std::string dir = scenario::workDirectory("lv2_state_openings");
    std::string bank;
    {
        Lv2Plugin plugin(48000.0);
        ASSERT_TRUE(plugin.ready());
        State state = plugin.save();
        // The quotes and line breaks in this text must be escaped in Turtle, so they also test the
        // way through the file and back.
        bank = scenario::sineBank() + "text 0 \"hello\"\n" +
               "patch 1\n  osc1.mode pulse\n  mod velocity 40 filter1.cutoff\nend\n";
        state[bankKey(state)].text = bank;
        plugin.restore(state);
        plugin.setControl("reverbVolume", 99.0f);
        plugin.activate();
        // A run without events, just so that the plugin reads the new reverbVolume before the
        // state is saved.
        plugin.play({}, 256);
        plugin.saveToDirectory(dir);
    }
    const std::string saved = scenario::readText(dir + "/state.ttl");
    ASSERT_NE(saved.find("osc1.mode pulse"), std::string::npos);
    std::string first;
    for (int opening = 1; opening <= 3; ++opening) {
        Lv2Plugin plugin(48000.0);
        ASSERT_TRUE(plugin.restoreFromDirectory(dir)) << "opening " << opening;
        EXPECT_EQ(scenario::readText(dir + "/state.ttl"), saved) << "opening " << opening;
        const std::string restored = bankOf(plugin.save());
        // The plugin may write the bank in another form than `bank` had, so the first opening sets
        // the text that the later ones must repeat exactly.
        if (opening == 1) first = restored;
        EXPECT_EQ(restored, first) << "opening " << opening;
        EXPECT_NE(restored.find("osc1.mode pulse"), std::string::npos);
        EXPECT_NE(restored.find("mod velocity 40 filter1.cutoff"), std::string::npos);
        EXPECT_NE(restored.find("text 0 \"hello\""), std::string::npos);
        EXPECT_NE(restored.find("reverbVolume 99"), std::string::npos);
    }
    // Nothing else appeared beside the host's files.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // lilv writes manifest.ttl next to the state file when it saves into a directory.
        EXPECT_TRUE(name == "state.ttl" || name == "manifest.ttl") << name;
    }
}

// A bank file that cannot be a bank is refused at once and the bank stays:
// an endless device, a FIFO whose writer never writes, a folder, a file
// beyond the 64 MiB limit.
TEST_F(Lv2HostTest, RefusesFilesThatAreNoBank) {
    const std::string dir = scenario::workDirectory("lv2_bank_files");
    const std::string fifo = dir + "/fifo", big = dir + "/big.song";
    // mkfifo fails if the path exists, and the FIFO of an earlier run is still there, as the test
    // removes only the big file at its end.
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a FIFO for both directions does not wait for a partner. While this
    // descriptor is open, a reader gets no end of file and would block in read.
    const int writer = open(fifo.c_str(), O_RDWR);  // a writer that never writes
    ASSERT_GE(writer, 0);
    { std::ofstream(big) << ""; }
    // One byte over the limit, 67108865, set by resizing so that no data has to be written.
    std::filesystem::resize_file(big, (size_t(64) << 20) + 1);
    for (const std::string& path : {std::string("/dev/zero"), fifo, dir, big}) {
        Lv2Plugin plugin(44100.0);
        ASSERT_TRUE(plugin.ready());
        const State before = plugin.save();
        State request;
        // The request holds the path alone, without a bank text, so the plugin has nothing else to
        // load a bank from.
        request[std::string(kPluginUri) + "#bankFile"] = {path, LV2_ATOM__Path};
        // On a thread of its own, so that a restore that hangs becomes a failure after 10 seconds.
        // It uses `plugin` and `request` by reference, so it must have ended before they go out of
        // scope; done.wait() sees to that.
        auto done = std::async(std::launch::async, [&] { plugin.restore(request); });
        const bool finished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!finished) close(writer);  // lets a reader stuck in the FIFO go
        done.wait();
        EXPECT_TRUE(finished) << path;
        EXPECT_EQ(bankOf(plugin.save()), bankOf(before)) << path;
    }
    close(writer);
    std::filesystem::remove(big);
}

}  // namespace
