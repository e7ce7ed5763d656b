/*
 * Converts a sound bank between three forms: source text, decoded patch descriptions and an
 * event-free song image. Loading goes from readBankSource through the song compiler to makeBank,
 * which decodes the patches, writes them into a fresh image and parses that image, leaving parsed
 * with pointers into it. patchBytes and globalBytes then give writable access to the same bytes,
 * so the image buffer must not be reallocated while a bank is in use. writeBankSource goes the
 * other way, from descriptions, global values and texts back to source.
 */
#include "plugin/plugin_bank.h"

#include <stdexcept>

#include "tools/songtools/song_source_names.h"

namespace {

// Assembling the word byte by byte works at any alignment and on any host byte order: 10 01 00 00
// in hexadecimal reads as 272.
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A parameter value as the source writes it: its value name if it has one.
std::string valueText(const ParameterName& parameter, uint8_t value) {
    // The first matching name wins; a value without a name is written as a decimal number.
    for (const ValueName& v : parameter.values)
        if (v.value == value) return v.name;
    return std::to_string(value);
}

const char* sourceName(uint8_t source) {
    // Sources above the key read the key as well.
    const uint8_t named = source < 12 ? source : 12;
    for (const ValueName& v : kModulationSourceNames)
        if (v.value == named) return v.name;
    return "key";
}

}  // namespace

// The loader's pointer is const, so its offset within image is applied to image.data() to get a
// writable one. Word p of the offset table then leads to the record. p is not checked and must be
// below patchCount.
uint8_t* PluginBank::patchBytes(uint32_t p) {
    const uint8_t* bank = parsed.patchData;
    return image.data() + (bank - image.data()) + readU32(bank + 4 * p);
}

uint8_t* PluginBank::globalBytes() {
    return image.data() + (parsed.globalBlock - image.data());
}

std::vector<PatchDescription> decodePatchBank(const uint8_t* bank, uint32_t size) {
    std::vector<PatchDescription> patches;
    if (size < 4) return patches;
    // The first record follows the offset table directly, so its offset gives the table's size: a
    // first word of 12 means three patches.
    const uint32_t count = readU32(bank) / 4;
    if (count == 0 || count > uint32_t(kMaxPatches) || 4ull * count > size) return {};
    for (uint32_t p = 0; p < count; ++p) {
        // Held in 64 bits, the offset cannot wrap in the sums below, even when the stored word is
        // close to the 32-bit limit.
        const uint64_t offset = readU32(bank + 4 * p);
        if (offset + kPatchModEntries > size) return {};
        const uint8_t* record = bank + offset;
        const uint32_t mods = record[85];
        // The count in byte 85 can be read only after the fixed part is known to fit; this second
        // check covers the three-byte entries, so two modulations need six more bytes. One bad
        // record rejects the whole bank.
        if (offset + kPatchModEntries + 3ull * mods > size) return {};
        PatchDescription patch;
        for (int i = 0; i < kPatchParamCount; ++i) patch.params[size_t(i)] = record[i];
        for (uint32_t m = 0; m < mods; ++m) {
            const uint8_t* entry = record + kPatchModEntries + 3 * m;
            patch.mods.push_back({entry[0], entry[1], entry[2]});
        }
        patches.push_back(std::move(patch));
    }
    return patches;
}

std::unique_ptr<PluginBank> makeBank(const SongDescription& song) {
    auto bank = std::make_unique<PluginBank>();
    bank->patches = decodePatchBank(song.patchData.data(), uint32_t(song.patchData.size()));
    // An empty patch list also stands for a malformed bank. A longer global block is accepted, but
    // only its first kGlobalParamCount bytes are kept.
    if (bank->patches.empty() || song.globalBlock.size() < size_t(kGlobalParamCount)) return nullptr;
    bank->patchCount = uint32_t(bank->patches.size());
    for (int i = 0; i < kGlobalParamCount; ++i) bank->global[size_t(i)] = song.globalBlock[size_t(i)];
    bank->texts = song.texts;

    // Events are left out simply by not copying them into this description.
    SongDescription sounds;
    sounds.ticksPerQuarter = song.ticksPerQuarter;
    sounds.globalBlock.assign(bank->global.begin(), bank->global.end());
    sounds.patchData = writePatchBank(bank->patches);
    sounds.texts = song.texts;
    try {
        bank->image = writeSongImage(sounds);
    } catch (const std::invalid_argument&) {
        return nullptr;
    }
    bank->parsed = ParsedSong{};
    // Parsing comes last because parsed points into bank->image, which must already have its final
    // buffer. Returning the unique_ptr moves neither; copying a PluginBank would leave the copy's
    // parsed pointing into the original's image.
    if (parseSong({bank->image.data(), bank->image.size()}, bank->parsed) != 1) return nullptr;
    return bank;
}

std::unique_ptr<PluginBank> readBankSource(std::string_view source,
                                           std::vector<SourceError>& errors) {
    SongDescription song;
    if (!compileSongSource(source, song, errors)) return nullptr;
    auto bank = makeBank(song);
    if (!bank) errors.push_back({0, "the bank cannot be laid out as a song"});
    return bank;
}

std::string writeBankSource(const std::vector<PatchDescription>& patches,
                            const std::array<uint8_t, kGlobalParamCount>& global,
                            const std::vector<std::string>& texts) {
    std::string out = "# Sound bank: the master bus, the speech texts and the patches.\n\nglobal\n";
    // Global values are written even when neutral, unlike the patch parameters below.
    for (int i = 0; i < kGlobalParamCount; ++i) {
        const ParameterName& name = kGlobalParameterNames[size_t(i)];
        out += "  " + std::string(name.name) + " " + valueText(name, global[size_t(i)]) + "\n";
    }
    out += "end\n";
    if (!texts.empty()) out += "\n";
    for (size_t t = 0; t < texts.size(); ++t)
        out += "text " + std::to_string(t) + " \"" + texts[t] + "\"\n";
    for (size_t p = 0; p < patches.size(); ++p) {
        const PatchDescription& patch = patches[p];
        out += "\npatch " + std::to_string(p) + "\n";
        for (int i = 0; i < kPatchParamCount; ++i) {
            const ParameterName& name = kPatchParameterNames[size_t(i)];
            const uint8_t value = patch.params[size_t(i)];
            if (value == name.neutral) continue;
            out += "  " + std::string(name.name) + " " + valueText(name, value) + "\n";
        }
        for (const auto& mod : patch.mods) {
            // Entries the source cannot state change nothing the engine is
            // settled on: a destination beyond the channel parameters is
            // never applied, and the channel pass reads controllers only.
            if (mod[2] >= kPatchPolyphony) continue;
            // Channel parameters accept sources 1 to 7 here: source 8 is dropped for them but
            // written for a destination below kFirstChannelParam. The test above also bounds the
            // name lookup that follows.
            if (mod[2] >= kFirstChannelParam && (mod[0] == 0 || mod[0] >= 8)) continue;
            // An entry is stored as source, amount, destination, and the statement keeps that
            // order.
            out += "  mod " + std::string(sourceName(mod[0])) + " " + std::to_string(mod[1]) + " " +
                   kPatchParameterNames[mod[2]].name + "\n";
        }
        out += "end\n";
    }
    return out;
}
