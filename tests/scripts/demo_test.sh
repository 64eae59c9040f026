#!/usr/bin/env bash
# scripts/demo leaves nothing behind: not after a run that ends normally,
# not after one interrupted as Ctrl-C interrupts it, and not after one killed
# outright once the next run has been. Nothing behind means: no account
# sswdemo, no home directory, no server on the port the run announced, no
# process of the run, none of its files in /run.
# usage: demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
cd "$1"
export BUILD_DIR=$2
. scripts/lib/throwaway.sh
set -m  # each background run in its own process group, as a terminal's job

out=$(mktemp -d /tmp/ssw-demo-test.XXXXXX)
trap 'rm -rf "$out"' EXIT

# Waits (up to 120 s) for the line that announces the server; prints its port.
announced_port() {
  local _ line
  for _ in $(seq 1200); do
    line=$(grep -m1 '^OpenSSH server on 127.0.0.1:' "$1" || true)
    if [ -n "$line" ]; then
      line=${line#OpenSSH server on 127.0.0.1:}
      echo "${line%%,*}"
      return 0
    fi
    sleep 0.1
  done
  echo "no server was announced:" >&2
  cat "$1" >&2
  return 1
}

# Processes that a run started and that still live (the run's work files
# are on their command lines).
run_processes() {
  # (The pattern is not the text it finds, so grep does not find itself.)
  grep -l -a -e '/run/ssw[-]demo' /proc/[0-9]*/cmdline 2>/dev/null | cut -d/ -f3 || true
}

# Ends one check: it passes when nothing is left and nothing else went
# wrong (problems holds what did).
passed=0 failed=0 problems=()
expect_nothing_left() {  # $1: what happened, $2: the port announced
  local _
  # Processes of a killed run may take a moment to see their session end.
  for _ in $(seq 300); do
    [ -z "$(run_processes)" ] && break
    sleep 0.1
  done
  account_exists sswdemo && problems+=("account sswdemo left")
  [ -e /home/sswdemo ] && problems+=("/home/sswdemo left")
  [ -e /run/ssw-demo ] && problems+=("/run/ssw-demo left")
  [ -e /run/ssw-demo.lock ] && problems+=("/run/ssw-demo.lock left")
  listening_sockets | grep -qx "127.0.0.1:$2" && problems+=("a server left on port $2")
  [ -n "$(run_processes)" ] && problems+=("processes left: $(run_processes | tr '\n' ' ')")
  if ((${#problems[@]})); then
    echo "FAIL: $1: ${problems[*]}"
    failed=$((failed + 1))
  else
    echo "ok: $1"
    passed=$((passed + 1))
  fi
  problems=()
}

# A run to its end.
status=0
scripts/demo >"$out/normal" 2>&1 || status=$?
port=$(announced_port "$out/normal")
if [ "$status" -ne 0 ] || ! grep -q '^--- worker exited with status 0 ---' "$out/normal"; then
  cat "$out/normal"
  problems+=("the session did not finish (status $status)")
fi
expect_nothing_left "a run to its end" "$port"

# Interrupts while the server runs: Ctrl-C reaches the whole job; SIGTERM
# and SIGHUP only the script.
for signal in INT TERM HUP; do
  scripts/demo >"$out/$signal" 2>&1 &
  pid=$!
  port=$(announced_port "$out/$signal")
  if [ "$signal" = INT ]; then kill -INT -- "-$pid"; else kill "-$signal" "$pid"; fi
  status=0
  wait "$pid" || status=$?
  [ "$status" -ne 0 ] || problems+=("it exited 0")
  expect_nothing_left "a run interrupted by SIG$signal" "$port"
done

# Killed outright: it cannot clean up, but its server dies with it, and the
# next run removes what is left before it starts.
scripts/demo >"$out/killed" 2>&1 &
pid=$!
killed_port=$(announced_port "$out/killed")
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
status=0
scripts/demo >"$out/after" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$out/after"
  problems+=("the next run failed (status $status)")
fi
port=$(announced_port "$out/after")
expect_nothing_left "a run killed outright, then the next run" "$killed_port"
expect_nothing_left "the run after the killed one" "$port"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
