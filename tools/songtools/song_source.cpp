#include "tools/songtools/song_source.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/synth_engine.h"
#include "player/song_title.h"
#include "sounds/starter_sounds.h"
#include "tools/songtools/song_source_names.h"
#include "tools/songtools/song_source_reader.h"

// The compiler reads the source in one pass, line by line. Each line is split
// into words; a block statement (global, patch, pattern, channel) opens a
// block that "end" closes, and the lines in between are read by that block's
// rules. Patterns are expanded where they are played, so a pattern must be
// defined before its first use; so must a patch that a program names. An
// error stops only its own line: the compiler goes on and reports every
// error with its line number. A line that opens a block inside another
// block ends the open one, which is reported once, at its opening line, as
// having no "end"; after an unknown top-level statement the lines up to the
// next top-level statement or "end" are passed over, so that a misspelt
// block name gives one error and not one per line of the block.

namespace {

// ---------------------------------------------------------------- events

enum class Kind : uint8_t { noteOn, noteOff, program, controller, bend };

// One event before it is sorted into a column. Its tick counts from the start of the song in a
// channel and from the start of the pattern in a pattern. It is 64 bits wide so that a sum can
// pass kLastTick and be refused before finish narrows it to 32 bits.
struct Event {
    Kind kind;
    uint64_t tick;
    uint8_t a;  // key, program, controller number, first bend byte
    uint8_t b;  // velocity, controller value, second bend byte
};

// A pattern with its inner plays already replaced by their events, so playing it needs no further
// lookup. length is the distance between repeats and need not reach the last event, so repeats may
// overlap.
struct Pattern {
    std::vector<Event> events;
    uint64_t length;
};

// The highest tick that fits the song's 32-bit ticks. Every way of making an event checks against
// it, so the cast in finish loses nothing.
constexpr uint64_t kLastTick = 0xFFFFFFFFu;

// The most events a source may hold in its channels and patterns together,
// counted after expansion (a note is two events, a pattern counts once per
// play). Some sixty times the embedded song; without a bound, patterns
// played inside patterns multiply without limit and exhaust memory.
constexpr uint64_t kMostSourceEvents = uint64_t(1) << 21;

// `skipped`: a block whose opening line failed; its lines are passed over
// up to its end, so that one mistake gives one error. `unknown`: the lines
// after an unknown top-level statement, passed over up to an "end" (which
// is taken as theirs) or the next top-level statement.
enum class Block { none, global, patch, pattern, channel, skipped, unknown };

const std::span<const char* const> kBlockOpeners = kStatementNames.first(kBlockStatements);

bool isOneOf(std::string_view word, std::span<const char* const> names) {
    for (const char* name : names)
        if (sameName(word, name)) return true;
    return false;
}

// The number of single-letter insertions, deletions and substitutions that
// turn `a` into `b`, ignoring case.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const bool same = sameName(a.substr(i - 1, 1), b.substr(j - 1, 1));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// " (did you mean "NAME"?)" for the nearest of `names` within two edits of
// `word`, or nothing.
template <typename Names, typename NameOf>
std::string didYouMean(std::string_view word, const Names& names, NameOf nameOf) {
    std::string_view best;
    size_t bestDistance = 3;
    for (const auto& entry : names) {
        const std::string_view name = nameOf(entry);
        const size_t distance = editDistance(word, name);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    if (best.empty()) return {};
    return " (did you mean " + quoted(best) + "?)";
}

std::string didYouMean(std::string_view word, std::span<const char* const> names) {
    return didYouMean(word, names, [](const char* name) { return std::string_view(name); });
}

std::string didYouMean(std::string_view word, std::span<const ParameterName> names) {
    return didYouMean(word, names, [](const ParameterName& p) { return std::string_view(p.name); });
}

struct Compiler {
    SongDescription& song;
    std::vector<SourceError>& errors;
    std::vector<SourceError>& warnings;
    int line = 0;

    uint32_t ticksPerQuarter = 128;
    uint32_t meterBeats = 4;
    uint32_t meterUnit = 4;
    // Set as soon as a term is read, even one that fails. From then on ticksPerQuarter and meter
    // are refused, because times already turned into ticks would keep the old scale.
    bool timeUsed = false;
    std::optional<uint64_t> songLength;

    Block block = Block::none;
    // Where the open block began and what it is, kept for the error about a missing "end": by the
    // time that is noticed, line has moved on to the end of the source.
    int blockLine = 0;
    std::string blockWhat;

    std::array<uint8_t, kGlobalParamCount> global{};
    bool globalGiven = false;

    struct PatchSlot {
        bool defined = false;
        int line = 0;
        std::string name;
        PatchDescription patch;
    };
    std::vector<PatchSlot> patches;
    PatchSlot* currentPatch = nullptr;
    bool starterSoundsAllowed = true;  // `from` may name a starter sound

    std::map<std::string, Pattern> patterns;  // names in lower case
    std::string currentPatternName;
    Pattern currentPattern;
    std::optional<uint64_t> currentPatternLength;

    // Kept in source order until finish sorts them. A channel opened a second time adds to the
    // same list.
    std::vector<Event> channelEvents[16];
    int currentChannel = -1;
    uint64_t eventsHeld = 0;  // in channels and patterns, towards kMostSourceEvents

    struct ProgramUse {
        int line;
        uint8_t program;
    };
    std::vector<ProgramUse> programUses;
    std::map<int, std::string> texts;
    bool titleGiven = false;
    std::vector<SongMarker> markers;  // in source order until finish()
    std::vector<TempoEvent> tempos;

    Compiler(SongDescription& s, std::vector<SourceError>& e, std::vector<SourceError>& w)
        : song(s), errors(e), warnings(w) {
        for (size_t i = 0; i < global.size(); ++i) global[i] = kGlobalParameterNames[i].neutral;
    }

    // A whole note is four quarters. At 128 ticks per quarter it has 512 ticks; in 4/4 a beat is
    // then 128 and a bar 512, in 6/8 a beat is 64 and a bar 384.
    uint64_t wholeTicks() const { return 4ull * ticksPerQuarter; }
    uint64_t beatTicks() const { return wholeTicks() / meterUnit; }
    uint64_t barTicks() const { return beatTicks() * meterBeats; }

    void warn(std::string message) { warnings.push_back({line, std::move(message)}); }

    // "bar:beat:tick" of a tick in the current meter, beat and bar from 1.
    std::string positionOf(uint64_t tick) const {
        const uint64_t inBar = tick % barTicks();
        return std::to_string(tick / barTicks() + 1) + ":" + std::to_string(inBar / beatTicks() + 1) +
               ":" + std::to_string(inBar % beatTicks());
    }

    // ------------------------------------------------------------ time

    uint64_t term(std::string_view text, bool positionAllowed) {
        timeUsed = true;
        if (text.find(':') != std::string_view::npos) {
            if (!positionAllowed)
                failLine("a position like " + quoted(text) + " can only open a time, not a length");
            std::vector<std::string_view> parts;
            size_t start = 0;
            while (true) {
                size_t colon = text.find(':', start);
                parts.push_back(text.substr(start, colon - start));
                if (colon == std::string_view::npos) break;
                start = colon + 1;
            }
            if (parts.size() > 3) failLine("position " + quoted(text) + " has more than bar:beat:tick");
            int64_t bar = integerIn(parts[0], 1, 1 << 20, "a bar number");
            int64_t beat = integerIn(parts[1], 1, meterBeats, "a beat within the bar");
            int64_t tick = parts.size() == 3 ? integerIn(parts[2], 0, 1 << 24, "a tick offset") : 0;
            const uint64_t at = uint64_t(bar - 1) * barTicks() + uint64_t(beat - 1) * beatTicks() + uint64_t(tick);
            if (uint64_t(tick) >= beatTicks())
                warn("tick " + std::to_string(tick) + " of " + quoted(text) + " lies beyond its beat (" +
                     std::to_string(beatTicks()) + " ticks at " + std::to_string(ticksPerQuarter) +
                     " ticks per quarter): the time falls at " + positionOf(at));
            return at;
        }
        size_t slash = text.find('/');
        if (slash != std::string_view::npos) {
            int64_t count = integerIn(text.substr(0, slash), 0, 1 << 20, "a note count");
            int64_t division = integerIn(text.substr(slash + 1), 1, 1 << 16, "a note division");
            uint64_t ticks = uint64_t(count) * wholeTicks();
            if (ticks % uint64_t(division) != 0)
                failLine(quoted(text) + " is not a whole number of ticks at " +
                     std::to_string(ticksPerQuarter) + " ticks per quarter");
            return ticks / uint64_t(division);
        }
        for (std::string_view unit : {"bars", "bar"}) {
            if (text.size() > unit.size() && sameName(text.substr(text.size() - unit.size()), unit)) {
                int64_t bars = integerIn(text.substr(0, text.size() - unit.size()), 0, 1 << 20,
                                         "a number of bars");
                return uint64_t(bars) * barTicks();
            }
        }
        if (!parseInteger(text))
            failLine(quoted(text) + " is no time: write ticks, a fraction like 1/8, bars like 2bar "
                                "or a position like 3:1");
        return uint64_t(integerIn(text, 0, kLastTick, "a tick count"));
    }

    // Adds up terms joined by plus signs: 3:1+1/8 is 1024 + 64 = 1088 with the default meter and
    // resolution. Only the first term may be a position, as the sum of two places in a song has no
    // meaning. The limit is tested after each term, while the 64-bit sum is still far from
    // wrapping.
    uint64_t time(std::string_view text, bool positionAllowed = true) {
        uint64_t total = 0;
        size_t start = 0;
        bool first = true;
        while (true) {
            size_t plus = text.find('+', start);
            std::string_view part = text.substr(start, plus - start);
            if (part.empty()) failLine("time " + quoted(text) + " has an empty term");
            total += term(part, positionAllowed && first);
            if (total > kLastTick) failLine("time " + quoted(text) + " lies beyond the last tick");
            first = false;
            if (plus == std::string_view::npos) break;
            start = plus + 1;
        }
        return total;
    }

    // A time used as a distance, so positions and zero are refused. rampLine depends on this,
    // because it divides by the result.
    uint64_t length(std::string_view text) {
        uint64_t ticks = time(text, false);
        if (ticks == 0) failLine("a length must be at least one tick");
        return ticks;
    }

    // ------------------------------------------------------------ lines

    void run(std::string_view source) {
        size_t start = 0;
        while (start <= source.size()) {
            size_t newline = source.find('\n', start);
            std::string_view text = source.substr(start, newline - start);
            ++line;
            try {
                auto words = splitLine(text);
                if (!words.empty()) statement(words);
            } catch (const SourceFailure& failure) {
                errors.push_back({line, failure.message});
            }
            if (newline == std::string_view::npos) break;
            start = newline + 1;
        }
        if (block != Block::none && block != Block::unknown)
            errors.push_back({blockLine, blockWhat + " has no \"end\""});
        finish();
    }

    static void expectCount(const std::vector<Word>& words, size_t low, size_t high,
                            const char* usage) {
        if (words.size() < low || words.size() > high)
            failLine(std::string("expected: ") + usage);
    }

    void statement(const std::vector<Word>& words) {
        const std::string& head = words[0].text;
        if (words[0].quoted) failLine("a line cannot start with a quoted text");
        if (block == Block::unknown) {
            const bool topLevelWord = isOneOf(head, kStatementNames);
            if (!topLevelWord && !sameName(head, "end")) return;
            block = Block::none;
            if (!topLevelWord) return;
        }
        if (block != Block::none && isOneOf(head, kBlockOpeners)) {
            // A block opens while another is open: the open one lacks its end.
            if (block != Block::skipped)
                errors.push_back({blockLine, blockWhat + " has no \"end\" (line " + std::to_string(line) +
                                                 " opens the next block)"});
            closeBlock();
        }
        if (sameName(head, "end")) {
            expectCount(words, 1, 1, "end");
            closeBlock();
            return;
        }
        switch (block) {
            case Block::none: topLevel(words); return;
            case Block::global: globalLine(words); return;
            case Block::patch: patchLine(words); return;
            case Block::pattern: currentPatternEvents(words); return;
            case Block::channel: channelLine(words); return;
            case Block::skipped:
            case Block::unknown: return;
        }
    }

    // Called once the opening line has passed its checks, or by topLevel with Block::skipped when
    // it has not.
    void open(Block kind, std::string what) {
        block = kind;
        blockLine = line;
        blockWhat = std::move(what);
    }

    void topLevel(const std::vector<Word>& words) {
        const std::string& head = words[0].text;
        for (const char* opener : kBlockOpeners) {
            if (!sameName(head, opener)) continue;
            try {
                openBlock(words);
            } catch (const SourceFailure&) {
                open(Block::skipped, std::string(opener));
                throw;
            }
            return;
        }
        statementLine(words);
    }

    void openBlock(const std::vector<Word>& words) {
        const std::string& head = words[0].text;
        if (sameName(head, "global")) {
            expectCount(words, 1, 1, "global");
            if (globalGiven) failLine("the global block is given twice");
            globalGiven = true;
            open(Block::global, "global");
        } else if (sameName(head, "patch")) {
            openPatch(words);
        } else if (sameName(head, "pattern")) {
            expectCount(words, 2, 3, "pattern NAME [LENGTH]");
            // Names are stored and looked up in lower case, so Bass and bass are one pattern. A
            // pattern enters the map only at its "end", so a play inside it cannot find the
            // pattern itself and expansion cannot run in a circle.
            std::string name = lowerCase(words[1].text);
            if (patterns.count(name)) failLine("pattern " + quoted(words[1].text) + " is defined twice");
            currentPatternName = name;
            currentPattern = {};
            currentPatternLength.reset();
            if (words.size() == 3) currentPatternLength = length(words[2].text);
            open(Block::pattern, "pattern " + quoted(words[1].text));
        } else {
            // The optional name is accepted but not stored.
            expectCount(words, 2, 3, "channel N [NAME]");
            currentChannel = int(integerIn(words[1].text, 0, 15, "a channel"));
            open(Block::channel, "channel " + std::to_string(currentChannel));
        }
    }

    void statementLine(const std::vector<Word>& words) {
        const std::string& head = words[0].text;
        if (sameName(head, "ticksPerQuarter")) {
            expectCount(words, 2, 2, "ticksPerQuarter N");
            if (timeUsed) failLine("ticksPerQuarter must come before the first time");
            ticksPerQuarter = uint32_t(integerIn(words[1].text, 1, 0xFFFF, "ticksPerQuarter"));
        } else if (sameName(head, "meter")) {
            expectCount(words, 2, 2, "meter BEATS/UNIT");
            if (timeUsed) failLine("meter must come before the first time");
            std::string_view text = words[1].text;
            size_t slash = text.find('/');
            if (slash == std::string_view::npos) failLine("expected: meter BEATS/UNIT, e.g. 4/4");
            meterBeats = uint32_t(integerIn(text.substr(0, slash), 1, 64, "the beats of a bar"));
            meterUnit = uint32_t(integerIn(text.substr(slash + 1), 1, 64, "the beat unit"));
            if ((meterUnit & (meterUnit - 1)) != 0 || wholeTicks() % meterUnit != 0)
                failLine("the beat unit must be a power of two that divides a whole note of " +
                     std::to_string(wholeTicks()) + " ticks");
        } else if (sameName(head, "length")) {
            expectCount(words, 2, 2, "length TIME");
            songLength = time(words[1].text);
        } else if (sameName(head, "tempo")) {
            expectCount(words, 3, 3, "tempo TIME MICROSECONDS_PER_QUARTER (or BPMbpm)");
            tempoLine(words);
        } else if (sameName(head, "text")) {
            expectCount(words, 3, 3, "text SLOT \"PHONETIC TEXT\"");
            int slot = int(integerIn(words[1].text, 0, 255, "a text slot"));
            if (!words[2].quoted) failLine("the text must be written in double quotes");
            if (texts.count(slot)) failLine("text " + std::to_string(slot) + " is given twice");
            texts[slot] = words[2].text;
        } else if (sameName(head, "title")) {
            titleLine(words);
        } else if (sameName(head, "marker")) {
            markerLine(words);
        } else {
            block = Block::unknown;
            failLine("unknown statement " + quoted(head) + didYouMean(head, kStatementNames) +
                     "; the lines after it up to its \"end\" or the next statement are passed over");
        }
    }

    // The player's window text, kept beside the image.
    void titleLine(const std::vector<Word>& words) {
        expectCount(words, 2, 2, "title \"TEXT\"");
        if (!words[1].quoted) failLine("the title must be written in double quotes");
        if (titleGiven) failLine("the title is given twice");
        const std::string& text = words[1].text;
        if (!usableSongTitle(text.data(), text.size()))
            failLine("a title is 1 to " + std::to_string(kSongTitleMost) +
                     " printable ASCII characters, not " + quoted(text));
        song.title = text;
        titleGiven = true;
    }

    // A named point for the tools (render --from NAME, MIDI marker events),
    // kept beside the image like the title. A name opens with a letter, so
    // that render can tell it from seconds and bar:beat positions.
    void markerLine(const std::vector<Word>& words) {
        expectCount(words, 3, 3, "marker TIME NAME");
        const uint64_t tick = time(words[1].text);
        const std::string& name = words[2].text;
        if (!usableMarkerName(name))
            failLine("a marker name is 1 to " + std::to_string(kMarkerNameMost) +
                     " letters, digits, \"_\" or \"-\" that open with a letter, not " + quoted(name));
        for (const SongMarker& m : markers)
            if (sameName(m.name, name))
                failLine("marker " + quoted(name) + " is given twice (first at " + positionOf(m.tick) + ")");
        markers.push_back({uint32_t(tick), name});
    }

    // Ends the open block. Only a pattern has work left at this point, because the other blocks
    // store their values line by line.
    void closeBlock() {
        switch (block) {
            case Block::none: failLine("\"end\" without an open block");
            case Block::pattern: {
                uint64_t end = 0;
                for (const Event& e : currentPattern.events) end = std::max(end, e.tick);
                // A length written in the source stands even when events run past it. Otherwise
                // the last event decides: with bars of 512 ticks, a last note off at 512 gives
                // (512 + 511) / 512 = 1 bar, and one at 513 gives 2.
                if (currentPatternLength) {
                    currentPattern.length = *currentPatternLength;
                } else {
                    // Whole bars that hold every event; at least one bar.
                    uint64_t bars = std::max<uint64_t>(1, (end + barTicks() - 1) / barTicks());
                    currentPattern.length = bars * barTicks();
                }
                // The moved-from pattern is not read again, as openBlock sets it anew for the next
                // one.
                patterns[currentPatternName] = std::move(currentPattern);
                break;
            }
            default: break;
        }
        block = Block::none;
        currentPatch = nullptr;
        currentChannel = -1;
    }

    // Reads a tempo in microseconds per quarter, or in quarters per minute with a bpm suffix:
    // 120bpm becomes 60000000 / 120 = 500000. The event also carries the meter, which can no
    // longer change, since reading the event's time has set timeUsed.
    void tempoLine(const std::vector<Word>& words) {
        uint64_t tick = time(words[1].text);
        std::string_view value = words[2].text;
        uint32_t tempo = 0;
        if (value.size() > 3 && sameName(value.substr(value.size() - 3), "bpm")) {
            std::string number(value.substr(0, value.size() - 3));
            char* end = nullptr;
            double bpm = std::strtod(number.c_str(), &end);
            // The range test is a negated "inside" test so that NaN, which strtod accepts as text,
            // fails it too. Comparing end refuses characters that strtod left unread.
            if (end != number.c_str() + number.size() || !(bpm >= 1.0 && bpm <= 60000.0))
                failLine("tempo " + quoted(value) + " must be 1bpm to 60000bpm");
            tempo = uint32_t(std::nearbyint(60000000.0 / bpm));
        } else {
            // Beyond this the tempo factor (microseconds x 441) would wrap at 32 bits.
            tempo = uint32_t(integerIn(value, 1, 0xFFFFFFFFu / 441, "a tempo in microseconds per quarter"));
        }
        TempoEvent event;
        event.tick = uint32_t(tick);
        event.tempo = tempo;
        event.numerator = uint8_t(meterBeats);
        event.denominator = uint8_t(meterUnit);
        tempos.push_back(event);
    }

    void globalLine(const std::vector<Word>& words) {
        expectCount(words, 2, 2, "NAME VALUE");
        int index = findName(kGlobalParameterNames, words[0].text);
        if (index < 0)
            failLine("unknown global value " + quoted(words[0].text) +
                     didYouMean(words[0].text, kGlobalParameterNames));
        global[size_t(index)] = parameterValue(kGlobalParameterNames[index], words[1].text);
    }

    // ------------------------------------------------------------ patches

    void openPatch(const std::vector<Word>& words) {
        // patch N [NAME] [from M]
        if (words.size() < 2 || words.size() > 5)
            failLine("expected: patch N [NAME] [from M]");
        int number = int(integerIn(words[1].text, 0, 127, "a patch number"));
        size_t next = 2;
        std::string name;
        if (next < words.size() && !sameName(words[next].text, "from")) name = words[next++].text;
        std::optional<PatchDescription> base;
        if (next < words.size()) {
            if (!sameName(words[next].text, "from") || next + 2 != words.size())
                failLine("expected: patch N [NAME] [from M]");
            base = basePatch(words[next + 1].text);
        }
        if (patches.size() <= size_t(number)) patches.resize(size_t(number) + 1);
        PatchSlot& slot = patches[size_t(number)];
        if (slot.defined)
            failLine("patch " + std::to_string(number) + " is already defined on line " +
                 std::to_string(slot.line));
        if (!name.empty()) {
            if (parseInteger(name)) failLine("a patch name cannot be a number");
            for (const PatchSlot& other : patches)
                if (other.defined && sameName(other.name, name))
                    failLine("patch name " + quoted(name) + " is used twice");
        }
        slot.defined = true;
        slot.line = line;
        slot.name = name;
        if (base) {
            slot.patch = std::move(*base);
        } else {
            for (int i = 0; i < kPatchParamCount; ++i) slot.patch.params[size_t(i)] = kPatchParameterNames[i].neutral;
        }
        currentPatch = &slot;
        open(Block::patch, "patch " + std::to_string(number));
    }

    // What `from WORD` starts a patch from: a patch of this source by number
    // or name, or else the starter sound of that name. A starter sound is
    // a source of its own and builds on its own patches only, so one sound
    // never depends on another.
    PatchDescription basePatch(std::string_view word) {
        bool local = parseInteger(word).has_value();
        for (const PatchSlot& slot : patches) local = local || (slot.defined && sameName(slot.name, word));
        if (local || !starterSoundsAllowed) return patches[size_t(findPatch(word))].patch;
        for (const StarterSound& sound : starterSounds()) {
            if (!sameName(sound.name, word)) continue;
            SongDescription song;
            std::vector<SourceError> soundErrors, soundWarnings;
            Compiler starter(song, soundErrors, soundWarnings);
            starter.starterSoundsAllowed = false;
            starter.run(sound.source);
            if (!soundErrors.empty() || starter.patches.size() != 1)
                failLine("the starter sound " + quoted(word) + " does not compile to one patch");
            return starter.patches[0].patch;
        }
        failLine("unknown patch " + quoted(word) +
                 " (neither a patch defined before this line nor a starter sound)");
    }

    // A defined patch by number or name.
    int findPatch(std::string_view word) {
        if (auto number = parseInteger(word)) {
            if (*number < 0 || size_t(*number) >= patches.size() || !patches[size_t(*number)].defined)
                failLine("patch " + std::string(word) + " is not defined (yet)");
            return int(*number);
        }
        for (size_t i = 0; i < patches.size(); ++i)
            if (patches[i].defined && sameName(patches[i].name, word)) return int(i);
        failLine("unknown patch " + quoted(word) + " (a patch must be defined before it is used)");
    }

    uint8_t parameterValue(const ParameterName& parameter, std::string_view word) {
        uint8_t value = 0;
        if (auto named = findValueName(parameter.values, word)) {
            value = *named;
        } else if (auto number = parseInteger(word); number && *number >= 0 && *number <= 127) {
            value = uint8_t(*number);
        } else {
            std::string choices;
            for (const ValueName& v : parameter.values) choices += std::string(" ") + v.name;
            failLine(std::string(parameter.name) + " takes 0..127" +
                 (choices.empty() ? std::string() : " or one of:" + choices) + ", not " +
                 quoted(word));
        }
        switch (parameter.check) {
            case ValueCheck::distortionMode:
                if (value > 9) failLine(std::string(parameter.name) + " has modes 0..9 only");
                break;
            case ValueCheck::lfoWave:
                if ((value & 7) > 4) failLine(std::string(parameter.name) + " has waves 0..4 only");
                break;
            case ValueCheck::polyphony:
                if (value == 0) failLine("polyphony must be at least 1");
                if (value > kVoiceCount)
                    warn("polyphony " + std::to_string(value) + " is more than the " +
                         std::to_string(kVoiceCount) + " voices there are: it acts as " +
                         std::to_string(kVoiceCount));
                break;
            case ValueCheck::none: break;
        }
        return value;
    }

    // Changes the open patch directly. A parameter given twice keeps the last value, whereas each
    // mod line adds an entry.
    void patchLine(const std::vector<Word>& words) {
        if (sameName(words[0].text, "mod")) {
            modLine(words);
            return;
        }
        expectCount(words, 2, 2, "PARAMETER VALUE, or mod SOURCE AMOUNT DESTINATION");
        int index = patchParameterIndexOf(words[0].text);
        currentPatch->patch.params[size_t(index)] =
            parameterValue(kPatchParameterNames[size_t(index)], words[1].text);
    }

    static int patchParameterIndexOf(std::string_view name) {
        int index = findName(kPatchParameterNames, name);
        if (index < 0) failLine("unknown patch parameter " + quoted(name) + didYouMean(name, kPatchParameterNames));
        return index;
    }

    // mod SOURCE AMOUNT DESTINATION. AMOUNT is the stored byte 0..127 (64
    // adds nothing) or a signed offset from 64 such as +63 or -32.
    void modLine(const std::vector<Word>& words) {
        expectCount(words, 4, 4, "mod SOURCE AMOUNT DESTINATION");
        uint8_t source = 0;
        if (auto named = findValueName(kModulationSourceNames, words[1].text)) {
            source = *named;
        } else {
            failLine("unknown modulation source " + quoted(words[1].text) +
                 " (velocity, cc1..cc7, env1, env2, lfo1, lfo2, key)");
        }
        std::string_view amountText = words[2].text;
        int64_t amount = 0;
        // A leading sign selects the offset form: -32 is stored as 64 - 32 = 32 and +63 as 127,
        // while a plain 63 stays 63. The limits of the offset keep the result within 0..127.
        if (!amountText.empty() && (amountText[0] == '+' || amountText[0] == '-')) {
            auto offset = parseInteger(amountText[0] == '+' ? amountText.substr(1) : amountText);
            if (!offset || *offset < -64 || *offset > 63)
                failLine("a signed modulation amount runs from -64 to +63, not " + quoted(amountText));
            amount = 64 + *offset;
        } else {
            amount = integerIn(amountText, 0, 127, "a modulation amount");
        }
        int destination = patchParameterIndexOf(words[3].text);
        if (destination == kPatchPolyphony) failLine("polyphony cannot be modulated");
        // Only sources 1 to 7 get past this test for destinations from kFirstChannelParam on.
        if (destination >= kFirstChannelParam && (source == 0 || source >= 8))
            failLine(std::string(words[1].text) + " cannot modulate a channel parameter: "
                 "channel parameters follow controllers only");
        // Modulations copied from a base patch count towards the limit too.
        if (currentPatch->patch.mods.size() == 255) failLine("a patch holds at most 255 modulations");
        currentPatch->patch.mods.push_back({source, uint8_t(amount), uint8_t(destination)});
    }

    // ------------------------------------------------------------ events

    // Fails unless `more` events fit beside those held and the `pending` ones
    // of the current line.
    void checkRoom(const std::vector<Event>& pending, uint64_t more) const {
        // Pending events are added separately because eventsHeld grows only once a line has
        // succeeded. As an example of the growth, a pattern of 2 events played 4096 times holds
        // 8192; playing that one 4096 times would make 33554432, far over the limit of 2097152.
        if (eventsHeld + pending.size() + more > kMostSourceEvents)
            failLine("the song would hold more than " + std::to_string(kMostSourceEvents) +
                 " events (notes count twice, a pattern once per play)");
    }

    // Adds events only after eventLine has returned, so a failing line leaves nothing behind.
    // Programs are noted here and not in patterns, so one that comes from a pattern is reported at
    // the line that plays it.
    void channelLine(const std::vector<Word>& words) {
        std::vector<Event> events = eventLine(words);
        // Covers events that eventLine added without a check of its own, such as those of a ramp.
        checkRoom(events, 0);
        eventsHeld += events.size();
        for (Event& e : events) {
            if (e.kind == Kind::program) programUses.push_back({line, e.a});
            channelEvents[currentChannel].push_back(e);
        }
    }

    void currentPatternEvents(const std::vector<Word>& words) {
        std::vector<Event> events = eventLine(words);
        checkRoom(events, 0);
        eventsHeld += events.size();
        if (currentPatternLength) warnOfSpill(words, events, *currentPatternLength);
        currentPattern.events.insert(currentPattern.events.end(), events.begin(), events.end());
    }

    // Events at or past a pattern's declared length sound in its next
    // repetition (a note may end there: its note-off is not counted).
    void warnOfSpill(const std::vector<Word>& words, const std::vector<Event>& events, uint64_t length) {
        const char* what = sameName(words[0].text, "hits") ? "the hit grid's hit" : "the event";
        for (const Event& e : events) {
            if (e.kind == Kind::noteOff || e.tick < length) continue;
            warn(std::string(what) + " at tick " + std::to_string(e.tick) + " lies past " + blockWhat +
                 "'s length of " + std::to_string(length) + " ticks" +
                 ": it sounds at tick " + std::to_string(e.tick - length) +
                 " of the pattern's next repetition");
            return;
        }
    }

    // Zero is refused because a note off is stored with velocity 0. Once finish puts both kinds
    // into one column, nothing else tells them apart.
    static uint8_t velocity(std::string_view text) {
        return uint8_t(integerIn(text, 1, 127, "a velocity"));
    }

    std::vector<Event> eventLine(const std::vector<Word>& words) {
        const std::string& head = words[0].text;
        std::vector<Event> out;
        if (sameName(head, "note")) {
            expectCount(words, 5, 5, "note TIME KEY[,KEY...] VELOCITY LENGTH");
            uint64_t at = time(words[1].text);
            uint8_t v = velocity(words[3].text);
            uint64_t end = at + length(words[4].text);
            if (end > kLastTick) failLine("the note ends beyond the last tick");
            std::string_view keys = words[2].text;
            size_t start = 0;
            while (true) {
                size_t comma = keys.find(',', start);
                uint8_t key = parseKey(keys.substr(start, comma - start));
                checkRoom(out, 2);
                out.push_back({Kind::noteOn, at, key, v});
                out.push_back({Kind::noteOff, end, key, 0});
                if (comma == std::string_view::npos) break;
                start = comma + 1;
            }
        } else if (sameName(head, "on")) {
            expectCount(words, 4, 4, "on TIME KEY VELOCITY");
            out.push_back({Kind::noteOn, time(words[1].text), parseKey(words[2].text),
                           velocity(words[3].text)});
        } else if (sameName(head, "off")) {
            expectCount(words, 3, 3, "off TIME KEY");
            out.push_back({Kind::noteOff, time(words[1].text), parseKey(words[2].text), 0});
        } else if (sameName(head, "program")) {
            expectCount(words, 3, 3, "program TIME PROGRAM");
            uint64_t at = time(words[1].text);
            uint8_t program = 0;
            if (parseInteger(words[2].text)) {
                program = uint8_t(integerIn(words[2].text, 0, 127, "a program"));
            } else {
                program = uint8_t(findPatch(words[2].text));
            }
            out.push_back({Kind::program, at, program, 0});
        } else if (sameName(head, "cc")) {
            expectCount(words, 4, 4, "cc TIME NUMBER VALUE");
            uint64_t at = time(words[1].text);
            uint8_t number = uint8_t(integerIn(words[2].text, 1, 7, "a controller number"));
            uint8_t value = uint8_t(integerIn(words[3].text, 0, 127, "a controller value"));
            out.push_back({Kind::controller, at, number, value});
        } else if (sameName(head, "ramp")) {
            rampLine(words, out);
        } else if (sameName(head, "bend")) {
            expectCount(words, 4, 4, "bend TIME FIRST SECOND");
            uint64_t at = time(words[1].text);
            uint8_t first = uint8_t(integerIn(words[2].text, 0, 127, "a bend data byte"));
            uint8_t second = uint8_t(integerIn(words[3].text, 0, 127, "a bend data byte"));
            out.push_back({Kind::bend, at, first, second});
        } else if (sameName(head, "hits")) {
            hitsLine(words, out);
        } else if (sameName(head, "play")) {
            playLine(words, out);
        } else {
            std::string events;
            for (const char* name : kEventNames) events += std::string(events.empty() ? "" : ", ") + name;
            failLine("unknown event " + quoted(head) + didYouMean(head, kEventNames) + " (" + events + ")");
        }
        return out;
    }

    // ramp TIME NUMBER FROM TO LENGTH [STEP]: controller NUMBER moves in a
    // straight line from FROM at TIME to TO at TIME + LENGTH, one event per
    // STEP (a sixteenth unless given), each value rounded to the nearest
    // whole number (halves away from FROM). A value equal to the one before
    // it is left out; the last event, TO, falls exactly at the end, so a
    // LENGTH that is not a whole number of steps ends with a shorter step.
    void rampLine(const std::vector<Word>& words, std::vector<Event>& out) {
        expectCount(words, 6, 7, "ramp TIME NUMBER FROM TO LENGTH [STEP]");
        const uint64_t at = time(words[1].text);
        const uint8_t number = uint8_t(integerIn(words[2].text, 1, 7, "a controller number"));
        const int64_t from = integerIn(words[3].text, 0, 127, "a controller value");
        const int64_t to = integerIn(words[4].text, 0, 127, "a controller value");
        const uint64_t span = length(words[5].text);
        const uint64_t step = words.size() == 7 ? length(words[6].text) : wholeTicks() / 16;
        if (at + span > kLastTick) failLine("the ramp ends beyond the last tick");
        // length has already refused a given step of zero, so this catches the default one: below
        // 4 ticks per quarter a sixteenth rounds down to 0 (3 * 4 / 16), and the loop would not
        // advance.
        if (step == 0) failLine("the ramp's step must be at least one tick");
        // No controller value is -1, so the starting value is always sent.
        int64_t previous = -1;
        // The min puts the last pass exactly on span, which is the only way out of the loop.
        for (uint64_t elapsed = 0;; elapsed = std::min(elapsed + step, span)) {
            // from + (to - from) * elapsed / span, rounded: the magnitude is
            // rounded and the sign put back, so a falling ramp mirrors a rising one.
            const uint64_t rise = uint64_t(to > from ? to - from : from - to);
            // Adding span before dividing by twice the span rounds to the nearest number. From 0
            // to 127 over 128 ticks in steps of 32, moved is 0, 32, 64, 95 and 127, with 63.5
            // going up to 64. Falling from 127 to 0, the same numbers give 127, 95, 63, 32 and 0.
            const int64_t moved = int64_t((2 * rise * elapsed + span) / (2 * span));
            const int64_t value = to > from ? from + moved : from - moved;
            if (value != previous) out.push_back({Kind::controller, at + elapsed, number, uint8_t(value)});
            previous = value;
            if (elapsed == span) break;
        }
    }

    // Reads the grid words as one row of steps: x strikes at the given velocity, X at 127, and a
    // dot rests. With a step of 32 from tick 0, "x..X" strikes at 0 and 96, each note lasting one
    // step.
    void hitsLine(const std::vector<Word>& words, std::vector<Event>& out) {
        if (words.size() < 6) failLine("expected: hits TIME STEP KEY VELOCITY GRID...");
        uint64_t at = time(words[1].text);
        uint64_t step = length(words[2].text);
        uint8_t key = parseKey(words[3].text);
        uint8_t v = velocity(words[4].text);
        for (size_t w = 5; w < words.size(); ++w) {
            for (char c : words[w].text) {
                // A bar line takes no time, and neither does the gap between words; both only make
                // the grid easier to read.
                if (c == '|') continue;
                if (c == 'x' || c == 'X') {
                    // Tested for struck steps only, since rests past the last tick produce no
                    // event.
                    if (at + step > kLastTick) failLine("the hits run beyond the last tick");
                    checkRoom(out, 2);
                    out.push_back({Kind::noteOn, at, key, c == 'X' ? uint8_t(127) : v});
                    out.push_back({Kind::noteOff, at + step, key, 0});
                } else if (c != '.') {
                    failLine(std::string("a hit grid holds x, X, . and | only, not \"") + c + "\"");
                }
                at += step;
            }
        }
    }

    // play PATTERN TIME [xCOUNT] [+/-SEMITONES] [vPERCENT]: the pattern's
    // events from TIME, COUNT times one after the other, its keys moved by
    // SEMITONES and its velocities scaled by PERCENT (rounded, halves up,
    // and kept within 1..127).
    void playLine(const std::vector<Word>& words, std::vector<Event>& out) {
        expectCount(words, 3, 6, "play PATTERN TIME [xCOUNT] [+/-SEMITONES] [vPERCENT]");
        auto found = patterns.find(lowerCase(words[1].text));
        if (found == patterns.end())
            failLine("unknown pattern " + quoted(words[1].text) +
                 " (a pattern must be defined before it is played)");
        const Pattern& pattern = found->second;
        uint64_t at = time(words[2].text);
        int64_t count = 1;
        int64_t shift = 0;
        int64_t percent = 100;
        // The options are told apart by their first character, so they may come in any order; one
        // given twice keeps its last value.
        for (size_t w = 3; w < words.size(); ++w) {
            std::string_view option = words[w].text;
            if (!option.empty() && (option[0] == 'x' || option[0] == 'X')) {
                count = integerIn(option.substr(1), 1, 4096, "a repeat count");
            } else if (!option.empty() && (option[0] == '+' || option[0] == '-')) {
                auto value = parseInteger(option[0] == '+' ? option.substr(1) : option);
                if (!value || *value < -127 || *value > 127)
                    failLine("a transposition must be -127 to +127 semitones, not " + quoted(option));
                shift = *value;
            } else if (!option.empty() && (option[0] == 'v' || option[0] == 'V')) {
                percent = integerIn(option.substr(1), 1, 1000, "a velocity percentage");
            } else {
                failLine("play takes xCOUNT, +/-SEMITONES and vPERCENT after the time, not " +
                         quoted(option));
            }
        }
        // Room for all repeats is checked before the first copy, so an excessive count fails
        // without filling memory.
        checkRoom(out, uint64_t(count) * pattern.events.size());
        for (int64_t r = 0; r < count; ++r) {
            // Repeats start one pattern length apart: from tick 1024 with a length of 512, two
            // plays start at 1024 and 1536.
            uint64_t offset = at + uint64_t(r) * pattern.length;
            // Each event is copied, so moving its key and scaling its velocity leave the stored
            // pattern unchanged for later plays.
            for (Event e : pattern.events) {
                e.tick += offset;
                if (e.tick > kLastTick) failLine("the pattern runs beyond the last tick");
                if (e.kind == Kind::noteOn || e.kind == Kind::noteOff) {
                    int64_t key = int64_t(e.a) + shift;
                    // A key outside the range fails the line and is not clamped, which would let
                    // different keys fall together.
                    if (key < 0 || key > 127)
                        failLine("transposed by " + std::to_string(shift) + ", key " +
                             std::to_string(e.a) + " leaves 0..127");
                    e.a = uint8_t(key);
                }
                // Adding 50 before the division rounds: 101 at 50 percent is (5050 + 50) / 100 =
                // 51. The lower bound of 1 keeps a very soft note from ending up with velocity 0,
                // the mark of a note off.
                if (e.kind == Kind::noteOn)
                    e.b = uint8_t(std::clamp<int64_t>((e.b * percent + 50) / 100, 1, 127));
                out.push_back(e);
            }
        }
    }

    // ------------------------------------------------------------ result

    void finish() {
        song.ticksPerQuarter = ticksPerQuarter;
        song.globalBlock.assign(global.begin(), global.end());

        std::stable_sort(tempos.begin(), tempos.end(),
                         [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
        song.globalEvents = tempos;
        std::stable_sort(markers.begin(), markers.end(),
                         [](const SongMarker& a, const SongMarker& b) { return a.tick < b.tick; });
        song.markers = markers;

        std::vector<PatchDescription> bank;
        for (size_t i = 0; i < patches.size(); ++i) {
            if (!patches[i].defined) {
                errors.push_back({0, "patch " + std::to_string(i) +
                                         " is missing: patches are numbered 0 to N-1 without gaps"});
                continue;
            }
            bank.push_back(patches[i].patch);
        }
        if (patches.empty()) errors.push_back({0, "the song has no patch; patch 0 is required"});
        for (const ProgramUse& use : programUses) {
            if (use.program >= patches.size())
                errors.push_back({use.line, "program " + std::to_string(use.program) +
                                                " has no patch (the bank holds " +
                                                std::to_string(patches.size()) + ")"});
        }
        song.patchData = writePatchBank(bank);

        song.texts.clear();
        int expectedSlot = 0;
        for (const auto& [slot, text] : texts) {
            if (slot != expectedSlot) {
                errors.push_back({0, "text " + std::to_string(expectedSlot) +
                                         " is missing: texts are numbered 0 to N-1 without gaps"});
                break;
            }
            song.texts.push_back(text);
            ++expectedSlot;
        }

        uint64_t lastTick = 0;
        for (const TempoEvent& e : tempos) lastTick = std::max<uint64_t>(lastTick, e.tick);
        for (int c = 0; c < 16; ++c) {
            std::vector<Event>& events = channelEvents[c];
            // Note offs go before note ons of the same tick, so that a note
            // struck again where the previous one ends releases the old voice
            // and not the new one.
            auto rank = [](const Event& e) { return e.kind == Kind::noteOn ? 1 : 0; };
            std::stable_sort(events.begin(), events.end(), [&](const Event& a, const Event& b) {
                if (a.tick != b.tick) return a.tick < b.tick;
                return rank(a) < rank(b);
            });
            ChannelEvents& channel = song.channels[c];
            channel = {};
            for (const Event& e : events) {
                uint32_t tick = uint32_t(e.tick);
                lastTick = std::max<uint64_t>(lastTick, e.tick);
                switch (e.kind) {
                    case Kind::noteOn:
                    case Kind::noteOff: channel.notes.push_back({tick, e.a, e.b}); break;
                    case Kind::program: channel.programs.push_back({tick, e.a}); break;
                    case Kind::controller: channel.controllers[e.a - 1].push_back({tick, e.b}); break;
                    case Kind::bend: channel.bends.push_back({tick, e.a, e.b}); break;
                }
            }
            if (channel.notes.empty() && !events.empty())
                errors.push_back({0, "channel " + std::to_string(c) +
                                         " has events but no notes; a channel without notes "
                                         "cannot carry programs, controllers or bends"});
        }
        song.songLength = uint32_t(songLength.value_or(lastTick));
        // Line order; errors of the source as a whole come last.
        auto order = [](const SourceError& e) { return e.line == 0 ? INT32_MAX : e.line; };
        std::stable_sort(errors.begin(), errors.end(),
                         [&](const SourceError& a, const SourceError& b) { return order(a) < order(b); });
    }
};

}  // namespace

bool compileSongSource(std::string_view source, SongDescription& song,
                       std::vector<SourceError>& errors, std::vector<SourceError>& warnings) {
    size_t before = errors.size();
    Compiler compiler(song, errors, warnings);
    compiler.run(source);
    return errors.size() == before;
}

bool compileSongSource(std::string_view source, SongDescription& song,
                       std::vector<SourceError>& errors) {
    std::vector<SourceError> warnings;
    return compileSongSource(source, song, errors, warnings);
}
