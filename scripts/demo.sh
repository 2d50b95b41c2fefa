#!/usr/bin/env bash
# A demo of the whole program on a virtual screen (Xvfb with openbox): the
# program, its account program and the local service, whose "AI" is the
# scripted demo upstream (quorvane-demo-upstream, not a model), and a text
# editor. Driven with xdotool as a person would: select text, translate,
# explain, reply in a tone and insert the reply, schedule, screen capture.
# Screenshots and a short log land in build/demo/. Nothing of the user's own
# settings, accounts or secret store is touched: everything runs in a
# scratch home that is removed at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"

if [ -z "${QV_DEMO_SESSION:-}" ]; then
  for tool in Xvfb openbox xdotool import mousepad curl python3; do
    command -v "$tool" >/dev/null || { echo "make demo needs $tool (make deps installs it)" >&2; exit 1; }
  done
  for bin in quorvane quorvane-base quorvane-service quorvane-demo-upstream; do
    [ -x "$build/bin/$bin" ] || { echo "$build/bin/$bin is missing: run make build" >&2; exit 1; }
  done
  out="$build/demo"
  rm -rf "$out" && mkdir -p "$out"
  echo "demo: running on a virtual screen; screenshots and log in $out"
  # One 1280x800 screen, openbox, a private session bus and home.
  QV_X11_SINGLE=1 QV_DEMO_SESSION=1 QV_DEMO_OUT="$out" exec "$here/tests/tools/x11-session.sh" "$0" "$build"
fi

out="$QV_DEMO_OUT"
log="$out/demo.log"
started=$EPOCHREALTIME
. "$here/scripts/lib/desktop-drive.sh"
trap stop_started EXIT

say() {
  local t
  t=$(awk "BEGIN{printf \"%6.1f\", $EPOCHREALTIME - $started}")
  echo "[$t s] $*" | tee -a "$log"
}
shot=0
screenshot() {
  shot=$((shot + 1))
  local file
  file=$(printf "%s/%02d-%s.png" "$out" "$shot" "$1")
  import -window root "$file"
  say "  screenshot $(basename "$file")"
}
say "Quorvane demo on display $DISPLAY (Xvfb 1280x800, openbox)"

# The scripted upstream and the local service that uses it, on free ports.
"$build/bin/quorvane-demo-upstream" --listen 127.0.0.1:0 >"$out/upstream.url" 2>"$out/upstream.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$out/upstream.url" ] && break; sleep 0.1; done
upstream="$(head -n1 "$out/upstream.url")"
[ -n "$upstream" ] || { say "the demo upstream did not start"; exit 1; }
say "demo upstream (scripted answers, not a model) at $upstream"
start_service "$upstream" "$out/service.log" || { say "the service did not start"; exit 1; }
say "local service at $service/1.0, its model the demo upstream"
token=$(sign_up) || { say "sign-up failed"; exit 1; }
say "demo account demo@example.com created"

cat >"$out/notes.txt" <<'TEXT'
The meeting moves to Thursday afternoon; please bring the quarterly figures.
The shipment will arrive two days late because of the storm.
Dentist appointment tomorrow at 15:00 at Linden Street 12.
TEXT
open_editor "$out/notes.txt" || { say "the editor did not open"; exit 1; }
say "editor open with notes.txt"

start_program "$token" "$out/quorvane.log"
say "Quorvane started with its account program and signed in; the ball waits in the corner"
screenshot started

say "translate: drag over line 1, click translate"
select_line 1
screenshot translate-toolbar
before=$(our_windows)
toolbar_click 2
if reply=$(await_window "$before" "the reply window"); then
  say "  the translation streamed into the reply window"
  screenshot translate-reply
  reply_click "$reply" close
fi

say "explain: drag over line 2, click explain"
select_line 2
before=$(our_windows)
toolbar_click 3
if reply=$(await_window "$before" "the reply window"); then
  screenshot explain-reply
  reply_click "$reply" close
fi

say "reply in a tone: drag over line 2, click reply, pick the first tone, insert"
select_line 2
before=$(our_windows)
toolbar_click 4
if menu=$(await_window "$before" "the tone menu" 1); then
  screenshot reply-tones
  before=$(our_windows)
  click_in "$menu" 44 62
  if reply=$(await_window "$before" "the reply window"); then
    screenshot reply-answer
    reply_click "$reply" insert
    sleep 2
    say "  insert pasted the reply over the selected line"
    screenshot reply-inserted
  fi
fi

say "schedule: drag over line 3, click schedule"
select_line 3
before=$(our_windows)
toolbar_click 1
if sync=$(await_window "$before" "the sync window" 2); then
  say "  the sync window lists the recognised events"
  screenshot schedule-events
  click_in "$sync" -31 23
fi

say "screen capture: click the ball, its capture button, drag over two lines, translate"
# A click in the editor drops the selection; the toolbar folds back into the ball.
xdotool mousemove --sync 600 450 click 1
for _ in $(seq 1 50); do
  width=$(window_width "$(toolbar_window)")
  [ "${width:-999}" -lt 100 ] && break
  sleep 0.1
done
click_in "$(toolbar_window)" 24 24
sleep 1
toolbar_click 1
sleep 1.5
xdotool mousemove --sync $((text_left - 4)) $((text_top - 2))
sleep 0.3
xdotool mousedown 1
for _ in $(seq 1 35); do xdotool mousemove_relative --sync 20 1; sleep 0.02; done
xdotool mouseup 1
sleep 1
screenshot capture-region
before=$(our_windows)
toolbar_click 2
if reply=$(await_window "$before" "the reply window" 6); then
  say "  the captured text was read by OCR and translated"
  screenshot capture-translated
  reply_click "$reply" close
fi

echo "--- the scripted upstream's log" >>"$log"
cat "$out/upstream.log" >>"$log"
say "demo done: $shot screenshots in $out"
