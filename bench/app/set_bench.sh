#!/usr/bin/env bash
# The whole set (program, account program, local service) against the
# program alone, on a virtual X screen with openbox, in one run:
#  1. cold start to the ball shown: the set started from nothing, beside the
#     program started while the service already runs (the account program
#     always comes with it); resident memory 10 s after the start, of the set
#     and of the program's own process;
#  2. from an upstream's first token to the reply window on the screen: the
#     program paces streamed pieces by 50 ms, so this is 50 ms plus what the
#     service, the program and the display add.
# The ball is shown in the step that logs "Quorvane settings applied".
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
if [ -z "${QV_BENCH_SESSION:-}" ]; then
  QV_X11_SINGLE=1 QV_BENCH_SESSION=1 exec "$here/tests/tools/x11-session.sh" bash "$0" "$build"
fi
runs="${RUNS:-3}"
scratch="$(mktemp -d /tmp/quorvane-setbench.XXXXXX)"
. "$here/scripts/lib/desktop-drive.sh"
trap 'stop_started; rm -rf "$scratch"' EXIT
say() { echo "  $*" >&2; }

now_ms() { echo $(( ${EPOCHREALTIME/./} / 1000 )); }
rss_kb() { awk '/VmRSS/{print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ratio() { awk "BEGIN{printf \"%.2f\", $1/$2}"; }
# Ends a program and the helpers it started.
stop_tree() {
  local kids
  kids=$(pgrep -P "$1" || true)
  kill "$1" $kids 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# ---- 1. start and memory ----------------------------------------------------
mkdir -p "$XDG_DATA_HOME/Quorvane"
one_start() {
  local mode="$1" t0 tball tsvc pid svc="" port account
  rm -rf "$XDG_DATA_HOME/Quorvane" "$XDG_DATA_HOME/quorvane-service" && mkdir -p "$XDG_DATA_HOME/Quorvane"
  # A settings file, so no first-start guide opens.
  echo '{"show_ball":true,"view_type":1}' >"$XDG_DATA_HOME/Quorvane/config.ini"
  port=$(free_port)
  if [ "$mode" = program ]; then
    "$build/bin/quorvane-service" --listen "127.0.0.1:$port" >/dev/null 2>&1 &
    svc=$!
    until curl -s -o /dev/null "http://127.0.0.1:$port/1.0/chat/config"; do sleep 0.05; done
  fi
  : >"$scratch/out"
  t0=$(now_ms)
  if [ "$mode" = set ]; then
    "$build/bin/quorvane-service" --listen "127.0.0.1:$port" >/dev/null 2>&1 &
    svc=$!
  fi
  QUORVANE_SERVICE_URL="http://127.0.0.1:$port/1.0" QUORVANE_DEBUG=1 "$build/bin/quorvane" >"$scratch/out" 2>&1 &
  pid=$!
  tsvc=""
  while :; do
    [ -z "$tsvc" ] && curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/1.0/chat/config" && tsvc=$(now_ms)
    [[ $(<"$scratch/out") == *"Quorvane settings applied"* ]] && break
    sleep 0.01
  done
  tball=$(now_ms)
  until [ -n "$tsvc" ]; do curl -s -o /dev/null "http://127.0.0.1:$port/1.0/chat/config" && tsvc=$(now_ms); sleep 0.01; done
  [ "$mode" = program ] && tsvc=$tball  # already running
  echo $(( (tball > tsvc ? tball : tsvc) - t0 )) >>"$scratch/$mode.time"
  sleep $(awk "BEGIN{print 10 - ($(now_ms) - $t0) / 1000}")
  account=$(pgrep -P "$pid" -x quorvane-base || true)
  echo "$(rss_kb "$pid") $(rss_kb "${account:-0}") $(rss_kb "$svc")" >>"$scratch/$mode.rss"
  stop_tree "$pid"
  kill "$svc" 2>/dev/null || true
  wait "$svc" 2>/dev/null || true
}
echo "set start and memory: $runs runs each, medians"
for _ in $(seq 1 "$runs"); do
  one_start set
  one_start program
done
st=$(median <"$scratch/set.time"); pt=$(median <"$scratch/program.time")
echo "cold start to the ball shown: whole set ${st} ms, program (service already running) ${pt} ms, ratio $(ratio "$st" "$pt")"
setsum=$(awk '{print $1 + $2 + $3}' "$scratch/set.rss" | median)
prog=$(awk '{print $1}' "$scratch/set.rss" | median)
acct=$(awk '{print $2}' "$scratch/set.rss" | median)
svck=$(awk '{print $3}' "$scratch/set.rss" | median)
echo "resident memory 10 s after start: whole set ${setsum} kB (program ${prog}, account program ${acct}, service ${svck}), ratio set/program $(ratio "$setsum" "$prog")"

# ---- 2. first token to the screen ------------------------------------------
"$here/bench/app/stream_upstream.py" "$scratch/first-token" >"$scratch/upstream.url" &
pids+=($!)
until [ -s "$scratch/upstream.url" ]; do sleep 0.05; done
start_service "$(head -n1 "$scratch/upstream.url")" "$scratch/service.log"
token=$(sign_up)
echo "The meeting moves to Thursday afternoon; please bring the quarterly figures." >"$scratch/notes.txt"
open_editor "$scratch/notes.txt"
rm -rf "$XDG_DATA_HOME/Quorvane"
start_program "$token" "$scratch/quorvane.log"
# Every window mapped on the screen, with the time it was seen.
stdbuf -oL xev -root -event substructure 2>/dev/null |
  python3 -u -c 'import sys, time
for line in sys.stdin:
    if line.startswith("MapNotify"): print("%.6f" % time.time(), flush=True)' >"$scratch/maps" &
pids+=($!)
sleep 1
: >"$scratch/latency"
for _ in $(seq 1 "$((runs + 2))"); do
  select_line 1
  before=$(our_windows)
  : >"$scratch/first-token"
  toolbar_click 2
  reply=$(new_window "$before" 15) || { echo "no reply window" >&2; continue; }
  first=$(head -n1 "$scratch/first-token")
  shown=$(awk -v t="$first" '$1 > t {print; exit}' "$scratch/maps")
  [ -n "$first" ] && [ -n "$shown" ] && awk "BEGIN{printf \"%d\n\", ($shown - $first) * 1000}" >>"$scratch/latency"
  sleep 1.5
  reply_click "$reply" close
  sleep 1
done
lat=$(median <"$scratch/latency")
echo "upstream's first token to the reply window on screen: ${lat} ms = 50 ms pacing + $((lat - 50)) ms" \
     "($(wc -l <"$scratch/latency") runs, median), ratio to the pacing $(ratio "$lat" 50)"
