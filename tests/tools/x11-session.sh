#!/usr/bin/env bash
# Runs a test inside its own X11 session: Xvfb on a free display (kept alive
# with -noreset), openbox as the window manager, two monitors side by side on
# one wide screen (or one 1280x800 screen with QV_X11_SINGLE=1), a private
# session bus, and a private HOME and runtime folder. Everything started here is stopped on exit.
set -euo pipefail
scratch="$(mktemp -d /tmp/quorvane-x11.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/test-env.sh"
qv_private_home "$scratch"
qv_forget_session

# Xvfb picks a free display number itself and reports it.
screen=3200x1200x24
[ "${QV_X11_SINGLE:-}" = 1 ] && screen=1280x800x24
# QV_XVFB_ARGS: more server options (a test may switch an extension off).
# shellcheck disable=SC2086
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$screen" ${QV_XVFB_ARGS:-} 3>"$scratch/display" 2>"$scratch/xvfb.log" &
pids+=($!)
for _ in $(seq 1 300); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"

openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

if [ "${QV_X11_SINGLE:-}" != 1 ]; then
  xrandr --setmonitor qv-left 1600/423x1200/318+0+0 screen >/dev/null 2>&1 || true
  xrandr --setmonitor qv-right 1600/423x1200/318+1600+0 none >/dev/null 2>&1 || true
fi

# A scaled desktop for the tests that ask for one.
if [ -n "${QV_XFT_DPI:-}" ]; then
  echo "Xft.dpi: $QV_XFT_DPI" | xrdb -merge
fi

export QT_QPA_PLATFORM=xcb
# A session bus of the test's own: without one, Qt and GLib would launch a
# bus for the display that activates whatever the machine has installed.
"$here/private-bus.sh" "$@"
