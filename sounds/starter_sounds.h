#pragma once
// The starter sounds: a library of patches, one per file in this folder,
// each a song source that holds one patch named after its file. The build
// compiles their texts into the song compiler, so that a song source can
// start a patch from one by name (`patch 3 mybass from fatbass`) without
// reading any file when the song is compiled.

#include <span>
#include <string_view>

struct StarterSound {
    std::string_view name;    // the file's name without ".song": lower-case letters and digits
    std::string_view source;  // the file's text
};

// Every starter sound, in the order of their names.
std::span<const StarterSound> starterSounds();
