#!/usr/bin/env bash
# Starts the program from a built tree; it starts its account program and the
# local service itself. Without a display there is nothing to show it on:
# say so and point to the demo, which brings its own.
set -euo pipefail
build="${1:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  cat >&2 <<'MSG'
No display found (DISPLAY is not set), so Quorvane has no screen to show its
toolbar on. Run it from a desktop session, or try `make demo`: it runs the
whole program on a virtual screen with a scripted AI and writes screenshots
and a log to build/demo/.
MSG
  exit 1
fi
exec "$build/bin/quorvane" "${@:2}"
