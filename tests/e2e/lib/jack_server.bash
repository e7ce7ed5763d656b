# Processes of the JACK tests and a private JACK server with the dummy
# driver. Sourced by the tests; they set work (a folder removed at the end)
# and server (the server's name).
pids=()
# Stops a process, clients before their server (a JACK client whose server
# went away first can hang in its shutdown), and kills what is still running
# after three seconds, so that the test never waits on a stuck process.
stop() {
  local pid="$1"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the server at RATE Hz and waits until it answers; its pid is left
# in jackd_pid (and in pids). A loaded machine (a parallel build or test
# run) can delay a client's cycle well past JACK's usual limit; a long
# client timeout keeps the server from dropping the clients for it, which is
# not what these tests are about.
start_jack() {
  export JACK_DEFAULT_SERVER="$server"
  jackd --no-realtime -t 10000 -n "$server" -d dummy -r "$1" -p 256 >"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  pids+=($jackd_pid)
  for _ in $(seq 100); do
    if jack_lsp >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "the JACK server did not start"
  cat "$work/jackd.log"
  exit 1
}
