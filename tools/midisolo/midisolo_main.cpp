// midisolo: lists the MIDI channels that play notes in a Standard MIDI File,
// or writes a copy of the file that keeps one channel's messages only, for
// measuring that channel alone through any renderer. The copy keeps every
// meta event (tempo, time signatures, texts) and the tracks' lengths; the
// other channels' messages and SysEx messages (of which the reader keeps
// only a mark) are left out. Each message is written with its own status
// byte, without running status.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/midi/midi_file.h"
#include "tools/songtools/bounded_file.h"
#include "tools/songtools/replace_file.h"

namespace {

const char kUsage[] =
    "usage: midisolo FILE.mid            lists the channels with notes (1..16), one a line\n"
    "       midisolo FILE.mid CH OUT.mid writes FILE.mid with only channel CH's messages\n";

std::vector<uint8_t> soloFile(const MidiFile& file, int channel) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    putMidiBig(out, file.format, 2);
    putMidiBig(out, uint32_t(file.tracks.size()), 2);
    if (file.smpte) {
        // The division's high byte is minus the frame rate; 29 stands for 29.97.
        out.push_back(uint8_t(-int(file.framesPerSecond)));
        out.push_back(file.ticksPerFrame);
    } else {
        putMidiBig(out, file.ticksPerQuarter, 2);
    }
    for (const MidiTrack& track : file.tracks) {
        std::vector<uint8_t> data;
        uint64_t previous = 0;
        for (const MidiEvent& e : track.events) {
            if (e.kind == MidiEventKind::sysex) continue;
            if (e.kind == MidiEventKind::channel && (e.status & 15) != channel) continue;
            putMidiQuantity(data, uint32_t(e.tick - previous));
            previous = e.tick;
            data.push_back(e.status);
            if (e.kind == MidiEventKind::meta) {
                data.push_back(e.data1);
                putMidiQuantity(data, uint32_t(e.payload.size()));
                data.insert(data.end(), e.payload.begin(), e.payload.end());
            } else {
                data.push_back(e.data1);
                if (channelMessageDataBytes(e.status) == 2) data.push_back(e.data2);
            }
        }
        putMidiQuantity(data, uint32_t(track.endTick - previous));
        data.insert(data.end(), {0xFF, kMetaEndOfTrack, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        putMidiBig(out, uint32_t(data.size()), 4);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    BoundedFile input = readBoundedFile(argv[1]);
    if (!input.ok) {
        std::fprintf(stderr, "midisolo: %s\n", input.error.c_str());
        return 1;
    }
    MidiFile file;
    MidiError error;
    if (!readMidiFile(input.bytes, file, error)) {
        std::fprintf(stderr, "midisolo: %s: byte %zu: %s\n", argv[1], error.offset, error.message.c_str());
        return 1;
    }
    if (argc == 2) {
        bool notes[16] = {};
        for (const MidiTrack& track : file.tracks)
            for (const MidiEvent& e : track.events)
                if (e.kind == MidiEventKind::channel && (e.status & 0xF0) == 0x90 && e.data2 > 0)
                    notes[e.status & 15] = true;
        for (int c = 0; c < 16; ++c)
            if (notes[c]) std::printf("%d\n", c + 1);
        return 0;
    }
    char* end = nullptr;
    long channel = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || channel < 1 || channel > 16) {
        std::fprintf(stderr, "midisolo: the channel must be 1..16, not \"%s\"\n", argv[2]);
        return 2;
    }
    if (sameFile(argv[1], argv[3])) {
        std::fprintf(stderr, "midisolo: %s is the input; the copy would destroy it\n", argv[3]);
        return 1;
    }
    removeTemporaryOnSignals();
    std::vector<uint8_t> bytes = soloFile(file, int(channel - 1));
    std::string writeError;
    if (!writeFileReplacing(argv[3], std::string(bytes.begin(), bytes.end()), &writeError)) {
        std::fprintf(stderr, "midisolo: %s\n", writeError.c_str());
        return 1;
    }
    return 0;
}
