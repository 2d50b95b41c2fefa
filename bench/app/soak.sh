#!/usr/bin/env bash
# A day's use, shortened: the real program on a virtual screen (Xvfb with
# openbox) translates and explains selections in an editor, round after
# round, driven with xdotool as a person would, against the local service
# and the scripted demo upstream. Samples the program's resident memory,
# open descriptors and threads as it goes and prints how they grew, as a
# ratio of the last sample to the first one after a warm-up. Something that
# leaks per action (a window, a worker, a socket) shows up as steady growth.
#
#   bench/app/soak.sh [build] (SOAK_ROUNDS=60 by default)
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"

if [ -z "${QV_SOAK_SESSION:-}" ]; then
  for tool in Xvfb openbox xdotool mousepad curl python3 xclip; do
    command -v "$tool" >/dev/null || { echo "soak needs $tool (make deps installs it)" >&2; exit 1; }
  done
  out="$build/soak"
  rm -rf "$out" && mkdir -p "$out"
  QV_X11_SINGLE=1 QV_SOAK_SESSION=1 QV_SOAK_OUT="$out" exec "$here/tests/tools/x11-session.sh" "$0" "$build"
fi

out="$QV_SOAK_OUT"
rounds="${SOAK_ROUNDS:-60}"
started=$EPOCHREALTIME
. "$here/scripts/lib/desktop-drive.sh"
trap stop_started EXIT
say() { echo "[$(awk "BEGIN{printf \"%6.1f\", $EPOCHREALTIME - $started}") s] $*" >&2; }

"$build/bin/quorvane-demo-upstream" --listen 127.0.0.1:0 --pace-ms 5 --quiet >"$out/upstream.url" 2>"$out/upstream.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$out/upstream.url" ] && break; sleep 0.1; done
start_service "$(head -n1 "$out/upstream.url")" "$out/service.log" || { say "the service did not start"; exit 1; }
token=$(sign_up)
printf '%s\n' "The meeting moves to Thursday afternoon; please bring the quarterly figures." \
  "The shipment will arrive two days late because of the storm." >"$out/notes.txt"
open_editor "$out/notes.txt" || { say "the editor did not open"; exit 1; }
start_program "$token" "$out/quorvane.log"
program=$(pgrep -n -x quorvane)

sample() {
  local rss fds threads
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$program/status")
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$program/status")
  fds=$(find "/proc/$program/fd" -mindepth 1 2>/dev/null | wc -l)
  printf '%6s %10s %6s %8s %8s\n' "$1" "$rss" "$fds" "$threads" "$(our_windows | wc -l)" | tee -a "$out/samples.txt"
}

window_height() { xdotool getwindowgeometry --shell "$1" 2>/dev/null | sed -n 's/^HEIGHT=//p' || true; }

# One action: select a line, press a toolbar button, wait for the reply
# window and its stream, close it.
act() {
  local line="$1" button="$2" before reply
  select_line "$line" 2>/dev/null
  before=$(our_windows)
  toolbar_click "$button"
  if reply=$(new_window "$before" 15); then
    # The window grows with the stream: close it once it holds still, or
    # the click lands where its close button was.
    local last="" now
    for _ in $(seq 1 60); do
      sleep 0.25
      now=$(window_height "$reply")
      [ "$now" = "$last" ] && break
      last=$now
    done
    reply_click "$reply" close
    sleep 0.3
  else
    say "round $round: no reply window"
    failures=$((failures + 1))
  fi
}

failures=0
printf '%6s %10s %6s %8s %8s\n' round "rss_kB" fds threads windows | tee "$out/samples.txt"
for round in $(seq 0 "$rounds"); do
  if [ $((round % 10)) -eq 0 ] || [ "$round" -eq "$rounds" ]; then sample "$round"; fi
  [ "$round" -eq "$rounds" ] && break
  act 1 2 # translate
  act 2 3 # explain
done

kill -0 "$program" || { say "the program died"; exit 1; }
import -window root "$out/last.png"
for w in $(our_windows); do xdotool getwindowname "$w"; done >"$out/windows.txt"
# Growth after the warm-up (the first ten rounds load fonts, caches, TLS, ...).
awk -v rounds="$rounds" -v failures="$failures" '
  NR == 2 || (NR == 3 && rounds > 10) { base = $1; rss = $2; fds = $3; th = $4 }
  END { printf "after %d rounds (%d actions, %d without a reply): rss %.2fx, fds %d -> %d, threads %d -> %d (vs round %d)\n",
        rounds, 2 * rounds, failures, $2 / rss, fds, $3, th, $4, base }' "$out/samples.txt"
