#!/usr/bin/env bash
# Cold start to the end of InitWindow, and idle resident memory, of Quorvane
# against a minimal Qt Widgets program showing one window, side by side in
# one run under Qt's offscreen platform. Prints both figures and the ratios.
set -euo pipefail
build="${1:-build}"
runs="${RUNS:-5}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/runtime" && chmod 700 "$scratch/runtime"
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS

# Milliseconds from start until a line matching $2 appears on the program's
# output; the program is left running for the memory reading, pid in $scratch/pid.
time_to_line() {
  local pattern="$2"; shift 2
  local start end
  start=$(date +%s%N)
  "$@" > "$scratch/out" 2>&1 &
  echo $! > "$scratch/pid"
  for _ in $(seq 1 2000); do
    if grep -q "$pattern" "$scratch/out" 2>/dev/null; then break; fi
    sleep 0.002
  done
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
rss_kb() { awk '/VmRSS/{print $2}' "/proc/$1/status"; }
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }

q_times=(); m_times=(); q_rss=(); m_rss=()
for _ in $(seq 1 "$runs"); do
  t=$(QUORVANE_DEBUG=1 time_to_line "$build/bin/quorvane" "Exit InitWindow" "$build/bin/quorvane")
  sleep 2; pid=$(cat "$scratch/pid"); q_rss+=("$(rss_kb "$pid")"); kill "$pid"; wait "$pid" 2>/dev/null || true
  q_times+=("$t")
  t=$(time_to_line "$build/bin/bench/minimal_qt" "ready" "$build/bin/bench/minimal_qt")
  sleep 2; pid=$(cat "$scratch/pid"); m_rss+=("$(rss_kb "$pid")"); kill "$pid"; wait "$pid" 2>/dev/null || true
  m_times+=("$t")
done
qt=$(printf '%s\n' "${q_times[@]}" | median); mt=$(printf '%s\n' "${m_times[@]}" | median)
qr=$(printf '%s\n' "${q_rss[@]}" | median); mr=$(printf '%s\n' "${m_rss[@]}" | median)
echo "start to InitWindow done: quorvane ${qt} ms, minimal Qt window ${mt} ms, ratio $(awk "BEGIN{printf \"%.2f\", $qt/$mt}")"
echo "idle resident memory:     quorvane ${qr} kB, minimal Qt window ${mr} kB, ratio $(awk "BEGIN{printf \"%.2f\", $qr/$mr}")"
