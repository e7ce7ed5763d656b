#pragma once
// The readable song source and its compiler into a SongDescription.
//
// A source is plain text, one statement per line; a word that starts with
// "#" starts a comment, words are separated by blanks and a text in double
// quotes is one word. Keywords, parameter names and note names ignore case.
// Top level:
//
//   ticksPerQuarter 128          tick resolution (before any time is written)
//   meter 4/4                    bar grid for bar:beat positions and the
//                                time signature stored with tempo events
//   length TIME                  song length word (default: the last event)
//   tempo TIME 371519            microseconds per quarter note, or e.g. 161.5bpm
//   global ... end               the 22 master-bus values by name
//   patch N [NAME] [from M] ... end
//                                program N: "PARAMETER VALUE" lines and
//                                "mod SOURCE AMOUNT DESTINATION" lines; from M
//                                starts from a copy of patch M of this source
//                                (number or name) or, when none is called M,
//                                of the starter sound M (sounds/M.song)
//   text N "..."                 speech text of slot N
//   title "..."                  the text the player's window shows (printable
//                                ASCII, at most 80 characters); not in the image
//   marker TIME NAME             a named point for the tools (render --from
//                                NAME, MIDI marker events); not in the image
//   pattern NAME [LENGTH] ... end
//                                events with times from the pattern's start
//   channel N [NAME] ... end     events of channel N (0..15)
//
// Events (in channels and patterns):
//   note TIME KEY[,KEY...] VELOCITY LENGTH    note on, and its note off after LENGTH
//   on TIME KEY VELOCITY / off TIME KEY        explicit note on / note off
//   program TIME PROGRAM                       number or patch name
//   cc TIME NUMBER VALUE                       controllers 1..7
//   ramp TIME NUMBER FROM TO LENGTH [STEP]     a controller moving in a straight
//                                              line over LENGTH, one value per STEP
//                                              (default 1/16), TO at the end
//   bend TIME FIRST SECOND
//   hits TIME STEP KEY VELOCITY GRID...        "x" a hit, "X" a hit at 127,
//                                              "." a rest, "|" nothing
//   play PATTERN TIME [xCOUNT] [+SEMITONES|-SEMITONES] [vPERCENT]
//                                              a pattern, repeated, transposed and
//                                              its velocities scaled
//
// TIME is a sum of terms joined by "+": ticks ("96"), fractions of a whole
// note ("3/8"), bars ("2bar"), and first of all optionally a position
// "bar:beat[:tick]" counted from 1:1. LENGTH is the same without a position.
// KEY is 0..127 or a note name with octave, c4 = 60 ("f#2", "eb5").
// Patch parameters not given take neutral values: centred (64) pans,
// transposes, detunes, balances and delay settings, held sustain (64), open
// gate envelopes, channel gain 100, polyphony 8, everything else 0.

#include <string>
#include <string_view>
#include <vector>

#include "tools/songtools/song_source_names.h"  // the names the source gives to parameters
#include "tools/songtools/song_writer.h"

struct SourceError {
    int line;  // 1-based; 0 for the source as a whole
    std::string message;
};

// Compiles `source` into `song`. Returns true when there is no error;
// otherwise `errors` lists them in line order and `song` is incomplete.
bool compileSongSource(std::string_view source, SongDescription& song,
                       std::vector<SourceError>& errors);
// The same, and `warnings` lists in line order what compiles but is most
// likely a slip: events that spill past a pattern's declared length into its
// next repetition, a tick offset beyond its beat, a polyphony above the 32
// voices.
bool compileSongSource(std::string_view source, SongDescription& song,
                       std::vector<SourceError>& errors, std::vector<SourceError>& warnings);
