# Sourced by scripts/demo.sh and bench/app/set_bench.sh: drives the program
# on an X display as a person would (xdotool), with a local service whose
# upstream the caller names, a signed-in account and a text editor. The
# caller provides `say`; everything started is added to the pids array, which
# stop_started ends.

pids=()
stop_started() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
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
# It hides for a moment while it changes between the two: wait for it.
toolbar_window() {
  local w
  for _ in $(seq 1 50); do
    w=$(our_windows | head -n1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
window_width() { xdotool getwindowgeometry --shell "$1" 2>/dev/null | sed -n 's/^WIDTH=//p' || true; }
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
    width=$(window_width "$(toolbar_window)")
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

# Starts quorvane-service on a free port with the given OpenAI-compatible
# upstream; sets $service (its base address, without /1.0).
start_service() {
  local upstream="$1" logfile="$2" port
  port=$(free_port)
  service="http://127.0.0.1:$port"
  QUORVANE_LLM_URL="$upstream" QUORVANE_LLM_MODEL=demo QUORVANE_LLM_KEY="" \
    "$build/bin/quorvane-service" --listen "127.0.0.1:$port" >"$logfile" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 300); do curl -s -o /dev/null "$service/1.0/chat/config" && return 0; sleep 0.1; done
  return 1
}
# Creates an account on $service; prints its login token.
sign_up() {
  local answer
  answer=$(curl -s -H 'Content-Type: application/json' \
    -d '{"email":"demo@example.com","password":"demo-password-1","nick_name":"Demo"}' "$service/1.0/user/signup/email")
  python3 -c 'import json,sys; print(json.loads(json.loads(sys.argv[1])["out"])["token"])' "$answer"
}
# Opens file $1 in the editor at a known place; sets $editor and where its
# text starts on the screen (the editor shows a warning bar to root).
open_editor() {
  mousepad "$1" >/dev/null 2>&1 &
  pids+=($!)
  editor=""
  for _ in $(seq 1 300); do
    editor=$(xdotool search --onlyvisible --name "$(basename "$1") - Mousepad" 2>/dev/null | tail -n1 || true)
    [ -n "$editor" ] && break
    sleep 0.1
  done
  [ -n "$editor" ] || return 1
  xdotool windowsize --sync "$editor" 900 420 windowmove --sync "$editor" 100 120
  sleep 1
  text_left=104 text_top=168 line_h=18
  if [ "$(id -u)" -eq 0 ]; then text_top=192; fi
}
# Starts the program against $service with selection detection on, waits
# for its start-up and signs it in with token $1 the way the browser
# sign-in does. Its diagnostic lines go to $2.
start_program() {
  mkdir -p "$XDG_DATA_HOME/Quorvane"
  echo '{"enable_scratch":true,"show_ball":true,"view_type":1,"pos_x":1150,"pos_y":650}' >"$XDG_DATA_HOME/Quorvane/config.ini"
  export QUORVANE_SERVICE_URL="$service/1.0" QUORVANE_SPEECH_URL="$service/server_api" QUORVANE_DEBUG=1
  "$build/bin/quorvane" >"$2" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 300); do grep -q "Quorvane settings applied" "$2" && break; sleep 0.1; done
  "$build/bin/quorvane" --redirect "quorvane://user/login?token=$1" >>"$2" 2>&1 || true
  sleep 2
}
