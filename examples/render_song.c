/* render_song: renders a song image to raw 16-bit stereo PCM at 44100 Hz,
 * left and right interleaved, little-endian on this machine, on standard
 * output.
 *
 *     render_song SONG.bin SEED SECONDS > out.raw
 *
 * The bytes are those of the data of `render --seed SEED --song SONG.bin`
 * for as long as both last. Built against the installed library:
 *
 *     cc render_song.c $(pkg-config --cflags --libs nuvrak) -o render_song */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <nuvrak.h>

enum { kChunkFrames = 4096 };

static int fail(const char* what, const char* why) {
    fprintf(stderr, "render_song: %s: %s\n", what, why);
    return 1;
}

/* Reads a whole file into memory; null on failure, with errno set. */
static unsigned char* readFile(const char* path, size_t* length) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    size_t capacity = 65536, used = 0;
    unsigned char* bytes = malloc(capacity);
    while (bytes != NULL) {
        used += fread(bytes + used, 1, capacity - used, file);
        if (used < capacity) break;
        unsigned char* larger = realloc(bytes, capacity * 2);
        if (larger == NULL) {
            free(bytes);
            bytes = NULL;
            errno = ENOMEM;
            break;
        }
        bytes = larger;
        capacity *= 2;
    }
    if (bytes != NULL && ferror(file)) {
        free(bytes);
        bytes = NULL;
    }
    fclose(file);
    *length = used;
    return bytes;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: render_song SONG.bin SEED SECONDS > out.raw\n");
        return 2;
    }
    char* end = NULL;
    errno = 0;
    unsigned long long seed = strtoull(argv[2], &end, 10);
    if (argv[2][0] < '0' || argv[2][0] > '9' || *end != '\0' || errno != 0 || seed > 0xFFFFFFFFull)
        return fail(argv[2], "the seed is a whole number from 0 to 4294967295");
    double seconds = strtod(argv[3], &end);
    if (argv[3][0] == '\0' || *end != '\0' || !(seconds >= 0.0 && seconds <= 3600.0))
        return fail(argv[3], "the length is seconds from 0 to 3600");

    size_t length = 0;
    unsigned char* image = readFile(argv[1], &length);
    if (image == NULL) return fail(argv[1], strerror(errno));
    nuvrak* song = NULL;
    int status = nuvrak_open_image(image, length, &song);
    free(image);
    if (status != NUVRAK_OK) return fail(argv[1], nuvrak_status_message(status));
    nuvrak_set_seed(song, (uint32_t)seed);

    static int16_t samples[2 * kChunkFrames];
    /* Rounded to the nearest frame. */
    unsigned long long frames = (unsigned long long)(seconds * NUVRAK_SAMPLE_RATE + 0.5);
    while (frames > 0) {
        size_t n = frames < kChunkFrames ? (size_t)frames : kChunkFrames;
        nuvrak_render_s16(song, samples, n);
        if (fwrite(samples, sizeof samples[0] * 2, n, stdout) != n) {
            nuvrak_close(song);
            return fail("standard output", strerror(errno));
        }
        frames -= n;
    }
    nuvrak_close(song);
    return fflush(stdout) == 0 ? 0 : fail("standard output", strerror(errno));
}
