#!/usr/bin/env bash
# The player without a display: it prints its text and a hint, plays, and
# Ctrl+C (SIGINT), SIGTERM or SIGHUP end it with exit code 0 within one
# second, as "Close" would. Without any audio device it runs and ends all
# the same. A signal it was started with ignored stays ignored.
#
# Usage: terminal.sh BUILD_DIR SOURCE_DIR
# Needs: nothing beyond bash and coreutils.
set -u
build="$1"
player="$build/app/player"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -x "$player" ] || fail "no player at $player"

# Job control: background jobs get their own process group and keep SIGINT
# (a script's background jobs otherwise start with it ignored).
set -m
work="$(mktemp -d)"
player_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill -KILL "$player_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY

round() {
  local signal="$1" driver="$2"
  # Emptied here, not only by the player's redirection: that happens in the
  # child after the fork, and the wait below could read the last round's
  # lines first.
  : >"$work/out.txt"
  SDL_AUDIODRIVER="$driver" "$player" >"$work/out.txt" 2>"$work/err.txt" &
  player_pid=$!
  for _ in $(seq 100); do
    [ "$(wc -l <"$work/out.txt")" -ge 2 ] && break
    kill -0 "$player_pid" 2>/dev/null || fail "the player ended by itself"
    sleep 0.05
  done
  [ "$(head -n1 "$work/out.txt")" = "--- nuvrak - belsamor ---" ] || fail "first line: $(head -n1 "$work/out.txt")"
  [ "$(wc -l <"$work/out.txt")" -eq 2 ] || fail "expected the text and a one-line hint: $(cat "$work/out.txt")"
  sleep 0.5
  kill -0 "$player_pid" 2>/dev/null || fail "the player ended by itself"
  kill "-$signal" "$player_pid"
  local waited=0
  while kill -0 "$player_pid" 2>/dev/null; do
    [ "$waited" -ge 1000 ] && fail "SIG$signal did not end the player within one second"
    sleep 0.02
    waited=$((waited + 20))
  done
  wait "$player_pid"
  local rc=$?
  player_pid=""
  [ "$rc" -eq 0 ] || fail "exit code $rc after SIG$signal (audio: $driver)"
  echo "SIG$signal (audio: $driver): ended with exit code 0"
}

# ignored_round SIGNAL HOW: the player started with SIGNAL ignored (HOW
# "trap": by a script's trap ''; "background": as a background job of a
# script without job control, which starts with SIGINT ignored) keeps
# playing when it gets SIGNAL, and SIGTERM still ends it.
ignored_round() {
  local signal="$1" how="$2"
  : >"$work/out.txt"
  if [ "$how" = trap ]; then
    ( trap '' "$signal"; SDL_AUDIODRIVER=dummy exec "$player" ) >"$work/out.txt" 2>"$work/err.txt" &
  else
    set +m
    SDL_AUDIODRIVER=dummy "$player" >"$work/out.txt" 2>"$work/err.txt" &
    set -m
  fi
  player_pid=$!
  for _ in $(seq 100); do
    [ "$(wc -l <"$work/out.txt")" -ge 2 ] && break
    kill -0 "$player_pid" 2>/dev/null || fail "the player ended by itself"
    sleep 0.05
  done
  kill "-$signal" "$player_pid"
  sleep 0.5
  kill -0 "$player_pid" 2>/dev/null || fail "SIG$signal, ignored at the start ($how), ended the player"
  kill -TERM "$player_pid"
  local waited=0
  while kill -0 "$player_pid" 2>/dev/null; do
    [ "$waited" -ge 1000 ] && fail "SIGTERM did not end the player within one second"
    sleep 0.02
    waited=$((waited + 20))
  done
  wait "$player_pid"
  local rc=$?
  player_pid=""
  [ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
  echo "SIG$signal ignored at the start ($how): kept playing; SIGTERM ended it with exit code 0"
}

round INT dummy
round TERM dummy
round HUP dummy
round INT no-such-audio-driver
ignored_round HUP trap
ignored_round INT background
echo "PASS"
