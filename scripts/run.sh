#!/usr/bin/env bash
# Starts the program from a built tree. Without a display it says so.
set -euo pipefail
build="${1:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No desktop session found (DISPLAY is not set); starting without a visible screen." >&2
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/bin/quorvane" "${@:2}"
