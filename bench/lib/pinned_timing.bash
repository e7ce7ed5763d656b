# Timing helpers of the benchmark scripts, sourced by them.
#
# seconds COMMAND...: the wall seconds of one run of COMMAND pinned to the
# core $cpu (its output thrown away). median VALUE...: the median.
seconds() {
    local start end
    start=$EPOCHREALTIME
    taskset -c "$cpu" "$@" >/dev/null 2>&1
    end=$EPOCHREALTIME
    echo "$end $start" | awk '{ printf "%.6f\n", $1 - $2 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
