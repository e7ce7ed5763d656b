// The instrument in the plugin framework's terms: one class from which the
// framework builds the CLAP, VST3 and LV2 plugins and the JACK application.
// Everything of substance is in PluginInstrument; this file maps the
// framework's calls onto it.

#include <cstdlib>

#include "DistrhoPlugin.hpp"
#include "DistrhoPluginUtils.hpp"
#include "dsp/seed_setting.h"
#include "plugin/plugin_factory.h"
#include "plugin/plugin_files.h"
#include "plugin/plugin_instrument.h"
#include "plugin/ui/editor_link.h"
#if DISTRHO_PLUGIN_HAS_UI
#include "plugin/ui/editor_model.h"
#endif
#include "tools/songtools/replace_file.h"

START_NAMESPACE_DISTRHO

namespace {

enum StateKey : uint32_t {
    kBankState,
    kBankFileState,
    kExportFileState,
    kModulationsState,
    kProgramState,
    kStateCount
};
constexpr const char* kStateKeys[kStateCount] = {"bank", "bankFile", "exportFile", "modulations", "program"};

// Wrapping the two steps in one function lets the plugin's initialiser list run
// seedFromEnvironment ahead of the PluginInstrument constructor.
PluginInstrument* makeInstrument() {
    seedFromEnvironment();
    return new PluginInstrument();
}

void reportErrors(const char* what, const std::vector<SourceError>& errors) {
    for (const std::string& line : errorReport(what, errors)) d_stderr("nuvrak: %s", line.c_str());
}

}  // namespace

class NuvrakPlugin : public Plugin {
public:
    NuvrakPlugin()
        : Plugin(kPluginParameterCount, uint32_t(factoryProgramCount()), kStateCount),
          instrument(makeInstrument()) {
        // The framework's VST3 side turns controller parameters into MIDI.
        if (std::string(getPluginFormatName()) == "VST3") instrument->dropRepeatedHostControllers();
        publishModulations();
    }

protected:
    const char* getLabel() const override { return "nuvrak"; }
    const char* getDescription() const override {
        return "The player's synthesiser: 16 MIDI channels, speech on channel 16.";
    }
    const char* getMaker() const override { return "nuvrak"; }
    const char* getLicense() const override { return "ISC"; }
    uint32_t getVersion() const override { return d_version(1, 0, 0); }
    int64_t getUniqueId() const override { return d_cconst('N', 'v', 'r', 'k'); }

    // The shared group id marks the two outputs as one stereo pair; the base implementation then
    // fills in the port's remaining details.
    void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
        port.groupId = kPortGroupStereo;
        Plugin::initAudioPort(input, index, port);
    }

    void initParameter(uint32_t index, Parameter& parameter) override {
        const PluginParameter p = pluginParameter(index);
        parameter.hints = kParameterIsAutomatable | kParameterIsInteger;
        parameter.name = p.name;
        parameter.symbol = parameterSymbol(index).c_str();
        parameter.ranges.min = float(p.minimum);
        parameter.ranges.max = float(p.maximum);
        parameter.ranges.def = instrument->parameter(index);
        // A mode offers its named values only; a byte that maps to a
        // quantity shows it for every value (hosts show the label of the
        // value the parameter has).
        if (!p.values.empty() || p.measured) {
            const size_t count = p.values.empty() ? size_t(p.maximum - p.minimum + 1) : p.values.size();
            ParameterEnumerationValue* values = new ParameterEnumerationValue[count];
            for (size_t i = 0; i < count; ++i) {
                const int byte = p.values.empty() ? p.minimum + int(i) : p.values[i].value;
                values[i].value = float(byte);
                values[i].label = parameterValueText(index, byte).c_str();
            }
            parameter.enumValues.count = uint8_t(count);
            parameter.enumValues.restrictedMode = !p.values.empty();
            parameter.enumValues.values = values;
        }
    }

    void initState(uint32_t index, State& state) override {
        state.key = kStateKeys[index];
        state.defaultValue = "";
        switch (index) {
            case kBankState:
                state.hints = kStateIsOnlyForDSP;
                state.label = "Sound bank";
                state.defaultValue = instrument->bankSource().c_str();
                break;
            case kBankFileState:
                state.hints = kStateIsFilenamePath | kStateIsOnlyForDSP;
                state.label = "Load bank from song source";
                break;
            case kExportFileState:
                state.hints = kStateIsFilenamePath | kStateIsOnlyForDSP;
                state.label = "Export bank as song source";
                break;
            case kModulationsState:
                // The editor's edits of a patch's modulation entries (an
                // action like the file keys: it reads back as "").
                state.hints = kStateIsOnlyForDSP;
                state.label = "Modulation entries of one patch";
                break;
            default:
                // The editor's program choice for the selected channel, as
                // the host's program choice (loadProgram); reads back as "".
                state.hints = kStateIsOnlyForDSP;
                state.label = "Program of the selected channel";
                break;
        }
    }

    // The factory bank's patches by name; choosing one makes the selected
    // channel play it, as a program change to it does.
    void initProgramName(uint32_t index, String& name) override {
        name = String(factoryProgramName(index).c_str());
    }
    void loadProgram(uint32_t index) override { instrument->selectProgram(index); }

    float getParameterValue(uint32_t index) const override { return instrument->parameter(index); }
    void setParameterValue(uint32_t index, float value) override { instrument->setParameter(index, value); }

    // The two file keys are actions: the state keeps no file name (they read
    // back as ""), and what a restore hands over for that empty name (the
    // state file, its folder or nothing) is no file, so that restoring a
    // session never reads or writes a file.
    void setState(const char* key, const char* value) override {
        setBankState(key, value);
        // Every key but the program and the export may have changed the bank.
        const std::string k = key;
        if (k != kStateKeys[kProgramState] && k != kStateKeys[kExportFileState]) publishModulations();
    }

    void setBankState(const char* key, const char* value) {
        const std::string k = key;
        std::vector<SourceError> errors;
        if (k == kStateKeys[kBankState]) {
            if (!instrument->loadBankSource(value, errors)) reportErrors("bank", errors);
        } else if (k == kStateKeys[kBankFileState] && namesBankFile(value)) {
            const BankFileText file = readBankFile(value);
            if (!file.ok)
                d_stderr("nuvrak: %s", file.error.c_str());
            else if (!instrument->loadBankSource(file.text, errors))
                reportErrors(value, errors);
        } else if (k == kStateKeys[kExportFileState] && namesBankFile(value)) {
            if (!writeFileReplacing(value, instrument->bankSource())) d_stderr("nuvrak: cannot write %s", value);
        } else if (k == kStateKeys[kModulationsState]) {
            changeModulations(value);
        } else if (k == kStateKeys[kProgramState]) {
            char* end = nullptr;
            const unsigned long program = std::strtoul(value, &end, 10);
            if (end != value && *end == '\0' && program < kMaxPatches) instrument->selectProgram(uint32_t(program));
        }
    }

    // The bank text is requested from the instrument on each call, so a save picks up later
    // parameter edits. The two file keys yield an empty string, which setState ignores on restore.
    String getState(const char* key) const override {
        if (std::string(key) == kStateKeys[kBankState]) return String(instrument->bankSource().c_str());
        return String("");
    }

    void activate() override {
        instrument->activate(getSampleRate());
        feedback.rate.store(getSampleRate(), std::memory_order_relaxed);
        setLatency(instrument->latency());
    }

    void deactivate() override { instrument->deactivate(); }

    void run(const float**, float** outputs, uint32_t frames, const MidiEvent* events,
             uint32_t eventCount) override {
        // The framework keeps the frame unsigned; hosts that run ahead of
        // their timeline's start give it as negative.
        const TimePosition& time = getTimePosition();
        instrument->setTransport(time.playing, int64_t(time.frame));
        instrument->beginBuffer(outputs[0], outputs[1], frames);
        for (uint32_t i = 0; i < eventCount; ++i) {
            const MidiEvent& e = events[i];
            const uint8_t* bytes = e.size > MidiEvent::kDataSize ? e.dataExt : e.data;
            if (bytes != nullptr) instrument->midiAt(e.frame, bytes, e.size);
        }
        instrument->endBuffer();
        feedback.output.write(outputs[0], outputs[1], frames);
        int32_t voices[17];
        instrument->voiceUsage(voices);
        feedback.setVoices(voices);
    }

private:
    // The bank again with one patch's entries replaced (see editor_model.h).
    void changeModulations(const char* message) {
#if DISTRHO_PLUGIN_HAS_UI
        const std::optional<ModulationChange> change = readModulationMessage(message);
        if (!change) return;  // "" from a restore, or nothing the editor sends
        const std::optional<std::string> bank =
            withModulations(instrument->bankSource(), change->program, change->entries);
        std::vector<SourceError> errors;
        if (bank && !instrument->loadBankSource(*bank, errors)) reportErrors("modulations", errors);
#else
        (void)message;
#endif
    }

    // Every patch's modulation entries for the editor, from the bank just
    // loaded (by the thread that loads banks, so that the bank's source is
    // read by no other thread).
    void publishModulations() {
#if DISTRHO_PLUGIN_HAS_UI
        const std::string bank = instrument->bankSource();
        ModulationTable& table = feedback.modulations;
        for (uint32_t p = 0; p < uint32_t(ModulationTable::kPrograms); ++p) {
            const std::vector<ModulationEntry> entries = patchModulations(bank, p);
            const size_t n = std::min<size_t>(entries.size(), ModulationTable::kEntries);
            for (size_t i = 0; i < n; ++i)
                table.entries[p][i].store(ModulationTable::pack(entries[i].source, entries[i].amount, entries[i].destination),
                                          std::memory_order_relaxed);
            table.count[p].store(uint8_t(n), std::memory_order_release);
        }
#endif
    }

    std::unique_ptr<PluginInstrument> instrument;
    // The editor's view of the sound (plugin/ui).
    EditorFeedback feedback;
    EditorLink link{instrument.get(), &feedback};

    friend EditorLink* ::editorLink(void*);

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NuvrakPlugin)
};

// The framework calls this for each instance it needs and owns the returned object, so instances
// must not depend on being the sole one.
Plugin* createPlugin() {
    return new NuvrakPlugin();
}

END_NAMESPACE_DISTRHO

EditorLink* editorLink(void* pluginInstance) {
    if (pluginInstance == nullptr) return nullptr;
    return &static_cast<DISTRHO_NAMESPACE::NuvrakPlugin*>(static_cast<DISTRHO_NAMESPACE::Plugin*>(pluginInstance))->link;
}
