// nuvrak-bank-preset: writes a bank of one's own (a song source) as a VST3
// preset file, the way to load it into the VST3 plugin: hosts list the
// files in ~/.vst3/presets/nuvrak/nuvrak belsamor/ (on Windows in
// Documents\VST3 Presets\nuvrak\nuvrak belsamor\) as presets, and loading
// one gives the plugin the bank as its saved state.
//
//   nuvrak-bank-preset BANK.song OUT.vstpreset

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/plugin_bank.h"
#include "plugin/plugin_files.h"
#include "tools/songtools/replace_file.h"

namespace {

// The plugin's class id as VST3 hosts write it, 32 hexadecimal digits (the
// framework derives it from the plugin's brand and unique ids).
constexpr char kClassId[] = "2046504473616C636B72764E00000000";

void appendLittle(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

// The plugin's own state format: keys and values ending in NUL between the
// state markers, then the end mark 0xFE.
std::string componentState(const std::string& bank) {
    std::string state = "__dpf_state_begin__";
    state += '\0';
    state += "bank";
    state += '\0';
    state += bank;
    state += '\0';
    state += "__dpf_state_end__";
    state += '\0';
    state += '\xfe';
    return state;
}

// A preset file: header (magic, version, class id, offset of the chunk
// list), the component's state, and the list of its one chunk.
std::string presetFile(const std::string& state) {
    constexpr uint64_t kHeaderBytes = 48;
    std::string out = "VST3";
    appendLittle(out, 1, 4);
    out += kClassId;
    appendLittle(out, kHeaderBytes + state.size(), 8);
    out += state;
    out += "List";
    appendLittle(out, 1, 4);
    out += "Comp";
    appendLittle(out, kHeaderBytes, 8);
    appendLittle(out, state.size(), 8);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "usage: nuvrak-bank-preset BANK.song OUT.vstpreset\n");
        return argc == 2 ? 0 : 2;
    }
    const BankFileText file = readBankFile(argv[1]);
    if (!file.ok) {
        std::fprintf(stderr, "nuvrak-bank-preset: %s\n", file.error.c_str());
        return 1;
    }
    std::vector<SourceError> errors;
    if (!readBankSource(file.text, errors)) {
        for (const std::string& line : errorReport(argv[1], errors)) std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    if (file.text.find('\0') != std::string::npos) {
        std::fprintf(stderr, "nuvrak-bank-preset: %s holds a NUL byte\n", argv[1]);
        return 1;
    }
    if (!writeFileReplacing(argv[2], presetFile(componentState(file.text)))) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
