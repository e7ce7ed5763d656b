#!/usr/bin/env bash
# The README's play command on a fresh Debian 12 machine: a new root made by
# mmdebstrap (the apt variant: essential and apt, with ca-certificates and
# git), /proc and /dev mounted in it, a clone of the checkout's committed
# HEAD (no file that is not committed can help), and `bash scripts/play.sh`
# run inside as a listener would. It passes when the player's packages
# install, the player builds and starts: without a sound device in the new
# root it says so and keeps waiting, and is stopped after a few seconds.
# Any missing header, package or command fails the build or the start.
#
# Usage: play_command.sh SOURCE_DIR
# Needs: root (or sudo), mmdebstrap, git, and the network (deb.debian.org).
# Bounded: the new root in 5 minutes, the play command's install and build
# in 15.
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
if [ "$(id -u)" -ne 0 ]; then exec sudo bash "$0" "$source_dir"; fi
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in mmdebstrap git mount umount chroot timeout; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
commit="$(git -C "$source_dir" rev-parse HEAD)"

work="$(mktemp -d "${TMPDIR:-/tmp}/nuvrak-fresh-machine.XXXXXX")"
root="$work/root"
player_pid=""
# Unmounts in reverse order, lazily where something still holds a mount,
# and removes the new root only when nothing is mounted in it any more (and
# then never crossing into another file system).
# Runs whatever failed before it, so no step may end it early.
cleanup() {
  set +e
  # The command runs under timeout, which leads a process group of its own
  # (its pid is the chroot's, which execs it): the whole group ends.
  if [ -n "$player_pid" ]; then
    kill -TERM -- "-$player_pid" 2>/dev/null && sleep 1
    kill -KILL -- "-$player_pid" 2>/dev/null
    wait "$player_pid" 2>/dev/null
  fi
  local mounted=0 point
  for point in "$root/dev" "$root/proc"; do
    if mountpoint -q "$point" 2>/dev/null; then
      umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null || true
    fi
    mountpoint -q "$point" 2>/dev/null && mounted=1
  done
  if [ "$mounted" = 0 ]; then
    rm -rf --one-file-system "$work"
  else
    echo "left $work behind: still mounted" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

started=$(date +%s)
echo "-- a fresh Debian 12 in $root"
timeout 300 mmdebstrap --quiet --variant=apt --include=ca-certificates,git bookworm "$root" \
  >"$work/mmdebstrap.log" 2>&1 || { tail -20 "$work/mmdebstrap.log"; fail "mmdebstrap failed"; }
made=$(date +%s)
# apt inside needs the name server; mmdebstrap leaves none behind.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"

echo "-- a clone of $commit"
git clone --quiet --no-hardlinks "$source_dir" "$root/root/nuvrak"
git -C "$root/root/nuvrak" checkout --quiet --detach "$commit"

echo "-- bash scripts/play.sh in it"
# A listener's environment: no display (the player runs in the terminal),
# no sound server, nothing of this machine's.
log="$work/play.log"
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 TERM=dumb timeout --kill-after=5 900 bash -c 'cd /root/nuvrak && exec bash scripts/play.sh' \
  >"$log" 2>&1 &
player_pid=$!
waiting="No sound device is there; the song starts when one appears. Press Ctrl+C to close."
until grep -qxF "$waiting" "$log"; do
  if ! kill -0 "$player_pid" 2>/dev/null; then
    tail -40 "$log"
    fail "the play command ended before the player started"
  fi
  sleep 1
done
built=$(date +%s)
sleep 4
kill -0 "$player_pid" 2>/dev/null || { tail -20 "$log"; fail "the player ended by itself"; }
# The player's lines are the last of the command's output: its title and the
# one line on the missing device, nothing of the sound library's after them.
tail -n 2 "$log" >"$work/player.txt"
printf '%s\n%s\n' "--- nuvrak - belsamor ---" "$waiting" | cmp -s - "$work/player.txt" ||
  { tail -20 "$log"; fail "the player's output is not its title and the line on the missing device"; }
kill -TERM "$player_pid"
rc=0
wait "$player_pid" || rc=$?
player_pid=""
[ "$rc" -eq 0 ] || { tail -20 "$log"; fail "the play command ended with code $rc after SIGTERM"; }
grep -i "installing:" "$log" | head -1
echo "fresh root in $((made - started)) s; packages, build and start in $((built - made)) s"
echo "PASS"
