// The web player's additions to the C library in its WebAssembly module: the
// embedded song's image, and any dropped file (a song image, a song source or
// a Standard MIDI File, told apart as songc tells them) turned into a song
// image, which the page then opens with nuvrak_open_image.

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "song/embedded_song.h"
#include "tools/midi/song_conversion.h"

namespace {

std::vector<uint8_t> convertedImage;
std::string message;

}  // namespace

extern "C" {

__attribute__((used, visibility("default"))) const uint8_t* web_embedded_image() {
    return embeddedSong().bytes;
}

__attribute__((used, visibility("default"))) size_t web_embedded_size() {
    return embeddedSong().length;
}

// 0 when `bytes` became a song image (web_image, web_image_size), 1 when
// they are no song (web_message tells why). A song image is taken as it
// stands: the loader judges it when it opens.
__attribute__((used, visibility("default"))) int web_convert(const uint8_t* bytes, size_t length) {
    convertedImage.clear();
    message.clear();
    try {
        const std::span<const uint8_t> input(bytes, length);
        if (inputKind(input) == InputKind::image) {
            convertedImage.assign(bytes, bytes + length);
            return 0;
        }
        Conversion conversion = convertInput(input, "the dropped file", nullptr, ImportOptions{});
        std::vector<std::string> errors = conversion.errors;
        if (conversion.ok && songImageOf(conversion.song, "the dropped file", convertedImage, errors)) {
            message = conversion.summary;
            return 0;
        }
        message = errors.empty() ? "the dropped file is no song" : errors.front();
    } catch (const std::exception& failure) {
        message = failure.what();
    }
    convertedImage.clear();
    return 1;
}

__attribute__((used, visibility("default"))) const uint8_t* web_image() {
    return convertedImage.data();
}

__attribute__((used, visibility("default"))) size_t web_image_size() {
    return convertedImage.size();
}

__attribute__((used, visibility("default"))) const char* web_message() {
    return message.c_str();
}

}  // extern "C"
