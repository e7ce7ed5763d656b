#include "tools/songtools/song_writer.h"

#include <algorithm>
#include <stdexcept>

#include "engine/synth_engine.h"

namespace {

constexpr uint32_t kMaxDelta = 0xFFFFFF;  // tick deltas are stored in three bytes
constexpr size_t kSpeechBlockLimit = 0x2000;  // from this size on the loader ignores the block
constexpr size_t kTextSlots = 256;

void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// One event column under construction: k planes of n bytes. Byte j of event
// i goes to plane j at position i; the planes are appended one after another.
struct PlanarColumn {
    std::vector<std::vector<uint8_t>> planes;
    uint32_t previousTick = 0;
    const char* what;

    PlanarColumn(size_t bytesPerEvent, const char* columnName)
        : planes(bytesPerEvent), what(columnName) {}

    void addTick(uint32_t tick) {
        if (tick < previousTick)
            throw std::invalid_argument(std::string(what) + ": tick " + std::to_string(tick) +
                                        " comes after tick " + std::to_string(previousTick));
        uint32_t delta = tick - previousTick;
        if (delta > kMaxDelta)
            throw std::invalid_argument(std::string(what) + ": a gap of " + std::to_string(delta) +
                                        " ticks does not fit 24 bits");
        planes[0].push_back(uint8_t(delta));
        planes[1].push_back(uint8_t(delta >> 8));
        planes[2].push_back(uint8_t(delta >> 16));
        previousTick = tick;
    }

    void appendTo(std::vector<uint8_t>& out) const {
        for (const auto& plane : planes) out.insert(out.end(), plane.begin(), plane.end());
    }
};

// Value bytes are stored as differences modulo 256 from the same byte of the
// column's previous event; the first event differs from 0.
struct DeltaValue {
    uint8_t previous = 0;
    uint8_t next(uint8_t value) {
        uint8_t stored = uint8_t(value - previous);
        previous = value;
        return stored;
    }
};

void writeCount(std::vector<uint8_t>& out, size_t count, const char* what) {
    if (count > 0xFFFFFFFFu) throw std::invalid_argument(std::string(what) + ": too many events");
    putU32(out, uint32_t(count));
}

void writeValueColumn(std::vector<uint8_t>& out, const std::vector<ValueEvent>& events,
                      const char* what) {
    writeCount(out, events.size(), what);
    PlanarColumn column(4, what);
    DeltaValue value;
    for (const ValueEvent& e : events) {
        column.addTick(e.tick);
        column.planes[3].push_back(value.next(e.value));
    }
    column.appendTo(out);
}

// A column of two running values per event (notes: key and velocity; bends:
// their two data bytes), each delta-coded on its own plane.
template <typename Event>
void writePairColumn(std::vector<uint8_t>& out, const std::vector<Event>& events,
                     const char* what, uint8_t Event::*firstField, uint8_t Event::*secondField) {
    writeCount(out, events.size(), what);
    PlanarColumn column(5, what);
    DeltaValue first, second;
    for (const Event& e : events) {
        column.addTick(e.tick);
        column.planes[3].push_back(first.next(e.*firstField));
        column.planes[4].push_back(second.next(e.*secondField));
    }
    column.appendTo(out);
}

// A channel's notes with every gap beyond the 24 bits of a delta bridged.
// The bridges are note-offs of a key that is not sounding on the channel
// at that point (more note-offs than note-ons so far): the engine releases
// only a held voice of the key, so they do nothing. Channel 15's note-offs
// move its speech on, so its gaps are left for addTick to refuse. A song
// with held notes whose last event lies far behind the other columns (a
// MIDI file's notes without note-off end at the file's end) needs them.
std::vector<NoteEvent> bridgedNotes(const std::vector<NoteEvent>& notes, int channel) {
    if (channel == kSpeechChannel) return notes;
    std::vector<NoteEvent> out;
    uint32_t sounding[256] = {};  // note-ons not yet ended, by key
    uint32_t previous = 0;
    for (const NoteEvent& e : notes) {
        while (e.tick > previous && e.tick - previous > kMaxDelta) {
            const size_t key = size_t(std::find(sounding, sounding + 128, 0u) - sounding);
            if (key == 128) break;  // every key sounds: no bridge; addTick refuses the gap
            previous += kMaxDelta;
            out.push_back({previous, uint8_t(key), 0});
        }
        if (e.velocity != 0)
            sounding[e.note] += 1;
        else if (sounding[e.note] > 0)
            sounding[e.note] -= 1;
        out.push_back(e);
        previous = std::max(previous, e.tick);
    }
    return out;
}

bool hasEventsBesideNotes(const ChannelEvents& channel) {
    if (!channel.programs.empty() || !channel.bends.empty()) return true;
    for (const auto& controller : channel.controllers)
        if (!controller.empty()) return true;
    return false;
}

void writeChannel(std::vector<uint8_t>& out, const ChannelEvents& channel, int index) {
    if (channel.notes.empty()) {
        if (hasEventsBesideNotes(channel))
            throw std::invalid_argument("channel " + std::to_string(index) +
                                        ": events on a channel without notes");
        putU32(out, 0);
        return;
    }

    writePairColumn(out, bridgedNotes(channel.notes, index), "notes", &NoteEvent::note, &NoteEvent::velocity);
    writeValueColumn(out, channel.programs, "programs");
    writePairColumn(out, channel.bends, "bends", &BendEvent::first, &BendEvent::second);

    for (const auto& controller : channel.controllers) writeValueColumn(out, controller, "controller");
}

// Global events: the three delta planes, then the tempo words as one u32
// array (stored absolute), then the three time-signature planes.
void writeGlobalEvents(std::vector<uint8_t>& out, const std::vector<TempoEvent>& events) {
    PlanarColumn deltas(3, "tempo");
    for (const TempoEvent& e : events) deltas.addTick(e.tick);
    deltas.appendTo(out);
    for (const TempoEvent& e : events) putU32(out, e.tempo);
    for (const TempoEvent& e : events) out.push_back(e.numerator);
    for (const TempoEvent& e : events) out.push_back(e.denominator);
    for (const TempoEvent& e : events) out.push_back(e.third);
}

void writeBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& block) {
    writeCount(out, block.size(), "block");
    out.insert(out.end(), block.begin(), block.end());
}

// Speech block: text count, one offset per text counted from the block's
// first byte, then the zero-terminated texts in slot order.
std::vector<uint8_t> speechBlock(const std::vector<std::string>& texts) {
    std::vector<uint8_t> block;
    if (texts.empty()) return block;
    if (texts.size() > kTextSlots)
        throw std::invalid_argument("speech: more than 256 texts");
    putU32(block, uint32_t(texts.size()));
    size_t offset = 4 + 4 * texts.size();
    for (const std::string& text : texts) {
        if (text.find('\0') != std::string::npos)
            throw std::invalid_argument("speech: a text holds a zero byte");
        putU32(block, uint32_t(offset));
        offset += text.size() + 1;
    }
    if (offset >= kSpeechBlockLimit)
        throw std::invalid_argument("speech: the texts take " + std::to_string(offset) +
                                    " bytes, the block holds at most 8191");
    for (const std::string& text : texts) {
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0);
    }
    return block;
}

}  // namespace

std::vector<uint8_t> writeSongImage(const SongDescription& song) {
    std::vector<uint8_t> out;
    putU32(out, song.ticksPerQuarter);
    putU32(out, song.songLength);
    writeCount(out, song.globalEvents.size(), "tempo");
    writeGlobalEvents(out, song.globalEvents);
    for (int c = 0; c < 16; ++c) writeChannel(out, song.channels[c], c);
    writeBlock(out, song.globalBlock);
    writeBlock(out, song.patchData);
    writeBlock(out, speechBlock(song.texts));
    return out;
}

std::vector<uint8_t> writePatchBank(const std::vector<PatchDescription>& patches) {
    std::vector<uint8_t> bank;
    size_t offset = 4 * patches.size();
    for (const PatchDescription& patch : patches) {
        if (patch.mods.size() > 255)
            throw std::invalid_argument("patch: more than 255 modulation entries");
        putU32(bank, uint32_t(offset));
        offset += kPatchModEntries + kModEntryBytes * patch.mods.size();
    }
    for (const PatchDescription& patch : patches) {
        bank.insert(bank.end(), patch.params.begin(), patch.params.end());
        bank.push_back(uint8_t(patch.mods.size()));
        for (const auto& mod : patch.mods) bank.insert(bank.end(), mod.begin(), mod.end());
    }
    return bank;
}

bool usableMarkerName(std::string_view name) {
    if (name.empty() || name.size() > kMarkerNameMost) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
    return true;
}
