#!/usr/bin/env bash
# Runs a command the way a developer runs it from their desktop: an X display
# with a notification daemon and a clipboard manager running, a session bus
# that activates everything installed (the desktop portal among them), and
# DISPLAY / DBUS_SESSION_BUS_ADDRESS exported. The tests must not notice.
set -euo pipefail
if [ "${QV_IN_DESKTOP:-}" != 1 ]; then
  scratch="$(mktemp -d /tmp/qv-desktop.XXXXXX)"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$scratch/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 1 300); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  status=0
  DISPLAY=":$(head -n1 "$scratch/display")" QV_IN_DESKTOP=1 dbus-run-session -- "$0" "$@" || status=$?
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
  exit $status
fi
dunst >/dev/null 2>&1 &
dunst_pid=$!
parcellite -n >/dev/null 2>&1 &
parcellite_pid=$!
# The portal as a desktop starts it: activated on the session bus.
dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
  org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 || echo "note: the desktop portal did not answer" >&2
status=0
"$@" || status=$?
kill "$dunst_pid" "$parcellite_pid" 2>/dev/null || true
wait "$dunst_pid" "$parcellite_pid" 2>/dev/null || true
exit $status
