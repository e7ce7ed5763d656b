// render: plays a song offline through the player, with no audio device, and
// writes the sound to a WAVE file.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/synth_engine.h"
#include "player/song_image.h"
#include "song/embedded_song.h"
#include "song/embedded_song_markers.h"
#if defined(NUVRAK_HAVE_SAMPLERATE)
#include "tools/render/sample_rate_change.h"
#endif
#include "tools/midi/song_conversion.h"
#include "tools/songtools/bounded_file.h"
#include "tools/songtools/song_source_names.h"
#include "tools/songtools/song_image_reader.h"
#include "tools/songtools/song_writer.h"
#include "tools/songtools/replace_file.h"
#include "tools/songtools/wav_writer.h"

namespace {

// The exit codes are part of the interface and are spelled out at the end of kHelp, so both must
// change together.
constexpr int kWritten = 0;
constexpr int kWriteFailed = 1;
constexpr int kBadInput = 2;
// Upper limit of every option given in seconds. The message in seconds() writes the number out and
// must follow a change here.
constexpr double kLongestSeconds = 3600.0;

// Goes to standard error after each refusal, and to standard output ahead of kHelp.
const char kUsage[] =
    "usage: render [--song FILE] [--seed N] [--float] [--tail SECONDS] [--max-seconds S]\n"
    "              [--from TIME] [--to TIME] [--solo CH[,CH...]] [--mute CH[,CH...]]\n"
    "              [--stats] [--threads N] [--rate R] OUT.wav\n";

// The limits and defaults in this text are typed by hand. parseArguments and the constants it uses
// decide what really holds, so a change there needs one here.
const char kHelp[] =
    "Renders a song offline through the player's own path, without any audio\n"
    "device, into a 44100 Hz stereo WAVE file (or at another rate, --rate).\n"
    "\n"
    "  --song FILE        render this song instead of the embedded song: a song\n"
    "                     image (as songc writes it), or a song source or a MIDI\n"
    "                     file (with the General MIDI bank), compiled as songc\n"
    "                     compiles it\n"
    "  --seed N           seed of the voices' random sequence (default 1); the same\n"
    "                     song and seed always give the same bytes\n"
    "  --float            write 32-bit float samples instead of 16-bit PCM\n"
    "  --tail SECONDS     stop this long after the song's last event; without it the\n"
    "                     render goes on until the output has been silent for one\n"
    "                     second, at most 60 seconds after the song's end, so that\n"
    "                     release, reverb and delay tails are kept whole\n"
    "  --max-seconds S    never write more than S seconds (default 600)\n"
    "  --from TIME        start the output at TIME: the events before it run through\n"
    "                     the synthesiser silently (programs, controllers, tempo and\n"
    "                     speech texts take effect, the notes they started are\n"
    "                     silenced), so a section renders the same every time\n"
    "  --to TIME          end the output at TIME\n"
    "                     TIME is seconds (\"95.5\"), a position BAR:BEAT[:TICK]\n"
    "                     (\"33:1\"), counted from 1:1 in the meter of the song's\n"
    "                     tempo events, or the name of one of the song's markers\n"
    "                     (\"chorus1\"; a song image keeps none, its source or MIDI\n"
    "                     file does); a --from after the song's last event, which\n"
    "                     would hold only silence, is refused\n"
    "  --solo CH[,CH...]  play only these channels\n"
    "  --mute CH[,CH...]  leave these channels out (also after --solo)\n"
    "                     CH is 0 to 15, as the song source's \"channel N\" numbers\n"
    "                     them (MIDI channel n is n - 1; 15 speaks); both options\n"
    "                     may be given more than once. A channel left out plays no\n"
    "                     notes at all, so it takes no voices; the song keeps its\n"
    "                     length and timing\n"
    "  --stats            report voice allocation on standard error: the peak number\n"
    "                     of voices in use and the voices stolen by note-ons\n"
    "  --threads N        render on N threads (1 to 16, default 1): the voices, the\n"
    "                     speech, the channel strips and the master bus side by\n"
    "                     side, across the song's events, and the output written\n"
    "                     beside them; the output is the same bytes for any N\n"
    "  --rate R           write R frames per second (8000 to 192000): the 44100 Hz\n"
    "                     render converted with the plugin's resampler; 44100, the\n"
    "                     default, writes the render's own frames\n"
    "  --help             show this text\n"
    "\n"
    "A warning tells when the 16-bit output clips: how many samples, and the\n"
    "time of the first. OUT.wav appears only when it is complete, replacing a\n"
    "file of that name in one step; a device or pipe is written directly, and\n"
    "\"-\" is standard output. Exit codes: 0 written, 1 the output cannot be\n"
    "written, 2 bad arguments (an output that is the song file, a section with\n"
    "no sound in it) or a song that does not parse.\n";

// The command line after checking but before the song is known. main turns the marker names into
// points, then copies the values into the render settings.
struct Arguments {
    std::optional<std::string> songPath;
    uint32_t seed = kDefaultRenderSeed;
    bool floatSamples = false;
    int threads = 1;
    uint32_t rate = kRenderRate;
    // Optional because 0 is a real request, to stop at the last event, while no value lets the
    // render run until silence.
    std::optional<double> tailSeconds;
    // Left at its default, this is frame 0 and no position, which prepareSong takes as the song's
    // start.
    SongPoint from;
    std::optional<SongPoint> to;
    // Marker names given as --from or --to, resolved once the song is read.
    std::optional<std::string> fromMarker, toMarker;
    bool stats = false;
    // Channels given with --solo (none: all) and with --mute, bit c for channel c.
    uint32_t solo = 0;
    // Mute wins over solo: a channel named in both is not heard.
    uint32_t mute = 0;
    // Kept in seconds like the option; main converts it back with framesOf.
    double maxSeconds = double(kDefaultMaxFrames) / kRenderRate;
    std::string output;
};

// Ends the process, so callers need no return after it. Functions with a result, such as
// markerPoint, rely on this where their last statement is a refusal.
[[noreturn]] void badArguments(const std::string& message) {
    std::fprintf(stderr, "render: %s\n%s", message.c_str(), kUsage);
    std::exit(kBadInput);
}

// strtod also accepts "inf" and "nan", hence the test for a finite value. Text left after the
// number, as in "5s", is refused through `end`.
double seconds(const std::string& option, const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value < 0 || value > kLongestSeconds)
        badArguments(option + " takes seconds from 0 to 3600, not \"" + text + "\"");
    return value;
}

// Rounds to the nearest frame instead of cutting off, so a product just below a whole number does
// not lose a frame. 95.5 s gives 4211550.
uint64_t framesOf(double seconds) {
    return uint64_t(std::nearbyint(seconds * kRenderRate));
}

// Seconds, or BAR:BEAT[:TICK] in whole numbers, bar and beat from 1.
SongPoint songPoint(const std::string& option, const std::string& text) {
    // The colon alone decides: without one the text is seconds, and seconds() does the refusing.
    if (text.find(':') == std::string::npos) return SongPoint{false, framesOf(seconds(option, text))};
    std::vector<uint32_t> parts;
    bool bad = false;
    size_t at = 0;
    // Reads one part per turn. "33:1" gives the parts 33 and 1 and a tick of 0. A missing colon
    // ends the loop normally, while a bad part ends it through `bad`.
    while (!bad) {
        size_t colon = text.find(':', at);
        std::string part = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        char* end = nullptr;
        unsigned long value = std::strtoul(part.c_str(), &end, 10);
        // strtoul would accept leading blanks and a sign, so the first character must be a digit.
        // The limit of 1000000 keeps the value within 32 bits, and a fourth part is refused
        // because three are already stored.
        bad = part.empty() || part[0] < '0' || part[0] > '9' || *end != '\0' || value > 1000000 ||
              parts.size() == 3;
        parts.push_back(uint32_t(value));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    // Bar and beat must both be there and count from 1; the tick may be left out and may be 0.
    if (bad || parts.size() < 2 || parts[0] < 1 || parts[1] < 1)
        badArguments(option + " takes seconds or BAR:BEAT[:TICK] from 1:1, not \"" + text + "\"");
    return SongPoint{true, 0, parts[0], parts[1], parts.size() == 3 ? parts[2] : 0};
}

// Marker names open with a letter; seconds and positions with a digit.
bool startsWithLetter(const std::string& text) {
    // Words such as "inf" and "nan" are therefore looked up as markers by parseArguments and never
    // reach strtod.
    return !text.empty() && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

// The point of marker `name` (names ignore case), or a refusal that lists
// the song's markers.
SongPoint markerPoint(const char* option, const std::string& name, const std::vector<SongMarker>& markers,
                      bool fromImage) {
    // A marker is stored as a tick from the song's start, so its point is bar 1, beat 1 plus all
    // its ticks. If two markers share a name, the first in the list counts.
    for (const SongMarker& m : markers)
        if (sameName(m.name, name)) return SongPoint{true, 0, 1, 1, m.tick};
    // Told apart from a misspelt name, because a song image has no markers to offer whatever the
    // name is.
    if (markers.empty())
        badArguments(std::string(option) + " \"" + name + "\" names a marker, and the song has none" +
                     (fromImage ? " (a song image keeps no markers: give its source or MIDI file)" : ""));
    std::string list;
    for (const SongMarker& m : markers) list += (list.empty() ? "" : ", ") + m.name;
    badArguments(std::string(option) + ": the song has no marker \"" + name + "\"; its markers: " + list);
}

// A comma-separated list of channels 0..15 as a bit set.
uint32_t channelSet(const std::string& option, const std::string& text) {
    // "0,3,9" sets bits 0, 3 and 9, which is 1 + 8 + 512 = 521. A channel named twice changes
    // nothing.
    uint32_t set = 0;
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        const unsigned long channel = std::strtoul(part.c_str(), &end, 10);
        // An empty part, as in "3," or "1,,2", is refused as well. Refusing above 15 here also
        // keeps the shift below in range.
        if (part.empty() || part[0] < '0' || part[0] > '9' || *end != '\0' || channel > 15)
            badArguments(option + " takes channels from 0 to 15 (as the song source numbers them; "
                                  "MIDI channel n is n - 1), not \"" + text + "\"");
        set |= 1u << channel;
        if (comma == std::string::npos) return set;
        at = comma + 1;
    }
}

// Walks the words once, in any order. A repeated option replaces its earlier value, except --solo
// and --mute, which add up. Any refusal ends the process, so what is returned has passed its
// checks; marker names and the song file are left to main.
Arguments parseArguments(int argc, char** argv) {
    Arguments args;
    bool haveOutput = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        std::string option = word, value;
        bool inlineValue = false;
        // Only words starting with "--" are split at the equals sign, so an output name that
        // contains one stays whole.
        if (word.rfind("--", 0) == 0) {
            size_t equals = word.find('=');
            if (equals != std::string::npos) {
                option = word.substr(0, equals);
                value = word.substr(equals + 1);
                inlineValue = true;
            }
        }
        // Takes the part after "=", or else the next word, and moves `i` past it. It must
        // therefore be called only once per option. "--seed=" yields an empty text, which the
        // option's own check refuses.
        auto takeValue = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= argc) badArguments(option + " needs a value");
            return argv[++i];
        };
        // Acts at once, so the words after --help are not looked at.
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            std::exit(kWritten);
        } else if (option == "--song") {
            args.songPath = takeValue();
        } else if (option == "--seed") {
            std::string text = takeValue();
            char* end = nullptr;
            unsigned long long seed = std::strtoull(text.c_str(), &end, 10);
            // strtoull turns "-1" into a huge number instead of failing, so a leading minus is
            // refused by itself. A number too large for it comes back as the largest value and
            // fails the range test.
            if (text.empty() || text[0] == '-' || *end != '\0' || seed > 0xFFFFFFFFull)
                badArguments("--seed takes a whole number from 0 to 4294967295, not \"" + text + "\"");
            args.seed = uint32_t(seed);
        } else if (option == "--float") {
            if (inlineValue) badArguments("--float takes no value");
            args.floatSamples = true;
        } else if (option == "--threads") {
            const std::string text = takeValue();
            char* end = nullptr;
            const long threads = std::strtol(text.c_str(), &end, 10);
            // The text must be a whole number to its last character; one that overflows comes back
            // as the nearest limit of long and fails the range test.
            if (text.empty() || *end != '\0' || threads < 1 || threads > kMaxRenderThreads)
                badArguments("--threads takes a whole number from 1 to " +
                             std::to_string(kMaxRenderThreads) + ", not \"" + text + "\"");
            args.threads = int(threads);
        } else if (option == "--rate") {
            const std::string text = takeValue();
            char* end = nullptr;
            const long rate = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || rate < 8000 || rate > 192000)
                badArguments("--rate takes a whole number from 8000 to 192000, not \"" + text + "\"");
            args.rate = uint32_t(rate);
        } else if (option == "--tail") {
            args.tailSeconds = seconds(option, takeValue());
        } else if (option == "--from" || option == "--to") {
            // A marker's name now, its point once the song is read; the
            // last one given counts.
            const std::string text = takeValue();
            std::optional<std::string>& marker = option == "--from" ? args.fromMarker : args.toMarker;
            // Forgets a marker named earlier, because main lets a marker override the point.
            // Without this, "--from chorus1 --from 10" would still start at the marker.
            marker.reset();
            if (startsWithLetter(text))
                marker = text;
            else if (option == "--from")
                args.from = songPoint(option, text);
            else
                args.to = songPoint(option, text);
        } else if (option == "--solo") {
            // Joined with what was given before, so "--solo 1 --solo 2" is the same as "--solo
            // 1,2".
            args.solo |= channelSet(option, takeValue());
        } else if (option == "--mute") {
            args.mute |= channelSet(option, takeValue());
        } else if (option == "--stats") {
            if (inlineValue) badArguments("--stats takes no value");
            args.stats = true;
        } else if (option == "--max-seconds") {
            args.maxSeconds = seconds(option, takeValue());
            // seconds() lets 0 pass, which suits --tail but would leave nothing to write here.
            if (args.maxSeconds <= 0) badArguments("--max-seconds must be above 0");
        } else if (word.size() > 1 && word[0] == '-') {
            // A single "-" is not an option but the name for standard output, and goes on to the
            // branch below.
            badArguments("unknown option " + word);
        } else {
            if (haveOutput) badArguments("only one output file may be given");
            args.output = word;
            haveOutput = true;
        }
    }
    if (!haveOutput) badArguments("no output file given");
    return args;
}

// Looks only at the last entry of each column, so the columns must be in tick order. A channel
// without events gives 0.
uint32_t lastEventTick(const ChannelEvents& channel) {
    uint32_t last = 0;
    auto later = [&](const auto& column) {
        if (!column.empty()) last = std::max(last, column.back().tick);
    };
    later(channel.notes);
    later(channel.programs);
    later(channel.bends);
    for (const auto& controller : channel.controllers) later(controller);
    return last;
}

// The last tick at which the song has an event.
uint32_t lastEventTick(const SongDescription& song) {
    // Covers the tempo events too, so a tempo change after the last note still counts as the
    // song's last event.
    uint32_t last = 0;
    for (const TempoEvent& e : song.globalEvents) last = std::max(last, e.tick);
    for (const ChannelEvents& c : song.channels) last = std::max(last, lastEventTick(c));
    return last;
}

// The song with the channels of `heard` only. A channel left out keeps a
// single note-off (of a key never struck) at its last event, so that the
// song's last event point, and with it where the render ends, stays.
std::vector<uint8_t> withChannels(SongDescription song, uint32_t heard) {
    // `song` is the function's own copy, so the caller's description keeps all its channels.
    for (int c = 0; c < 16; ++c) {
        ChannelEvents& channel = song.channels[c];
        // A channel without notes is kept as it is, heard or not, since it has nothing to silence.
        if ((heard >> c & 1u) != 0 || channel.notes.empty()) continue;
        // Must be read before the channel is emptied on the next line.
        const uint32_t last = lastEventTick(channel);
        channel = {};
        channel.notes.push_back({last, 0, 0});
    }
    // Throws std::invalid_argument when the song cannot be written; prepareSong catches it.
    return writeSongImage(song);
}

// Lists channels in rising order, numbered from 0: bits 1 and 9 give "1, 9".
std::string channelList(uint32_t set) {
    std::string list;
    for (int c = 0; c < 16; ++c)
        if ((set >> c & 1u) != 0) list += (list.empty() ? "" : ", ") + std::to_string(c);
    return list.empty() ? "none" : list;
}

// Applies --solo and --mute to the song (`image` then views `bytes`) and
// refuses a --from after the song's last event, which would hold only
// silence (or the end of a tail) and be mistaken for the song.
void prepareSong(const Arguments& args, SongImage& image, std::vector<uint8_t>& bytes) {
    // Without a channel choice or a later start there is nothing to check, and the image goes to
    // the render untouched.
    if (args.solo == 0 && args.mute == 0 && !args.from.isPosition && args.from.frame == 0) return;
    SongDescription song;
    if (!readSongImage(image, song)) return;  // the render reports it
    if (args.solo != 0 || args.mute != 0) {
        // Channels with at least one note entry. The warning, the refusal and the list of heard
        // channels all compare against this set.
        uint32_t sounding = 0;
        for (int c = 0; c < 16; ++c)
            if (!song.channels[c].notes.empty()) sounding |= 1u << c;
        // Naming a channel without notes only brings a warning, as the rest of the request can
        // still be met.
        const uint32_t named = (args.solo | args.mute) & ~sounding;
        if (named != 0)
            std::fprintf(stderr, "render: warning: %s plays no notes on channel(s) %s (channels 0..15 "
                                 "as the song source numbers them)\n",
                         args.songPath ? args.songPath->c_str() : "the embedded song",
                         channelList(named).c_str());
        // No --solo means all 16 channels. "--solo 1,2 --mute 2" gives 0x6 & ~0x4 = 0x2, which
        // leaves channel 1.
        const uint32_t heard = (args.solo != 0 ? args.solo : 0xFFFFu) & ~args.mute;
        if ((heard & sounding) == 0) badArguments("--solo and --mute leave no channel with notes to hear");
        std::fprintf(stderr, "render: channels heard: %s\n", channelList(heard & sounding).c_str());
        try {
            // `bytes` may be the very buffer that `image` views. Replacing it is possible because
            // `song` was read out before, but `image` must then be pointed at the new bytes, as
            // done below.
            bytes = withChannels(song, heard);
        } catch (const std::invalid_argument& e) {
            badArguments(std::string("the song cannot be written without the channels left out: ") + e.what());
        }
        image = SongImage{bytes.data(), bytes.size()};
    }
    // Static storage keeps the parsed song off the stack. The function is called once, so nothing
    // is carried over from an earlier song.
    static ParsedSong parsed;
    if (parseSong(image, parsed) != 1) return;
    const std::optional<uint64_t> start = frameOfPoint(parsed, args.from);
    // The last event is given as bar 1, beat 1 plus its tick, like a marker, so both ends go
    // through the same tempo map and can be compared in frames.
    const std::optional<uint64_t> end = frameOfPoint(parsed, SongPoint{true, 0, 1, 1, lastEventTick(song)});
    // Starting exactly on the last event is still allowed. If either point has no frame, the check
    // is skipped.
    if (start && end && *start > *end) {
        char message[200];
        std::snprintf(message, sizeof message,
                      "--from lies at %.2f s, after the song's last event at %.2f s: the section would be silent",
                      double(*start) / kRenderRate, double(*end) / kRenderRate);
        badArguments(message);
    }
}

}  // namespace

// The order matters: the song is read first, then marker names become points, then prepareSong
// checks the start and filters channels, and only then is the output touched. Refusals of the
// arguments or the song thus leave an existing output file as it was.
int main(int argc, char** argv) {
    Arguments args = parseArguments(argc, argv);

    std::vector<uint8_t> songBytes;
    // `image` only views bytes it does not own. songBytes must outlive it, and each change of
    // songBytes needs `image` set again.
    SongImage image = embeddedSong();
    std::vector<SongMarker> markers;
    bool fromImage = false;
    if (args.songPath) {
        BoundedFile file = readBoundedFile(*args.songPath);
        if (!file.ok) badArguments("the song file: " + file.error);
        songBytes = std::move(file.bytes);
        // Remembered for markerPoint, whose message explains why an image has no markers.
        fromImage = inputKind(songBytes) == InputKind::image;
        if (!fromImage) {
            // A source or a MIDI file: compiled as songc compiles it.
            Conversion conversion = convertInput(songBytes, *args.songPath, nullptr, ImportOptions{});
            for (const std::string& w : conversion.warnings) std::fprintf(stderr, "%s\n", w.c_str());
            // A copy, because songImageOf appends its own messages to the list.
            std::vector<std::string> errors = conversion.errors;
            // On success songBytes no longer holds the file but the compiled image. A failed
            // conversion stops at the first test and is never written.
            if (!conversion.ok || !songImageOf(conversion.song, *args.songPath, songBytes, errors)) {
                for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
                badArguments("the song file " + *args.songPath + " does not compile");
            }
            // Taken from the description, since the image made from it does not carry them.
            markers = conversion.song.markers;
        }
        image = SongImage{songBytes.data(), songBytes.size()};
    } else {
        for (const EmbeddedMarker& m : embeddedSongMarkers()) markers.push_back({m.tick, m.name});
    }
    // Must come before prepareSong, which compares args.from with the song's end.
    if (args.fromMarker) args.from = markerPoint("--from", *args.fromMarker, markers, fromImage);
    if (args.toMarker) args.to = markerPoint("--to", *args.toMarker, markers, fromImage);

    prepareSong(args, image, songBytes);

    RenderSettings settings;
    settings.seed = args.seed;
    settings.threads = args.threads;
    settings.maxFrames = framesOf(args.maxSeconds);
    // Set only when --tail was given; otherwise the settings keep their own default for the tail.
    if (args.tailSeconds) settings.tailFrames = int64_t(framesOf(*args.tailSeconds));
    settings.from = args.from;
    settings.to = args.to;

    // Has to come before renderToWavFile, which would replace the song file.
    if (args.songPath && sameFile(*args.songPath, args.output))
        badArguments("the output " + args.output + " is the song file " + *args.songPath +
                     "; writing it would destroy the song");
    removeTemporaryOnSignals();

    // Progress lines rewrite themselves with a carriage return, which suits a terminal but would
    // clutter a log file.
    bool showProgress = ::isatty(STDERR_FILENO) == 1;
    uint64_t lastShown = 0;
    RenderProgress progress;
    if (showProgress) {
        progress = [&](uint64_t frames, const RenderSummary& summary) {
            // Redraws after at least a quarter second of sound, 44100 / 4 = 11025 frames, however
            // often the render calls.
            if (frames - lastShown < kRenderRate / 4) return;
            lastShown = frames;
            double songEnd = double(summary.songEndFrame) / kRenderRate;
            if (summary.songEnded)
                std::fprintf(stderr, "\rrender: %.1f s (song ended at %.1f s)   ",
                             double(frames) / kRenderRate, songEnd);
            else
                std::fprintf(stderr, "\rrender: %.1f s   ", double(frames) / kRenderRate);
        };
    }

    // Another rate goes through the resampler; 44100 stays the render's own.
    std::unique_ptr<RateChange> rateChange;
    // At the render's own rate `rateChange` stays null, and that null is what renderToWavFile
    // gets.
    if (args.rate != kRenderRate) {
#if defined(NUVRAK_HAVE_SAMPLERATE)
        rateChange = sampleRateChange(args.rate);
        if (!rateChange) badArguments("the resampler cannot be set up");
#else
        badArguments("--rate: this build has no resampler");
#endif
    }
    RenderFileResult result =
        renderToWavFile(image, settings, args.floatSamples, args.output, progress, rateChange.get());
    // Leaves the progress line, so that the messages below start on a line of their own.
    if (showProgress) std::fputc('\n', stderr);

    switch (result.outcome) {
        case RenderOutcome::written:
            if (showProgress)
                std::fprintf(stderr, "render: wrote %s, %.2f s\n", args.output.c_str(),
                             double(result.summary.frames) / kRenderRate);
            // The clipped frame is counted from the start of the output. Adding startFrame gives
            // the time in the song, which differs when --from is used.
            if (result.summary.clippedSamples > 0)
                std::fprintf(stderr,
                             "render: warning: the output clips: %llu samples beyond full scale, the "
                             "first at %.3f s\n",
                             static_cast<unsigned long long>(result.summary.clippedSamples),
                             double(result.summary.startFrame + result.summary.firstClippedFrame) / kRenderRate);
            // Goes to standard error like every other report, because standard output may be
            // carrying the sound.
            if (args.stats) {
                const AllocationStats& v = result.summary.voices;
                std::fprintf(stderr,
                             "render: voices: peak %d of 32; stolen while held: %u at a "
                             "channel's polyphony limit, %u with all voices busy; stolen in "
                             "release: %u at a channel's limit, %u with all voices busy\n",
                             v.peakVoices, v.stolenHeldAtLimit, v.stolenHeldPoolFull,
                             v.stolenReleasedAtLimit, v.stolenReleasedPoolFull);
            }
            return kWritten;
        case RenderOutcome::badSection:
            // Does not return, so control cannot run on into the next case.
            badArguments(result.error);
        case RenderOutcome::songInvalid:
            std::fprintf(stderr, "render: %s: the song image does not parse\n",
                         args.songPath ? args.songPath->c_str() : "embedded song");
            return kBadInput;
        case RenderOutcome::writeFailed:
            std::fprintf(stderr, "render: %s\n", result.error.c_str());
            return kWriteFailed;
    }
    // Reached only if the outcome is none of the cases above; it then counts as a failed write.
    return kWriteFailed;
}
