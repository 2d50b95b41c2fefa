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
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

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
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# The visible windows of the program (all of its windows are titled "Quorvane...").
our_windows() { xdotool search --onlyvisible --name '^Quorvane' 2>/dev/null | sort || true; }
# Waits up to $2 seconds for a visible window of ours that is not in $1.
new_window() {
  local before="$1" limit="$2" w
  for _ in $(seq 1 $((limit * 10))); do
    for w in $(our_windows); do
      grep -qx "$w" <<<"$before" || { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
geometry() { xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)='; }
# Clicks at (dx, dy) inside window $1; negative values count from the right or bottom.
click_in() {
  local X Y WIDTH HEIGHT x y
  eval "$(geometry "$1")"
  x=$2; y=$3
  [ "$x" -lt 0 ] && x=$((WIDTH + x))
  [ "$y" -lt 0 ] && y=$((HEIGHT + y))
  xdotool mousemove --sync $((X + x)) $((Y + y))
  sleep 0.3
  xdotool click 1
}
# The toolbar (and the ball) is the program's oldest window.
toolbar_window() { our_windows | head -n1; }
# Toolbar buttons are 32 px wide, 8 apart, after a 12 px inset; with text
# they are account, schedule, translate, explain, reply, settings, pause.
toolbar_click() { click_in "$(toolbar_window)" $((12 + $1 * 40 + 16)) 24; }
# The reply window's buttons sit in its lower right corner.
reply_click() {
  local x
  case "$2" in insert) x=-74 ;; copy) x=-50 ;; close) x=-26 ;; esac
  click_in "$1" "$x" -24
}
# Drags over a line of the editor as a person selects text; the program
# notices the drag, copies the selection and shows its toolbar.
select_line() {
  local y=$((text_top + line_h * ($1 - 1) + line_h / 2)) width
  xdotool mousemove --sync $((text_left - 1)) "$y"
  sleep 0.3
  xdotool mousedown 1
  for _ in $(seq 1 42); do xdotool mousemove_relative --sync 20 0; sleep 0.02; done
  xdotool mouseup 1
  # The ball (48 px) widens into the toolbar.
  for _ in $(seq 1 50); do
    width=$(xdotool getwindowgeometry --shell "$(toolbar_window)" | sed -n 's/^WIDTH=//p')
    [ "${width:-0}" -gt 100 ] && break
    sleep 0.1
  done
  sleep 0.5
  say "  selected: \"$(xclip -o -selection primary 2>/dev/null || true)\""
}
# Waits for a reply window (or any new window of ours) and for its stream.
await_window() {
  local before="$1" what="$2" w
  if w=$(new_window "$before" 15); then
    sleep "${3:-4}"
    echo "$w"
  else
    say "  $what did not open"
    return 1
  fi
}

say "Quorvane demo on display $DISPLAY (Xvfb 1280x800, openbox)"

# The scripted upstream and the local service that uses it, on free ports.
"$build/bin/quorvane-demo-upstream" --listen 127.0.0.1:0 >"$out/upstream.url" 2>"$out/upstream.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$out/upstream.url" ] && break; sleep 0.1; done
upstream="$(head -n1 "$out/upstream.url")"
[ -n "$upstream" ] || { say "the demo upstream did not start"; exit 1; }
say "demo upstream (scripted answers, not a model) at $upstream"

port=$(free_port)
service="http://127.0.0.1:$port"
QUORVANE_LLM_URL="$upstream" QUORVANE_LLM_MODEL=demo QUORVANE_LLM_KEY="" \
  "$build/bin/quorvane-service" --listen "127.0.0.1:$port" >"$out/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do curl -s -o /dev/null "$service/1.0/chat/config" && break; sleep 0.1; done
say "local service at $service/1.0, its model the demo upstream"

# A demo account, signed in the way the browser sign-in hands a token over.
answer=$(curl -s -H 'Content-Type: application/json' \
  -d '{"email":"demo@example.com","password":"demo-password-1","nick_name":"Demo"}' "$service/1.0/user/signup/email")
token=$(python3 -c 'import json,sys; print(json.loads(json.loads(sys.argv[1])["out"])["token"])' "$answer") ||
  { say "sign-up failed: $answer"; exit 1; }
say "demo account demo@example.com created"

# The editor with three lines of text.
cat >"$out/notes.txt" <<'TEXT'
The meeting moves to Thursday afternoon; please bring the quarterly figures.
The shipment will arrive two days late because of the storm.
Dentist appointment tomorrow at 15:00 at Linden Street 12.
TEXT
mousepad "$out/notes.txt" >"$out/editor.log" 2>&1 &
pids+=($!)
editor=""
for _ in $(seq 1 300); do
  editor=$(xdotool search --onlyvisible --name 'notes.txt - Mousepad' 2>/dev/null | tail -n1 || true)
  [ -n "$editor" ] && break
  sleep 0.1
done
[ -n "$editor" ] || { say "the editor did not open"; exit 1; }
xdotool windowsize --sync "$editor" 900 420 windowmove --sync "$editor" 100 120
sleep 1
# Where its text starts on the screen (the editor shows a warning bar to root).
text_left=104 text_top=168 line_h=18
[ "$(id -u)" -eq 0 ] && text_top=192
say "editor open with notes.txt"

# The program, with selection detection on and the demo service's address.
mkdir -p "$XDG_DATA_HOME/Quorvane"
echo '{"enable_scratch":true,"show_ball":true,"view_type":1,"pos_x":1150,"pos_y":650}' >"$XDG_DATA_HOME/Quorvane/config.ini"
export QUORVANE_SERVICE_URL="$service/1.0" QUORVANE_SPEECH_URL="$service/server_api" QUORVANE_DEBUG=1
"$build/bin/quorvane" >"$out/quorvane.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do grep -q "Quorvane settings applied" "$out/quorvane.log" && break; sleep 0.1; done
"$build/bin/quorvane" --redirect "quorvane://user/login?token=$token" >>"$out/quorvane.log" 2>&1 || true
sleep 2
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
  [ "$(xdotool getwindowgeometry --shell "$(toolbar_window)" | sed -n 's/^WIDTH=//p')" -lt 100 ] && break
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
