/* nuvrak: the song synthesiser as a C library.
 *
 * An instance holds one song and the synthesiser that plays it, from its
 * first frame on: open it from a song image (as songc writes it) or from a
 * song source text, then render frames of interleaved stereo at 44100 Hz,
 * 16-bit or float, as many at a time as wanted; the frames are the same
 * whatever the sizes of the calls. MIDI bytes sent to an instance play
 * live, on top of the song, from the next block of 128 frames on.
 *
 * The voices' random seeds follow a reproducible sequence: the same song
 * and seed always give the same frames, those of `render --seed SEED`
 * (seed 1 unless set).
 *
 * Instances are independent of each other and may be used on different
 * threads at the same time; the calls on one instance must not overlap.
 * Memory is taken when an instance opens (about 3 MB and a copy of the song)
 * and given back when it closes; rendering and MIDI take none and wait for
 * nothing.
 *
 * Every call that can fail returns a status, NUVRAK_OK (0) or one of the
 * error codes below; nuvrak_status_message tells what it means. */
#ifndef NUVRAK_H
#define NUVRAK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(NUVRAK_SHARED_BUILD)
#define NUVRAK_API __declspec(dllexport)
#elif defined(__GNUC__)
#define NUVRAK_API __attribute__((visibility("default")))
#else
#define NUVRAK_API
#endif

#define NUVRAK_VERSION_MAJOR 1
#define NUVRAK_VERSION_MINOR 0
#define NUVRAK_SAMPLE_RATE 44100 /* frames per second of every render */
#define NUVRAK_CHANNEL_COUNT 16  /* MIDI channels; the last one speaks */

typedef enum nuvrak_status {
    NUVRAK_OK = 0,
    NUVRAK_ERROR_ARGUMENT = 1,  /* a null pointer or a size out of range */
    NUVRAK_ERROR_SONG = 2,      /* the song image does not parse */
    NUVRAK_ERROR_SOURCE = 3,    /* the song source does not compile */
    NUVRAK_ERROR_MEMORY = 4     /* no memory for the instance */
} nuvrak_status;

typedef struct nuvrak nuvrak;

/* "1.0" */
NUVRAK_API const char* nuvrak_version(void);

/* A short English text for a status; "unknown status" for any other number. */
NUVRAK_API const char* nuvrak_status_message(int status);

/* Opens an instance on a copy of the `length` bytes of a song image. */
NUVRAK_API int nuvrak_open_image(const void* image, size_t length, nuvrak** instance);

/* Opens an instance on `length` bytes of song source text. When the source
 * does not compile and `error` is not null, the first fault ("line 3: ...")
 * is written there, cut to `error_size` bytes with its terminating zero. */
NUVRAK_API int nuvrak_open_source(const char* text, size_t length, nuvrak** instance, char* error,
                                  size_t error_size);

/* Ends an instance and frees its memory; null is allowed. */
NUVRAK_API void nuvrak_close(nuvrak* instance);

/* Starts the song again from its first frame with the seed's random
 * sequence; the notes sounding stop. */
NUVRAK_API int nuvrak_set_seed(nuvrak* instance, uint32_t seed);

/* The next `frames` frames, left and right alternating: 2 x frames 16-bit
 * samples (a float of +-1.0 is +-32768, rounded to nearest even, clipped to
 * +-32600), or 2 x frames floats. */
NUVRAK_API int nuvrak_render_s16(nuvrak* instance, int16_t* samples, size_t frames);
NUVRAK_API int nuvrak_render_float(nuvrak* instance, float* samples, size_t frames);

/* Sends MIDI bytes: note on and off, controllers (1..7 and those from 120
 * on), program changes, with running status; system reset (0xFF) starts
 * the synthesiser afresh. A message cut off at the end of one call is
 * completed by the next; SysEx and other system messages are passed over. */
NUVRAK_API int nuvrak_send_midi(nuvrak* instance, const uint8_t* bytes, size_t length);

/* The voices in use now (0..32); with `per_channel` not null also each
 * channel's count, NUVRAK_CHANNEL_COUNT values. -1 for a null instance. */
NUVRAK_API int nuvrak_voices(const nuvrak* instance, int32_t* per_channel);

/* Frames rendered since the open or the last nuvrak_set_seed. */
NUVRAK_API uint64_t nuvrak_position(const nuvrak* instance);

/* 1 once the song's last event has played (its sound may still ring), else 0. */
NUVRAK_API int nuvrak_song_ended(const nuvrak* instance);

#ifdef __cplusplus
}
#endif

#endif
