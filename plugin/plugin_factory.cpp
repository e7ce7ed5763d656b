/*
 * Compiles the built-in song sources one after another into a single list of patches and names,
 * then hands out banks laid out from it. The first call to sounds() does the compiling; the
 * program count, the names and each new bank are all read from that one result. The order of the
 * append calls fixes the program numbers, so putting a source earlier renumbers everything after
 * it.
 */
#include "plugin/plugin_factory.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "sounds/starter_sounds.h"
#include "tools/midi/default_bank.h"

namespace {

// patches and names run in parallel: an index into either is the program number. An empty global
// means that no source has supplied one yet.
struct Sounds {
    std::vector<PatchDescription> patches;
    std::vector<std::string> names;
    std::vector<uint8_t> global;
    std::vector<std::string> texts;
};

// The words of a line up to a comment.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // A # starts a comment only where a word would begin; inside a word, as in "a#b", it is
        // kept.
        if (i >= line.size() || line[i] == '#') break;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Ignores case. The lengths are compared first because a view into the source has no terminating
// zero.
bool sameWord(std::string_view a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Appends the patches of `source` under `prefix`; false (and a message)
// when it does not compile.
bool append(Sounds& sounds, std::string_view source, const std::string& prefix, const char* what) {
    SongDescription song;
    std::vector<SourceError> errors;
    if (!compileSongSource(source, song, errors)) {
        std::fprintf(stderr, "nuvrak: the factory sound %s does not compile (line %d: %.200s)\n", what,
                     errors.empty() ? 0 : errors[0].line, errors.empty() ? "" : errors[0].message.c_str());
        return false;
    }
    const std::vector<PatchDescription> patches =
        decodePatchBank(song.patchData.data(), uint32_t(song.patchData.size()));
    const std::vector<std::string> names = patchNames(source, patches.size());
    // Stops at kMaxPatches, so a source may be taken in part: with 120 programs present, only its
    // first 8 patches are added.
    for (size_t p = 0; p < patches.size() && sounds.patches.size() < size_t(kMaxPatches); ++p) {
        sounds.patches.push_back(patches[p]);
        sounds.names.push_back(patches.size() == 1 ? prefix : prefix + " " + names[p]);
    }
    if (sounds.global.empty()) sounds.global = song.globalBlock;
    return true;
}

const Sounds& sounds() {
    static const Sounds built = [] {
        Sounds s;
        append(s, defaultBankSource(), "GM", "General MIDI bank");
        // The General MIDI bank names its patches "gmpiano" and so on.
        for (std::string& name : s.names)
            if (name.compare(0, 5, "GM gm") == 0) name.erase(3, 2);
        SongDescription song;
        std::vector<SourceError> ignored;
        // append keeps only patches and the global block, so the song is compiled here as well for
        // its texts. Errors can be ignored: the append below compiles the same source and reports
        // them.
        if (compileSongSource(kFactorySong.source, song, ignored)) s.texts = song.texts;
        append(s, kFactorySong.source, kFactorySong.name, kFactorySong.name);
        for (const StarterSound& starter : starterSounds())
            append(s, starter.source, "starter " + std::string(starter.name), "starter sound");
        return s;
    }();
    return built;
}

}  // namespace

std::vector<std::string> patchNames(std::string_view source, size_t count) {
    std::vector<std::string> names(count);
    for (size_t p = 0; p < count; ++p) names[p] = "patch " + std::to_string(p);
    size_t start = 0;
    while (start < source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        const std::vector<std::string_view> w = words(source.substr(start, end - start));
        start = end + 1;
        // In "patch 3 from ..." the third word is a keyword, not a name, so that patch keeps its
        // default.
        if (w.size() < 3 || !sameWord(w[0], "patch") || sameWord(w[2], "from")) continue;
        size_t number = 0;
        bool digits = !w[1].empty();
        for (char c : w[1]) {
            digits = digits && c >= '0' && c <= '9';
            number = number * 10 + size_t(c - '0');
            // Ends long digit strings before number can overflow: "12345" stops at 1234, already
            // past the last program.
            if (number > 1000) break;
        }
        if (digits && number < count) names[number] = std::string(w[2]);
    }
    return names;
}

// Lays out a new image on each call, so the caller can edit its bank without changing the shared
// sounds.
FactoryBank factoryBank() {
    const Sounds& s = sounds();
    SongDescription song;
    song.globalBlock = s.global;
    song.patchData = writePatchBank(s.patches);
    song.texts = s.texts;
    return {makeBank(song), s.names};
}

size_t factoryProgramCount() { return sounds().names.size(); }

// at() throws std::out_of_range when program is not below factoryProgramCount().
const std::string& factoryProgramName(size_t program) { return sounds().names.at(program); }
