#!/usr/bin/env bash
# Resident memory around the Outlook sign-in window with the web engine, on a
# private X11 session (Xvfb + openbox). Usage: outlook_memory.sh [build]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
# Chromium's sandbox cannot start as root.
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
QV_X11_SINGLE=1 "$here/../../tests/tools/x11-session.sh" "$build/bin/bench/outlook_signin_memory"
