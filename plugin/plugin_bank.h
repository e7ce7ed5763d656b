#pragma once
// The plugin's sounds: the patches, the global block and the speech texts of
// a song, without its events. A bank is written and read as a song source
// (patch, global and text statements), so that the song compiler reads an
// exported bank and a whole song source loads as a bank.
//
// In memory a bank is a song image with no events, read by the player's own
// loader: the engine gets exactly the patch bytes, global block and text
// slots the player would give it for a song with these sounds.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/patch_layout.h"
#include "player/song_image.h"
#include "tools/songtools/song_source.h"
#include "tools/songtools/song_writer.h"

constexpr int kMaxPatches = 128;           // program numbers 0..127

struct PluginBank {
    std::vector<uint8_t> image;  // song image without events
    ParsedSong parsed;           // points into image
    uint32_t patchCount;
    std::vector<PatchDescription> patches;  // as compiled, before any edit
    std::array<uint8_t, kGlobalParamCount> global;
    std::vector<std::string> texts;

    // Patch p's parameter bytes inside image, which the engine reads at
    // every block start; edits made here are heard from the next block.
    uint8_t* patchBytes(uint32_t p);
    uint8_t* globalBytes();
};

// The bank of a song's patches, global block and texts (its events are
// left out). Null when the bank is empty or cannot be laid out.
std::unique_ptr<PluginBank> makeBank(const SongDescription& song);

// Compiles a song source and keeps its bank; null with `errors` filled when
// the source has errors or defines no patch.
std::unique_ptr<PluginBank> readBankSource(std::string_view source,
                                           std::vector<SourceError>& errors);

// The song source of a bank: the global block, the texts and every patch,
// each parameter that differs from its neutral value by name (and by value
// name where it has one), then its modulations.
std::string writeBankSource(const std::vector<PatchDescription>& patches,
                            const std::array<uint8_t, kGlobalParamCount>& global,
                            const std::vector<std::string>& texts);

// The patches of a compiled patch bank (offset table, then the records).
std::vector<PatchDescription> decodePatchBank(const uint8_t* bank, uint32_t size);
