#!/usr/bin/env bash
# Measures the mix of a 16-bit stereo WAVE file as `render` writes it, and
# with --check also judges it against the figures the embedded song keeps:
#
#   length            3:30 to 5:30 (210 to 330 s, the tail included)
#   integrated        -14 LUFS within 1 LU (ffmpeg's ebur128 filter)
#   true peak         at most -1 dBTP (the same filter, peak=true)
#   loudness range    at least 6 LU (the same filter's LRA): the song's
#                     quiet and loud sections lie that far apart
#   DC                below 0.001 of full scale on either side
#   below 30 Hz       at most 3 % of the energy (sox's steep sinc low-pass)
#   correlation       left against right above 0.3
#   clipped samples   none: no sample reaches the output's clip level 32600
#   end               the last second is digital silence
#
# The correlation is Pearson's, from the RMS levels of the two sides and of
# their half sum M and half difference S: E[LR] = E[M^2] - E[S^2].
#
# Usage: measure_mix.sh [--check] FILE.wav
# Prints one "name value" line per figure; with --check, a last line PASS or
# the figures that fail, and exit code 1 when any fails.
# Needs: ffmpeg, sox, awk.
set -euo pipefail

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
[ $# -eq 1 ] || { echo "usage: measure_mix.sh [--check] FILE.wav" >&2; exit 2; }
wav="$1"
[ -f "$wav" ] || { echo "measure_mix.sh: no file $wav" >&2; exit 2; }

# A value from sox's stats table: row name, column (2 overall or left when
# there is one column, 3 left, 4 right).
stat() {
  local output="$1" row="$2" column="$3"
  awk -v row="$row" -v col="$column" '
    index($0, row) == 1 {
      sub(row, ""); split($0, f, " "); print f[col - 1]; exit
    }' <<<"$output"
}

ebur=$(ffmpeg -hide_banner -nostats -i "$wav" -af ebur128=peak=true -f null - 2>&1)
integrated=$(awk '/Integrated loudness:/ {f = 1} f && /I:/ {print $2; exit}' <<<"$ebur")
true_peak=$(awk '/True peak:/ {f = 1} f && /Peak:/ {print $2; exit}' <<<"$ebur")
loudness_range=$(awk '/Loudness range:/ {f = 1} f && /LRA:/ {print $2; exit}' <<<"$ebur")

all=$(sox "$wav" -n stats 2>&1)
low=$(sox "$wav" -n sinc -30 stats 2>&1)
mid=$(sox "$wav" -n remix 1v0.5,2v0.5 stats 2>&1)
side=$(sox "$wav" -n remix 1v0.5,2v-0.5 stats 2>&1)
tail_stats=$(sox "$wav" -n trim -1 stats 2>&1)

length=$(stat "$all" "Length s" 2)
dc_left=$(stat "$all" "DC offset" 3)
dc_right=$(stat "$all" "DC offset" 4)
min_level=$(stat "$all" "Min level" 2)
max_level=$(stat "$all" "Max level" 2)
tail_peak=$(stat "$tail_stats" "Pk lev dB" 2)

awk -v integrated="$integrated" -v true_peak="$true_peak" -v lra="$loudness_range" -v seconds="$length" \
    -v dc_left="$dc_left" -v dc_right="$dc_right" -v min_level="$min_level" \
    -v max_level="$max_level" -v tail_peak="$tail_peak" \
    -v rms_left="$(stat "$all" "RMS lev dB" 3)" -v rms_right="$(stat "$all" "RMS lev dB" 4)" \
    -v low_left="$(stat "$low" "RMS lev dB" 3)" -v low_right="$(stat "$low" "RMS lev dB" 4)" \
    -v rms_mid="$(stat "$mid" "RMS lev dB" 2)" -v rms_side="$(stat "$side" "RMS lev dB" 2)" \
    -v check="$check" '
  function power(db) { return db == "-inf" ? 0 : 10 ^ (db / 10) }
  function abs(x) { return x < 0 ? -x : x }
  BEGIN {
    total = power(rms_left) + power(rms_right)
    low_share = total > 0 ? 100 * (power(low_left) + power(low_right)) / total : 0
    product = sqrt(power(rms_left) * power(rms_right))
    correlation = product > 0 ? (power(rms_mid) - power(rms_side)) / product : 0
    peak_sample = int(32768 * (abs(min_level) > abs(max_level) ? abs(min_level) : abs(max_level)) + 0.5)
    printf "length_seconds %.2f\n", seconds
    printf "integrated_lufs %s\n", integrated
    printf "true_peak_dbtp %s\n", true_peak
    printf "loudness_range_lu %s\n", lra
    printf "dc_offset %s %s\n", dc_left, dc_right
    printf "energy_below_30hz_percent %.2f\n", low_share
    printf "correlation %.3f\n", correlation
    printf "peak_sample %d\n", peak_sample
    printf "last_second_peak_db %s\n", tail_peak
    if (!check) exit 0
    failed = ""
    if (seconds < 210 || seconds > 330) failed = failed " length"
    if (integrated == "" || integrated < -15 || integrated > -13) failed = failed " loudness"
    if (true_peak == "" || true_peak > -1) failed = failed " true_peak"
    if (lra == "" || lra < 6) failed = failed " loudness_range"
    if (abs(dc_left) >= 0.001 || abs(dc_right) >= 0.001) failed = failed " dc"
    if (low_share > 3) failed = failed " low_energy"
    if (correlation <= 0.3) failed = failed " correlation"
    if (peak_sample >= 32600) failed = failed " clipping"
    if (tail_peak != "-inf") failed = failed " ending"
    if (failed == "") { print "PASS"; exit 0 }
    print "FAIL:" failed
    exit 1
  }'
