#pragma once
// The instrument's factory sounds: one bank of the General MIDI bank's
// patches (program 0 a piano, so that a fresh instance's first note sounds
// like an instrument), then the embedded song's and then the starter sounds
// (sounds/, whatever files the build found there); each patch with the name
// its source gives it. The bank's global block is the General MIDI bank's,
// its texts the song's.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/plugin_bank.h"

struct FactorySource {
    const char* name;         // the file's name without ".song"
    std::string_view source;  // a song source
};
// The embedded song's source, written at build time (factory_sounds.cmake).
extern const FactorySource kFactorySong;

struct FactoryBank {
    std::unique_ptr<PluginBank> bank;
    std::vector<std::string> names;  // per program, e.g. "GM piano"
};

// Built once; a copy of its bank each call. Sources that do not compile or
// do not fit into the 128 programs are left out with a message.
FactoryBank factoryBank();
size_t factoryProgramCount();
const std::string& factoryProgramName(size_t program);

// The names a source gives its patches ("patch N NAME"), by number, for the
// first `count` patches; a patch without one is called "patch N".
std::vector<std::string> patchNames(std::string_view source, size_t count);
