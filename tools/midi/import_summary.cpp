/*
 * Measures a song in two passes and prints the result as text. The first walks each channel's
 * notes, filling that channel's load and appending a +1 or -1 per counted event to one list shared
 * by all channels; sorted by tick and summed, that list gives the song's own peak. The second
 * replays the ticks across the channels and adds up the MIDI bytes of each step. The summary only
 * formats these figures beside the import's report, so the song has to be measured first.
 */
#include "tools/midi/import_summary.h"

#include <algorithm>
#include <sstream>

#include "dsp/little_endian.h"
#include "dsp/patch_layout.h"
#include "player/midi_stream.h"

namespace {

// Peaks are taken where a tick's note events are all done: they go out in
// one step, before the next block starts any voice.
void measureChannel(const SongDescription& song, int c, ChannelLoad& load,
                    std::vector<std::pair<uint32_t, int>>& changes) {
    const ChannelEvents& channel = song.channels[c];
    uint8_t held[128] = {};
    uint32_t now = 0;
    size_t nextProgram = 0;
    uint8_t program = 0;
    for (size_t i = 0; i < channel.notes.size(); ++i) {
        const NoteEvent& note = channel.notes[i];
        // Changes up to and including the note's tick are taken first: with programs at ticks 0
        // and 96, a note at 96 is measured against the second. Both columns have to be in tick
        // order, since neither index goes back.
        while (nextProgram < channel.programs.size() && channel.programs[nextProgram].tick <= note.tick)
            program = channel.programs[nextProgram++].value;
        if (note.velocity > 0) {
            load.notes += 1;
            held[note.note & 0x7F] += 1;
            now += 1;
            changes.push_back({note.tick, +1});
        } else if (held[note.note & 0x7F] > 0) {
            // Reached only for a key counted as down. Any other release is skipped, so now cannot
            // wrap below zero and the shared list gets each -1 after its +1.
            held[note.note & 0x7F] -= 1;
            now -= 1;
            changes.push_back({note.tick, -1});
        }
        // With one note held, a tick that strikes two and then releases the old one runs 1, 2, 3,
        // 2; only the final 2 is compared.
        bool tickDone = i + 1 == channel.notes.size() || channel.notes[i + 1].tick != note.tick;
        if (tickDone && now > load.peakHeld) {
            load.peakHeld = now;
            load.peakTick = note.tick;
            load.limitAtPeak = patchPolyphony(song.patchData, program);
        }
    }
}

// Replays the sequencer's steps over absolute ticks and records the steps
// whose stream would not fit.
struct StreamReplay {
    // One event column with its type erased, so that programs, controllers, bends and notes can
    // sit in one list. It borrows the song's storage, which must stay unchanged while the replay
    // runs.
    struct Column {
        const void* events;
        size_t count;
        size_t next = 0;
        uint32_t (*tickOf)(const void* events, size_t i);
    };

    template <typename Event>
    static Column column(const std::vector<Event>& events) {
        return {events.data(), events.size(), 0,
                [](const void* e, size_t i) { return static_cast<const Event*>(e)[i].tick; }};
    }

    static bool due(const Column& c, uint32_t tick) { return c.next < c.count && c.tickOf(c.events, c.next) == tick; }

    static void run(const SongDescription& song, std::vector<OverfullStep>& out) {
        std::vector<Column> columns[16];
        for (int c = 0; c < 16; ++c) {
            const ChannelEvents& channel = song.channels[c];
            if (channel.notes.empty()) continue;
            // The push order is the sending order, and the status choice below reads the message
            // kind from the index: 0 program, 1 to 7 controllers, 8 bends, last notes. The two
            // must change together.
            columns[c].push_back(column(channel.programs));
            for (const auto& controller : channel.controllers) columns[c].push_back(column(controller));
            columns[c].push_back(column(channel.bends));
            columns[c].push_back(column(channel.notes));
        }
        // Message sizes without status: program 1, controller 2, bend 2, note 2.
        while (true) {
            // Ticks have 32 bits, so this start value lies above every real one and survives only
            // when all columns are used up. Any other pass consumes at least one event, so the
            // loop ends.
            uint64_t tick = UINT64_MAX;
            for (const auto& channel : columns)
                for (const Column& col : channel)
                    if (col.next < col.count) tick = std::min<uint64_t>(tick, col.tickOf(col.events, col.next));
            if (tick == UINT64_MAX) return;
            uint32_t bytes = 1;  // the terminator
            int status = -1;
            for (int c = 0; c < 16; ++c) {
                for (size_t k = 0; k < columns[c].size(); ++k) {
                    Column& col = columns[c][k];
                    bool notes = k + 1 == columns[c].size();
                    int messageStatus = k == 0 ? 0xC0 + c : notes ? 0x90 + c : k == 8 ? 0xE0 + c : 0xB0 + c;
                    uint32_t dataBytes = k == 0 ? 1 : 2;
                    while (due(col, uint32_t(tick))) {
                        // A status byte is counted only when it differs from the previous
                        // message's. A step of three notes on one channel needs 1 + 3 + 2 + 2 = 8
                        // bytes.
                        bytes += dataBytes + (messageStatus != status ? 1 : 0);
                        status = messageStatus;
                        col.next += 1;
                        // A second event in the same column and tick waits for another pass, which
                        // finds that tick again and sizes it as a new step, so one tick can be
                        // recorded twice.
                        if (!notes) break;
                    }
                }
            }
            if (bytes > uint32_t(kMidiStreamBytes)) out.push_back({uint32_t(tick), bytes});
        }
    }
};

std::string channelName(int c) {
    return "channel " + std::to_string(c + 1);
}

}  // namespace

int patchPolyphony(const std::vector<uint8_t>& bank, uint8_t program) {
    // The bank opens with 4-byte offsets, one per program: program 5 uses bytes 20 to 23 and needs
    // at least 24 bytes. The 64-bit sums keep a large offset from wrapping past the checks.
    uint64_t entry = uint64_t(program) * 4;
    if (entry + 4 > bank.size()) return -1;
    uint64_t offset = readLittleEndian32(bank.data() + entry);
    if (offset + kPatchModEntries > bank.size()) return -1;
    return bank[offset + kPatchPolyphony];
}

SongLoad measureSong(const SongDescription& song) {
    SongLoad load;
    // Adding up the channel peaks would not give the song's peak: if channel 1 holds 3 notes at
    // tick 0 and 1 at tick 96, where channel 2 holds 3, the song's peak is 4, not 6.
    std::vector<std::pair<uint32_t, int>> changes;
    for (int c = 0; c < 16; ++c) measureChannel(song, c, load.channels[c], changes);
    // Within one tick the counting order does not matter for the peak once
    // the ticks are in order: note-ons and note-offs of a tick all go out in
    // one step, before the next block starts any voice.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    int64_t now = 0;
    for (size_t i = 0; i < changes.size(); ++i) {
        now += changes[i].second;
        bool tickDone = i + 1 == changes.size() || changes[i + 1].first != changes[i].first;
        if (tickDone && now > int64_t(load.peakHeld)) {
            load.peakHeld = uint32_t(now);
            load.peakTick = changes[i].first;
        }
    }
    StreamReplay::run(song, load.overfullSteps);
    return load;
}

std::string importSummary(const ImportReport& report, const SongLoad& load,
                          const SongDescription& song, bool generalMidi) {
    std::ostringstream out;
    uint64_t kept = 0;
    for (const ChannelLoad& channel : load.channels) kept += channel.notes;
    // The unsigned difference would wrap if more notes were kept than read, so that case prints 0.
    out << "notes: " << report.notesRead << " read, " << kept << " kept, "
        << (report.notesRead > kept ? report.notesRead - kept : 0) << " dropped";
    if (report.restruck > 0) out << "; " << report.restruck << " struck again under the pedal";
    if (report.doubled > 0) out << "; " << report.doubled << " struck again while down (each on a voice of its own)";
    out << "\n";

    out << "notes per channel:";
    for (int c = 0; c < 16; ++c)
        if (load.channels[c].notes > 0) out << " " << c + 1 << ": " << load.channels[c].notes;
    out << "\n";

    if (generalMidi) {
        bool any = false;
        std::ostringstream drums;
        for (int g = 0; g < kDrumGroups; ++g) {
            if (report.drums.channel[g] < 0) continue;
            drums << (any ? ", " : " ") << drumGroupName(DrumGroup(g)) << " on "
                  << channelName(report.drums.channel[g]);
            any = true;
        }
        if (any) out << "drums of channel 10:" << drums.str() << "\n";
    }
    if (load.channels[kSpeechChannel].notes > 0) {
        out << "channel 16 is the speech channel: its " << load.channels[kSpeechChannel].notes
            << " notes drive the waits of the speech text";
        // Only the first case that applies is named; a song with texts but neither report entry
        // gets no remark.
        if (report.lyricsAsText) out << " (made from the file's lyrics)";
        else if (report.textsFromFile > 0) out << " (the file's " << report.textsFromFile << " speech texts)";
        else if (song.texts.empty()) out << " (there is no text: it speaks silence)";
        out << "\n";
    }

    if (report.dropped.empty()) {
        out << "dropped: nothing\n";
    } else {
        out << "dropped:";
        bool first = true;
        for (const auto& [what, count] : report.dropped) {
            out << (first ? " " : ", ") << what << " x" << count;
            first = false;
        }
        out << "\n";
    }

    out << "peak polyphony in held notes:";
    for (int c = 0; c < 16; ++c) {
        const ChannelLoad& channel = load.channels[c];
        if (channel.notes == 0) continue;
        out << " " << c + 1 << ": " << channel.peakHeld << "/" << channel.limitAtPeak;
    }
    out << " (held/patch limit); all channels " << load.peakHeld << " of " << kEngineVoices
        << " voices at tick " << load.peakTick << "\n";
    for (int c = 0; c < 16; ++c) {
        const ChannelLoad& channel = load.channels[c];
        // Compared as signed numbers, so the -1 of a program without a complete patch counts as a
        // limit that is exceeded.
        if (channel.notes > 0 && int(channel.peakHeld) > channel.limitAtPeak)
            out << "warning: " << channelName(c) << " holds " << channel.peakHeld
                << " notes at tick " << channel.peakTick << ", over its patch's limit of "
                << channel.limitAtPeak << ": notes steal voices of the channel\n";
    }
    if (load.peakHeld > kEngineVoices)
        out << "warning: " << load.peakHeld << " notes are held at tick " << load.peakTick
            << ", more than the " << kEngineVoices << " voices: notes steal voices\n";
    for (const OverfullStep& step : load.overfullSteps)
        out << "warning: at tick " << step.tick << " one step needs " << step.bytes
            << " MIDI bytes, more than the " << kMidiStreamBytes
            << "-byte stream: the rest follows in the next step at the same tick\n";
    for (const std::string& warning : report.warnings) out << "warning: " << warning << "\n";
    return out.str();
}
