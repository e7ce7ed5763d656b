// songc: compiles a song source or imports a Standard MIDI File into a song
// image, written as the image's bytes or as a C++ source that holds them as a
// read-only array and defines embeddedSong(); or exports a song as a MIDI
// file.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/song_title.h"
#include "tools/midi/midi_export.h"
#include "tools/midi/song_conversion.h"
#include "tools/songtools/bounded_file.h"
#include "tools/songtools/replace_file.h"

namespace {

// Runs one pass from arguments to output: parseArguments settles the mode, main reads the input
// and any patch source, convertInput turns them into one Conversion, and the mode then decides how
// its song is rendered into a single byte string. That string reaches writeFileReplacing as the
// last step, so each earlier failure returns before any output is begun. Failures of reading,
// conversion or writing leave through failed() with 1, bad arguments through usageError() with 2.
// Messages go to standard error, which keeps standard output free for an OUT of "-".
const char kUsage[] =
    "usage: songc [--cpp | --markers-cpp] [--patches PATCHES.song] [--bend-controller N] INPUT OUT\n"
    "       songc --export-midi INPUT OUT.mid\n"
    "  INPUT is a song source, a song image or a Standard MIDI File (recognised by\n"
    "  its \"MThd\" header). The song is written to OUT as a song image, or with\n"
    "  --cpp as a C++ source that defines embeddedSong() over the image and\n"
    "  embeddedSongTitle(), the source's title or one made from INPUT's name;\n"
    "  --markers-cpp writes instead a C++ source that defines\n"
    "  embeddedSongMarkers(), the song's markers, which the image does not hold.\n"
    "  For a MIDI file, PATCHES.song (any song source: its patches, global block\n"
    "  and texts; its tempo and channels are not used) supplies the sound; without\n"
    "  it a General MIDI bank is used.\n"
    "  --bend-controller N also carries each pitch bend's high byte on controller\n"
    "  N (1..7), which a patch can route to pitch. A summary of the import goes to\n"
    "  standard error, and a line for each marker of the song. --export-midi\n"
    "  writes the song as a format-1 MIDI file, its markers as marker events.\n"
    "  OUT appears only when complete, replacing a file of that name in one step;\n"
    "  a device or pipe is written directly, and \"-\" is standard output.\n"
    "  Errors are shown with the file and its line or byte offset; the exit code\n"
    "  is then 1 and OUT is not written (an OUT that is the INPUT is refused).\n"
    "  Warnings (\"FILE:LINE: warning: ...\") name what compiles but is most\n"
    "  likely a slip; OUT is written all the same.\n"
    "  Bad arguments exit with 2.\n";

// patchesPath is empty unless --patches was given, and options.bendController counts as not given
// while it is 0; the check on --export-midi relies on both.
struct Arguments {
    bool cpp = false;
    bool markersCpp = false;
    bool exportMidi = false;
    std::optional<std::string> patchesPath;
    ImportOptions options;
    std::string input, output;
};

// An empty message prints the usage alone. Callers rely on this not returning: the code after a
// failed check runs as if the check had passed.
[[noreturn]] void usageError(const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "songc: %s\n", message.c_str());
    std::fputs(kUsage, stderr);
    std::exit(2);
}

// Options and files may be mixed in any order, as the files are collected apart: the first is the
// input, the second the output. An option given twice keeps its last value.
Arguments parseArguments(int argc, char** argv) {
    Arguments args;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Takes the next word and moves i past it, so that the loop does not read the value as an
        // option or a file. The value is taken whatever it looks like: "--patches --cpp" names a
        // file "--cpp".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError(word + " needs a value");
            return argv[++i];
        };
        if (word == "--help" || word == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (word == "--cpp") {
            args.cpp = true;
        } else if (word == "--markers-cpp") {
            args.markersCpp = true;
        } else if (word == "--export-midi") {
            args.exportMidi = true;
        } else if (word == "--patches") {
            args.patchesPath = value();
        } else if (word == "--bend-controller") {
            std::string text = value();
            // The size is tested first, so text[0] is a real character; "" and "12" are both
            // refused. "3" passes and gives '3' - '0' = 3.
            if (text.size() != 1 || text[0] < '1' || text[0] > '7')
                usageError("--bend-controller takes a controller from 1 to 7, not \"" + text + "\"");
            args.options.bendController = text[0] - '0';
        } else if (word.size() > 1 && word[0] == '-') {
            // A lone "-" is too short to get here and counts as a file name, which lets it stand
            // for standard output.
            usageError("unknown option " + word);
        } else {
            files.push_back(word);
        }
    }
    if (files.size() != 2) usageError("");
    if (args.cpp && args.markersCpp) usageError("--cpp and --markers-cpp write different files; give one");
    if (args.exportMidi && (args.cpp || args.markersCpp || args.patchesPath || args.options.bendController != 0))
        usageError("--export-midi takes no other option");
    args.input = files[0];
    args.output = files[1];
    return args;
}

// The window's title: the source's own, or one made from the input's name.
// Printable ASCII either way; quotes and backslashes are escaped.
std::string titleLiteral(const std::string& title, const std::string& inputPath) {
    std::string text = title;
    if (text.empty()) {
        // One more than the longest title, for the zero that ends it and that the assignment below
        // stops at.
        char made[kSongTitleMost + 1];
        songTitleFromPath(inputPath.c_str(), made);
        text = made;
    }
    std::string literal = "\"";
    for (char c : text) {
        // The backslash goes in ahead of the character itself: a title A"B becomes "A\"B" with its
        // outer quotes.
        if (c == '"' || c == '\\') literal += '\\';
        literal += c;
    }
    return literal + '"';
}

// titleText goes into the source as it stands, so it must already be a quoted literal, as
// titleLiteral makes it.
std::string cppSource(const std::vector<uint8_t>& image, const std::string& sourceName,
                      const std::string& titleText) {
    std::ostringstream out;
    out << "// Generated by songc from " << sourceName << "; edit the song source, not this file.\n"
        << "#include \"song/embedded_song.h\"\n\n"
        << "#include <cstdint>\n\n"
        << "namespace {\n\n"
        << "const uint8_t kSongImage[" << image.size() << "] = {";
    for (size_t i = 0; i < image.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        // Without the cast the stream would write a uint8_t as a character: 65 would come out as
        // A.
        out << ' ' << unsigned(image[i]) << ',';
    }
    out << "\n};\n\n}  // namespace\n\n"
        << "SongImage embeddedSong() {\n"
        << "    return SongImage{kSongImage, sizeof kSongImage};\n"
        << "}\n\n"
        << "const char* embeddedSongTitle() { return " << titleText << "; }\n";
    return out.str();
}

// The markers for the tools, in a unit of their own, so that a program that
// does not ask for them (the player) links none of their bytes.
std::string markersCppSource(const std::vector<SongMarker>& markers, const std::string& sourceName) {
    std::ostringstream out;
    out << "// Generated by songc from " << sourceName << "; edit the song source, not this file.\n"
        << "#include \"song/embedded_song_markers.h\"\n\n"
        << "namespace {\n\n"
        << "const EmbeddedMarker kMarkers[] = {\n";
    // Marker names are letters, digits, "_" and "-": nothing to escape.
    for (const SongMarker& m : markers) out << "    {" << m.tick << "u, \"" << m.name << "\"},\n";
    // C++ allows no array without elements, so an empty list gets a filler entry. The span below
    // takes its length from markers.size(), here 0, so the filler is never seen through it.
    if (markers.empty()) out << "    {0u, nullptr},\n";
    out << "};\n\n}  // namespace\n\n"
        << "std::span<const EmbeddedMarker> embeddedSongMarkers() {\n"
        << "    return std::span<const EmbeddedMarker>(kMarkers, " << markers.size() << ");\n"
        << "}\n";
    return out.str();
}

// Gives "a.song" for "songs/a.song", and the whole path when it has no slash. Generated sources
// thus name their input without its directory.
std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Prints messages, one a line. Control bytes of an input echoed in them (a
// zero byte in a source would end the line early) are shown as \xNN.
void printLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::string shown;
        // Unsigned, because where char is signed the bytes from 0x80 up would be negative, fall
        // below 0x20 and be escaped; this way UTF-8 text passes unchanged.
        for (unsigned char c : line) {
            if (c >= 0x20 && c != 0x7F) {
                shown += char(c);
            } else {
                // An escape takes four characters and the ending zero, so eight bytes are ample.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                shown += escaped;
            }
        }
        std::fprintf(stderr, "%s\n", shown.c_str());
    }
}

// Returns the exit code, so that main can report and leave in one statement.
int failed(const std::vector<std::string>& errors) {
    printLines(errors);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args = parseArguments(argc, argv);

    // Both files that are read are compared with the output before anything is opened for reading;
    // a patch path that was not given is an empty optional and is skipped.
    for (const std::optional<std::string>& read : {std::optional<std::string>(args.input), args.patchesPath})
        if (read && sameFile(*read, args.output))
            return failed({"songc: the output " + args.output + " is the input " + *read +
                           "; writing it would destroy the input"});
    removeTemporaryOnSignals();

    BoundedFile input = readBoundedFile(args.input);
    if (!input.ok) return failed({"songc: " + input.error});

    std::optional<PatchSource> patches;
    if (args.patchesPath) {
        BoundedFile text = readBoundedFile(*args.patchesPath);
        if (!text.ok) return failed({"songc: " + text.error});
        std::vector<std::string> errors, warnings;
        // readPatchSource fills the object through a reference, so it must exist before *patches
        // is used.
        patches.emplace();
        const bool read =
            readPatchSource(std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size()),
                            *args.patchesPath, *patches, errors, &warnings);
        // Printed before the result is tested, so that warnings show even when the source fails.
        printLines(warnings);
        if (!read) return failed(errors);
    }

    // A null pointer tells the conversion that no patches were given; otherwise it points into the
    // local optional, which outlives the call.
    Conversion conversion = convertInput(input.bytes, args.input, patches ? &*patches : nullptr, args.options);
    printLines(conversion.warnings);
    if (!conversion.ok) return failed(conversion.errors);
    // Only a notice: the run goes on. The patch source has been read by now all the same, so an
    // error in it ends the run even for an input that does not use it.
    if (args.patchesPath && inputKind(input.bytes) != InputKind::midi)
        std::fprintf(stderr, "songc: %s is no MIDI file; --patches is not used\n", args.input.c_str());
    // Each line of the summary, a last one without its newline too.
    for (size_t start = 0; start < conversion.summary.size();) {
        // For "a\nb" the first end is 1 and start becomes 2; then no newline is found, end is 3,
        // "b" is printed and start becomes 4, which ends the loop. "a\n" stops at start 2, with no
        // blank line after it.
        size_t end = conversion.summary.find('\n', start);
        if (end == std::string::npos) end = conversion.summary.size();
        std::fprintf(stderr, "%s: %s\n", args.input.c_str(),
                     conversion.summary.substr(start, end - start).c_str());
        start = end + 1;
    }

    // Holds text or binary alike; a std::string carries its length, so zero bytes in an image or
    // MIDI file are kept.
    std::string bytes;
    if (args.exportMidi) {
        try {
            // Works from the song itself, with no image made. A song it refuses arrives as
            // std::invalid_argument and is reported like other errors; other exceptions are not
            // caught here.
            std::vector<uint8_t> midi = writeMidiFile(conversion.song);
            bytes.assign(midi.begin(), midi.end());
        } catch (const std::invalid_argument& e) {
            return failed({args.input + ": " + e.what()});
        }
    } else {
        // The image is built for --markers-cpp too, though that output holds none of it, so a song
        // that cannot become an image fails in each of these modes.
        std::vector<uint8_t> image;
        std::vector<std::string> errors;
        if (!songImageOf(conversion.song, args.input, image, errors)) return failed(errors);
        if (args.markersCpp)
            bytes = markersCppSource(conversion.song.markers, baseName(args.input));
        else
            bytes = args.cpp ? cppSource(image, baseName(args.input), titleLiteral(conversion.song.title, args.input))
                         : std::string(image.begin(), image.end());
    }
    std::string error;
    if (!writeFileReplacing(args.output, bytes, &error)) return failed({"songc: " + error});
    return 0;
}
