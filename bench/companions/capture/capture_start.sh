#!/usr/bin/env bash
# The capture overlay's start-up time on a real X server (Xvfb and openbox as
# in the X11 tests, two monitors), against a bare grab-and-show peer.
set -euo pipefail
build="${1:-build}"
src="$(cd "$(dirname "$0")/../../.." && pwd)"
bin="$build/bin/bench-x11/capture_start_bench"
[ -x "$bin" ] || { echo "skipped: $bin not built"; exit 0; }
"$src/tests/tools/x11-session.sh" "$bin"
