#include "tools/midi/midi_import.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "tools/songtools/song_source.h"

namespace {

constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter: 120 per minute
constexpr uint8_t kControllerVolume = 7;
constexpr uint8_t kControllerPan = 10;
constexpr uint8_t kControllerExpression = 11;
constexpr uint8_t kSustainPedal = 64;
constexpr uint8_t kPedalDown = 64;          // controller values from here on hold
constexpr uint8_t kBendCentre = 64;         // high byte of an unbent pitch (0x2000)
constexpr size_t kLongestSpeechText = 8000; // the speech block must stay below 8192 bytes
constexpr uint32_t kLongestNoteGap = 0xFFFFFF;  // ticks: a song's deltas hold 24 bits

// Drum groups in the order they claim channels: the first used one stays on
// the drum channel itself. A group that finds no free channel plays on the
// group named here instead.
constexpr DrumGroup kClaimOrder[kDrumGroups] = {kick, snare, hat, cymbal, tom};
// Indexed by the group's enum value, unlike the list above, which is a sequence; reordering the
// enum means reordering this table.
constexpr DrumGroup kFallback[kDrumGroups] = {kick, kick, snare, kick, hat};

std::string controllerName(uint8_t number) {
    static const std::map<uint8_t, const char*> kNames = {
        {0, "bank select"},   {5, "portamento time"}, {8, "balance"},       {10, "pan"},         {11, "expression"},
        {32, "bank select"},  {65, "portamento"},   {66, "sostenuto"},   {67, "soft pedal"},
        {91, "reverb"},       {93, "chorus"},       {100, "RPN"},        {101, "RPN"},
        {98, "NRPN"},         {99, "NRPN"},         {38, "data entry"},
        {120, "all sound off"}, {121, "reset all controllers"}, {123, "all notes off"}};
    auto found = kNames.find(number);
    return "controller " + std::to_string(number) +
           (found != kNames.end() ? std::string(" (") + found->second + ")" : std::string());
}

// Also a key of the dropped counts: type 0x03 gives "meta event (track name)", an unlisted 0x0A
// "meta event (type 10)".
std::string metaName(uint8_t type) {
    static const std::map<uint8_t, const char*> kNames = {
        {0x00, "sequence number"}, {0x01, "text"},        {0x02, "copyright"},
        {0x03, "track name"},      {0x04, "instrument name"}, {0x05, "lyric"},
        {0x06, "marker"},          {0x07, "cue point"},   {0x20, "channel prefix"},
        {0x21, "port"},            {0x54, "SMPTE offset"}, {0x59, "key signature"},
        {0x7F, "sequencer-specific"}};
    auto found = kNames.find(type);
    return std::string("meta event (") + (found != kNames.end() ? found->second : "type " + std::to_string(type)) + ")";
}

// Notes of one played key that sound: struck and not yet released, and
// released while the pedal was down.
struct Key {
    // Counts rather than flags, because one key can sound several times at once and each strike
    // needs its own note-off in the song.
    uint32_t down = 0;
    uint32_t held = 0;
};

struct Mapper {
    const MidiFile& file;
    const PatchSource& patches;
    const ImportOptions& options;
    SongDescription& song;
    ImportReport& report;

    std::vector<const MidiEvent*> events;  // every track, merged in tick order
    uint64_t endTick = 0;
    bool takenByDrums[16] = {};  // MIDI channels without notes that a drum group plays on
    bool groupUsed[kDrumGroups] = {};
    Key keys[16][128] = {};  // by song channel and played key
    bool pedal[16] = {};     // by MIDI channel
    bool hasNotes[16] = {};  // by MIDI channel: a note-on with a velocity above 0
    uint8_t bendHigh[16] = {};  // by MIDI channel: the latest bend's high byte
    // By MIDI channel, with the default bank: the file's volume, expression
    // and pan, which reach the patches as a level and a pan of their own.
    uint8_t volume[16] = {}, expression[16] = {}, pan[16] = {};
    uint8_t programOf[16] = {};  // the latest program change, 0 before any

    bool splitDrums() const { return patches.generalMidi; }

    void drop(const std::string& what) { report.dropped[what] += 1; }

    // ------------------------------------------------------------ set-up

    void merge() {
        // The song ends with its longest track, so the latest end of all tracks is kept.
        for (const MidiTrack& track : file.tracks) {
            endTick = std::max(endTick, track.endTick);
            for (const MidiEvent& e : track.events) events.push_back(&e);
        }
        // Stable: events of one tick keep their track order and their order
        // within the track.
        std::stable_sort(events.begin(), events.end(),
                         [](const MidiEvent* a, const MidiEvent* b) { return a->tick < b->tick; });
        // This scan has to cover the whole file before any event is mapped: whether a channel is
        // free for drums depends on notes that may come much later. A note-on with velocity 0 is a
        // release and does not make a channel used.
        for (const MidiEvent* e : events) {
            if (e->kind != MidiEventKind::channel) continue;
            bool noteOn = (e->status & 0xF0) == 0x90 && e->data2 > 0;
            if (noteOn) hasNotes[e->status & 15] = true;
            if (noteOn && (e->status & 15) == kDrumChannel) groupUsed[drumKey(e->data1).group] = true;
        }
    }

    // Gives every used drum group a song channel in two passes. The first hands out the drum
    // channel and then the free channels, lowest first, until they run out; the second puts the
    // remaining groups on a channel already given. A negative entry means that the group has no
    // channel, which is why the report must be fresh when this runs.
    void routeDrums() {
        DrumRouting& routing = report.drums;
        std::vector<int> freeChannels;
        for (int c = 0; c < 16; ++c)
            if (!hasNotes[c] && c != kDrumChannel && c != kSpeechChannel) freeChannels.push_back(c);
        bool drumChannelTaken = false;
        size_t nextFree = 0;
        for (DrumGroup group : kClaimOrder) {
            if (!groupUsed[group]) continue;
            if (!drumChannelTaken) {
                routing.channel[group] = kDrumChannel;
                drumChannelTaken = true;
            } else if (nextFree < freeChannels.size()) {
                // Marking the channel makes channelMessage drop the file's own events on it, which
                // would otherwise change how the drums sound.
                routing.channel[group] = freeChannels[nextFree];
                takenByDrums[freeChannels[nextFree++]] = true;
            }
        }
        for (DrumGroup group : kClaimOrder) {
            if (!groupUsed[group] || routing.channel[group] >= 0) continue;
            DrumGroup other = group;
            // Follows the fallbacks until a group with a channel turns up. The number of hops is
            // limited because the chain may lead back to itself or to groups that are not used;
            // the drum channel is the last resort.
            for (int hops = 0; hops < kDrumGroups && routing.channel[other] < 0; ++hops)
                other = kFallback[other];
            routing.channel[group] = routing.channel[other] >= 0 ? routing.channel[other] : kDrumChannel;
            report.warnings.push_back(std::string("no free channel for the ") + drumGroupName(group) +
                                      " drums: they play on channel " +
                                      std::to_string(routing.channel[group] + 1) + " with its patch");
        }
    }

    // Song channels that the messages of MIDI channel `c` reach.
    std::vector<int> targets(int c) const {
        if (c != kDrumChannel || !splitDrums()) return {c};
        std::vector<int> out;
        for (int channel : report.drums.channel)
            if (channel >= 0 && std::find(out.begin(), out.end(), channel) == out.end())
                out.push_back(channel);
        return out;
    }

    // ------------------------------------------------------------ global events

    void globalEvents() {
        // Each global event of the song holds both tempo and time signature, while the file sends
        // them separately. `current` carries the latest values of both, so a change of one repeats
        // the other: a 3/4 signature after a tempo of 600000 is stored with 600000.
        uint32_t tempo = kDefaultTempo;
        TempoEvent current{0, tempo};
        if (file.smpte) {
            // Frames per second times ticks per frame ticks make one second:
            // a quarter of that many ticks at 1000000 microseconds. 29 is
            // 30000/1001 frames per second.
            current.tempo = file.framesPerSecond == 29 ? 1001000 : 1000000;
            song.globalEvents.push_back(current);
        }
        for (const MidiEvent* e : events) {
            if (e->kind != MidiEventKind::meta) continue;
            TempoEvent next = current;
            next.tick = uint32_t(e->tick);
            // The unsigned view keeps bytes from 0x80 up from turning negative. readEvents has
            // made sure that a tempo holds three bytes and a time signature four.
            const auto* p = reinterpret_cast<const uint8_t*>(e->payload.data());
            if (e->data1 == kMetaTempo) {
                if (file.smpte) {
                    drop("tempo event (the file is timed in SMPTE frames)");
                    continue;
                }
                next.tempo = clampedTempo(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], e->tick);
            } else if (e->data1 == kMetaTimeSignature) {
                next.numerator = p[0];
                // The file stores the exponent: 3 gives 8. The limit of 7 keeps the result at 128
                // or below; 256 would become 0 in a byte.
                next.denominator = uint8_t(1u << std::min<uint8_t>(p[1], 7));
                next.third = p[3];
            } else {
                continue;
            }
            // A tempo and a signature at the same tick end up as one event with both values, since
            // `next` began as a copy of the event it replaces.
            if (!song.globalEvents.empty() && song.globalEvents.back().tick == next.tick)
                song.globalEvents.back() = next;  // one global event per tick
            else
                song.globalEvents.push_back(next);
            current = next;
        }
    }

    // A tempo of 0 is legal in the file's three bytes but is raised to 1. Each change leaves a
    // warning, so the report shows where the timing departs from the file.
    uint32_t clampedTempo(uint32_t tempo, uint64_t tick) {
        uint32_t clamped = std::clamp<uint32_t>(tempo, 1, kLongestTempo);
        if (clamped != tempo)
            report.warnings.push_back("tempo " + std::to_string(tempo) + " at tick " +
                                      std::to_string(tick) + " clamped to " + std::to_string(clamped) +
                                      " microseconds per quarter (the pacing holds 1 to " +
                                      std::to_string(kLongestTempo) + ")");
        return clamped;
    }

    // ------------------------------------------------------------ channel events

    void noteOff(int channel, uint8_t key, uint32_t tick) {
        // The song format writes a release as a note with velocity 0.
        song.channels[channel].notes.push_back({tick, key, 0});
    }

    void noteOffs(int channel, uint8_t key, uint32_t count, uint32_t tick) {
        for (uint32_t i = 0; i < count; ++i) noteOff(channel, key, tick);
    }

    // A key that only the pedal still holds is struck anew: its old sound
    // ends there, as a piano's string is struck again. A key struck while it
    // is still down (two parts on one channel, overlapping notes) sounds
    // twice, each note to its own note-off, as the engine plays such notes
    // in a song.
    void noteOn(int midiChannel, uint8_t midiKey, uint8_t velocity, uint32_t tick) {
        report.notesRead += 1;
        auto [channel, key] = playedKey(midiChannel, midiKey);
        Key& state = keys[channel][key];
        if (state.held > 0) {
            report.restruck += 1;
            noteOffs(channel, key, state.held, tick);
            state.held = 0;
        }
        if (state.down > 0) report.doubled += 1;
        state.down += 1;
        song.channels[channel].notes.push_back({tick, key, playedVelocity(midiChannel, midiKey, velocity)});
    }

    void noteRelease(int midiChannel, uint8_t midiKey, uint32_t tick) {
        auto [channel, key] = playedKey(midiChannel, midiKey);
        // A drum group that no note-on uses has no channel.
        if (channel < 0 || keys[channel][key].down == 0) {
            drop("note-off of a key that is not sounding");
            return;
        }
        Key& state = keys[channel][key];
        // The release moves one strike from down to held while the pedal is down, and its note-off
        // is written later by a pedal release, a new strike or the end of the file.
        state.down -= 1;
        if (pedal[midiChannel])
            state.held += 1;
        else
            noteOff(channel, key, tick);
    }

    void pedalChange(int midiChannel, uint8_t value, uint32_t tick) {
        bool down = value >= kPedalDown;
        // Pedals often send a run of values; 127 followed by 90 is still down and changes nothing.
        // Only a crossing of 64 acts.
        if (down == pedal[midiChannel]) return;
        pedal[midiChannel] = down;
        if (down) return;
        // Ends only the held strikes; keys still down go on sounding. On the split drum channel
        // the held keys may be spread over several song channels, so all targets are searched.
        for (int channel : targets(midiChannel)) {
            for (int key = 0; key < 128; ++key) {
                noteOffs(channel, uint8_t(key), keys[channel][key].held, tick);
                keys[channel][key].held = 0;
            }
        }
    }

    // Translates a key to where it plays in the song. Split drums change both parts: the group
    // picks the channel and the drum table picks the key. The channel is negative for a group that
    // no note-on uses.
    std::pair<int, uint8_t> playedKey(int midiChannel, uint8_t key) const {
        if (midiChannel != kDrumChannel || !splitDrums()) return {midiChannel, key};
        DrumKey drum = drumKey(key);
        return {report.drums.channel[drum.group], drum.key};
    }

    // The velocity a drum key plays with on its group's patch.
    uint8_t playedVelocity(int midiChannel, uint8_t key, uint8_t velocity) const {
        if (midiChannel != kDrumChannel || !splitDrums()) return velocity;
        uint32_t scaled = (uint32_t(velocity) * drumKey(key).velocityScale + kUnscaledVelocity / 2) /
                          kUnscaledVelocity;
        return uint8_t(std::clamp<uint32_t>(scaled, 1, 127));
    }

    void program(int c, uint8_t value, uint32_t tick) {
        if (splitDrums() && (c == kDrumChannel || c == kSpeechChannel)) {
            drop(c == kDrumChannel ? "program change on the drum channel 10"
                                   : "program change on the speech channel 16");
            return;
        }
        uint8_t patch = splitDrums() ? familyPatch(value) : value;
        song.channels[c].programs.push_back({tick, patch});
        // The engine sets controllers 1..6 to 0 at every program change,
        // which would put the bend controller at its lowest, a full bend
        // down: the current bend goes out again after it (the sequencer
        // sends a tick's program before its controllers).
        if (options.bendController > 0) bendController(c, tick);
        // The program's own level; controller 5 went to 0 with the program
        // change.
        if (splitDrums()) {
            programOf[c] = value;
            sendLevel(c, tick);
            sendController(c, kPanController, pan[c], tick);
        }
    }

    void sendController(int midiChannel, uint8_t number, uint8_t value, uint32_t tick) {
        for (int t : targets(midiChannel)) song.channels[t].controllers[number - 1].push_back({tick, value});
    }

    // The default bank's level and pan from the start: a channel's volume
    // is 100 before the file sets it, its expression 127 and its pan the
    // centre, where the engine starts its controllers at 127 and 0.
    void startGeneralMidiControllers() {
        std::fill(std::begin(volume), std::end(volume), kDefaultVolume);
        std::fill(std::begin(expression), std::end(expression), kDefaultExpression);
        std::fill(std::begin(pan), std::end(pan), kCentrePan);
        if (!splitDrums()) return;
        for (int c = 0; c < 16; ++c) {
            if (!hasNotes[c] || takenByDrums[c]) continue;
            sendLevel(c, 0);
            sendController(c, kPanController, pan[c], 0);
        }
    }

    // A controller message with the default bank: volume, expression and pan
    // become the bank's level and pan; true when the message was taken.
    bool generalMidiController(int c, uint8_t number, uint8_t value, uint32_t tick) {
        switch (number) {
            case kControllerVolume: volume[c] = value; break;
            case kControllerExpression: expression[c] = value; break;
            case kControllerPan:
                pan[c] = value;
                sendController(c, kPanController, value, tick);
                return true;
            case kPanController:
                drop(controllerName(number) + ", which carries the pan");
                return true;
            default: return false;
        }
        sendLevel(c, tick);
        return true;
    }

    // The drum channel plays no program: its groups' patches are set alone.
    void sendLevel(int c, uint32_t tick) {
        uint16_t gain = c == kDrumChannel ? kUnityGain : programGain(programOf[c]);
        sendController(c, kLevelController, generalMidiLevel(volume[c], expression[c], gain), tick);
    }

    // Repeats the channel's latest bend on the chosen controller, using only the high seven bits.
    // Callers must have checked that the option is not 0, since the index is one less than it.
    void bendController(int midiChannel, uint32_t tick) {
        for (int t : targets(midiChannel))
            song.channels[t].controllers[options.bendController - 1].push_back({tick, bendHigh[midiChannel]});
    }

    // A channel's bend starts at its centre, 64 in the high byte; the
    // engine's controllers start at 0.
    void centreBendControllers() {
        // Runs after the routing, which decides the targets, and before the first event, so that a
        // bend at tick 0 comes after the centre value. Channels without notes are left out, or
        // dropChannelsWithoutNotes would count centre values that the file never held.
        std::fill(std::begin(bendHigh), std::end(bendHigh), kBendCentre);
        if (options.bendController == 0) return;
        for (int c = 0; c < 16; ++c)
            if (hasNotes[c]) bendController(c, 0);
    }

    void channelMessage(const MidiEvent& e) {
        int c = e.status & 15;
        uint32_t tick = uint32_t(e.tick);
        // A channel without notes of its own may play drums; its own
        // controllers, programs and bends would then act on them.
        // The drum channel of a file without drum notes reaches no channel.
        if (takenByDrums[c] || targets(c).empty()) {
            drop("event on a channel without notes");
            return;
        }
        switch (e.status & 0xF0) {
            case 0x90:
                if (e.data2 > 0) {
                    noteOn(c, e.data1, e.data2, tick);
                    return;
                }
                [[fallthrough]];
            case 0x80: noteRelease(c, e.data1, tick); return;
            case 0xA0: drop("polyphonic aftertouch"); return;
            case 0xD0: drop("channel pressure"); return;
            case 0xC0: program(c, e.data1, tick); return;
            case 0xE0:
                for (int t : targets(c)) song.channels[t].bends.push_back({tick, e.data1, e.data2});
                bendHigh[c] = e.data2;
                if (options.bendController > 0) bendController(c, tick);
                return;
            case 0xB0:
                if (splitDrums() && generalMidiController(c, e.data1, e.data2, tick)) return;
                if (e.data1 >= 1 && e.data1 <= 7) {
                    for (int t : targets(c)) song.channels[t].controllers[e.data1 - 1].push_back({tick, e.data2});
                } else if (e.data1 == kSustainPedal) {
                    pedalChange(c, e.data2, tick);
                } else {
                    drop(controllerName(e.data1));
                }
                return;
        }
    }

    void endSoundingNotes() {
        uint32_t tick = uint32_t(endTick);
        std::optional<uint32_t> speechEnd;
        for (int channel = 0; channel < 16; ++channel) {
            // The song writer bridges a long gap before the file's end with
            // note-offs of keys that do not sound, except on the speech
            // channel, where every note-off moves the speech on: there the
            // notes end as late as one gap of the song's 24-bit deltas after
            // the channel's last note event allows.
            uint32_t end = tick;
            const std::vector<NoteEvent>& notes = song.channels[channel].notes;
            if (channel == kSpeechChannel && !notes.empty())
                end = uint32_t(std::min<uint64_t>(tick, uint64_t(notes.back().tick) + kLongestNoteGap));
            for (int key = 0; key < 128; ++key) {
                Key& state = keys[channel][key];
                report.endedAtEnd += state.down;
                if (end != tick && state.down + state.held > 0) speechEnd = end;
                noteOffs(channel, uint8_t(key), state.down + state.held, end);
                state = {};
            }
        }
        if (report.endedAtEnd > 0)
            report.warnings.push_back(std::to_string(report.endedAtEnd) +
                                      " notes had no note-off; they end at the file's end, tick " +
                                      std::to_string(tick) +
                                      (speechEnd ? ", on the speech channel 16 at tick " + std::to_string(*speechEnd)
                                                 : std::string()));
    }

    // Channels that hold no notes cannot carry other events in a song.
    void dropChannelsWithoutNotes() {
        for (ChannelEvents& channel : song.channels) {
            if (!channel.notes.empty()) continue;
            uint64_t count = channel.programs.size() + channel.bends.size();
            for (const auto& column : channel.controllers) count += column.size();
            if (count > 0) report.dropped["event on a channel without notes"] += count;
            channel = {};
        }
    }

    void generalMidiPrograms() {
        // When groups share a channel, the first in claim order sets the patch and the others find
        // a program already there. That first group is the one the channel was given to, because
        // channels run out in the same order.
        for (DrumGroup group : kClaimOrder) {
            int channel = report.drums.channel[group];
            if (channel < 0) continue;
            auto& programs = song.channels[channel].programs;
            if (programs.empty()) programs.push_back({0, uint8_t(kFirstDrumPatch + group)});
        }
        // Needs no check for an existing program, since program() drops those of this channel.
        if (!song.channels[kSpeechChannel].notes.empty())
            song.channels[kSpeechChannel].programs.push_back({0, kSpeechPatch});
    }

    // ------------------------------------------------------------ texts

    void lyrics() {
        // Turns the syllables into one speech text, each framed by "!" and "_ ": "Hel" becomes
        // "!Hel_ ". The two marks are removed from the syllable itself, where they would break the
        // frame, and so is everything outside printable ASCII. Blank syllables add nothing.
        std::string text;
        for (const MidiEvent* e : events) {
            if (e->kind != MidiEventKind::meta || e->data1 != kMetaLyric) continue;
            std::string syllable;
            for (char ch : e->payload)
                if (uint8_t(ch) >= 32 && uint8_t(ch) < 127 && ch != '!' && ch != '_') syllable += ch;
            if (syllable.find_first_not_of(' ') == std::string::npos) continue;
            std::string piece = "!" + syllable + "_ ";
            // Tested before appending, so the text is cut between syllables and never inside a
            // frame.
            if (text.size() + piece.size() > kLongestSpeechText) {
                report.warnings.push_back("the lyrics are cut after " + std::to_string(text.size()) +
                                          " characters of speech text");
                break;
            }
            text += piece;
        }
        if (text.empty()) return;
        song.texts = {text};
        report.lyricsAsText = true;
    }

    // The slot of a text meta event that carries a speech text (the
    // export's "speech text N: TEXT"), and where its text starts; -1 for
    // any other event.
    static int speechTextSlot(const MidiEvent& e, size_t& start) {
        if (e.kind != MidiEventKind::meta || e.data1 != kMetaText) return -1;
        const std::string_view data = e.payload;
        const std::string_view prefix = kSpeechTextPrefix;
        if (data.substr(0, prefix.size()) != prefix) return -1;
        size_t at = prefix.size();
        int slot = 0;
        while (at < data.size() && at < prefix.size() + 2 && data[at] >= '0' && data[at] <= '9')
            slot = slot * 10 + (data[at++] - '0');
        if (at == prefix.size() || slot >= kSpeechSlots || data.substr(at, 2) != ": ") return -1;
        start = at + 2;
        return slot;
    }

    // The speech texts the file carries, slot by slot (a slot it leaves out
    // is empty), each of the characters a speech text holds.
    void fileTexts() {
        std::vector<std::string> texts;
        size_t total = 0;
        for (const MidiEvent* e : events) {
            size_t start = 0;
            const int slot = speechTextSlot(*e, start);
            if (slot < 0) continue;
            std::string text;
            for (size_t i = start; i < e->payload.size(); ++i) {
                const char ch = e->payload[i];
                if (uint8_t(ch) >= 32 && uint8_t(ch) < 127 && ch != '"') text += ch;
            }
            if (total + text.size() > kLongestSpeechText) {
                report.warnings.push_back("the speech texts are cut after " + std::to_string(total) +
                                          " characters");
                break;
            }
            total += text.size();
            if (texts.size() <= size_t(slot)) texts.resize(size_t(slot) + 1);
            texts[size_t(slot)] = text;
        }
        if (texts.empty()) return;
        song.texts = texts;
        report.textsFromFile = texts.size();
    }

    // A marker comes over under its own name when that is a song's marker
    // name and not taken yet (names ignore case); the others are dropped.
    void marker(const MidiEvent& e) {
        const bool taken = std::any_of(song.markers.begin(), song.markers.end(),
                                       [&](const SongMarker& m) { return sameName(m.name, e.payload); });
        if (!usableMarkerName(e.payload) || taken || e.tick > UINT32_MAX) {
            drop("marker event with a name that is no song marker's or is taken");
            return;
        }
        song.markers.push_back({uint32_t(e.tick), e.payload});
    }

    void otherMeta(const MidiEvent& e) {
        size_t start = 0;
        switch (e.data1) {
            case kMetaTempo:
            case kMetaTimeSignature: return;  // global events
            case kMetaText:
                // Taken, or passed over for the patches' own texts.
                if (speechTextSlot(e, start) >= 0) return;
                drop(metaName(e.data1));
                return;
            case kMetaLyric:
                if (!report.lyricsAsText) drop("lyric event");
                return;
            case kMetaMarker: marker(e); return;
            default: drop(metaName(e.data1)); return;
        }
    }

    bool run(std::string& error) {
        if (options.bendController < 0 || options.bendController > 7)
            throw std::invalid_argument("the bend controller must be 1..7");
        merge();
        if (splitDrums() && (options.bendController == kPanController ||
                             options.bendController == kLevelController)) {
            error = "controller " + std::to_string(options.bendController) +
                    " cannot carry the bends: it carries the " +
                    (options.bendController == kPanController ? "pan" : "level") + " to the default bank";
            return false;
        }
        if (options.bendController > 0) {
            for (const MidiEvent* e : events) {
                if (e->kind == MidiEventKind::channel && (e->status & 0xF0) == 0xB0 &&
                    e->data1 == options.bendController) {
                    error = "controller " + std::to_string(options.bendController) +
                            " cannot carry the bends: channel " + std::to_string((e->status & 15) + 1) +
                            " uses it at tick " + std::to_string(e->tick);
                    return false;
                }
            }
        }
        if (splitDrums()) routeDrums();

        song = {};
        song.ticksPerQuarter = file.smpte ? uint32_t(file.ticksPerFrame) *
                                                (file.framesPerSecond == 29 ? 30 : file.framesPerSecond)
                                          : file.ticksPerQuarter;
        song.globalBlock = patches.song.globalBlock;
        song.patchData = patches.song.patchData;
        song.texts = patches.song.texts;
        if (song.texts.empty()) fileTexts();
        if (song.texts.empty() && hasNotes[kSpeechChannel]) lyrics();

        globalEvents();
        centreBendControllers();
        startGeneralMidiControllers();
        for (const MidiEvent* e : events) {
            if (e->kind == MidiEventKind::sysex)
                drop("SysEx");
            else if (e->kind == MidiEventKind::meta)
                otherMeta(*e);
            else
                channelMessage(*e);
        }
        endSoundingNotes();
        if (splitDrums()) generalMidiPrograms();
        dropChannelsWithoutNotes();

        if (!splitDrums()) {
            for (int c = 0; c < 16; ++c) {
                for (const ValueEvent& p : song.channels[c].programs) {
                    if (p.value < patches.patchCount) continue;
                    error = "program " + std::to_string(p.value) + " on channel " + std::to_string(c + 1) +
                            " (first at tick " + std::to_string(firstUse(c, p.value)) +
                            ") has no patch: the patch source holds programs 0 to " +
                            std::to_string(patches.patchCount - 1);
                    return false;
                }
            }
        }
        for (const ChannelEvents& channel : song.channels)
            for (const NoteEvent& n : channel.notes) song.songLength = std::max(song.songLength, n.tick);
        song.songLength = std::max<uint32_t>(song.songLength, uint32_t(endTick));
        return true;
    }

    // Programs were appended in tick order, so the first match is the earliest.
    uint32_t firstUse(int c, uint8_t program) const {
        for (const ValueEvent& p : song.channels[c].programs)
            if (p.value == program) return p.tick;
        return 0;
    }
};

}  // namespace

bool importMidi(const MidiFile& file, const PatchSource& patches, const ImportOptions& options,
                SongDescription& song, ImportReport& report, std::string& error) {
    // Clears counts and drum routing of an earlier import, on which the mapper would otherwise
    // build.
    report = {};
    Mapper mapper{file, patches, options, song, report, {}};
    return mapper.run(error);
}

const PatchSource& defaultPatchSource() {
    // Compiled on the first call and shared by all later ones. A built-in bank that fails to
    // compile is a fault of the program, not of the user's input, so it throws a logic_error.
    static const PatchSource source = [] {
        PatchSource out;
        std::vector<SourceError> errors;
        if (!compileSongSource(defaultBankSource(), out.song, errors))
            throw std::logic_error("the default bank does not compile: line " +
                                   std::to_string(errors.front().line) + ": " + errors.front().message);
        out.patchCount = kDefaultBankPatches;
        out.generalMidi = true;
        return out;
    }();
    return source;
}
