#!/usr/bin/env bash
# Runs one of the engine's fuzz targets for a bounded time. Any crash, hang,
# sanitizer report or non-finite sample makes the fuzzer exit non-zero, and
# so this script. Usage: run.sh BINARY [SECONDS] [SEEDS] [FUZZER OPTIONS...]
set -euo pipefail
binary="$1"
seconds="${2:-60}"
seeds="${3:-}"   # optional folder of inputs to start from
shift $(( $# < 3 ? $# : 3 ))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
if [ -n "$seeds" ]; then cp "$seeds"/* "$work/corpus/" 2>/dev/null || true; fi
status=0
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus" >"$work/log" 2>&1 || status=$?
tail -n 25 "$work/log"
if [ "$status" -ne 0 ]; then
  echo "fuzzer failed with status $status"
  ls "$work" >&2
  for f in "$work"/crash-* "$work"/timeout-* "$work"/leak-*; do
    [ -e "$f" ] && { echo "artifact: $f"; xxd "$f" | head -20; }
  done
  exit "$status"
fi
echo "fuzzing passed: no crash, hang or sanitizer report in ${seconds}s"
