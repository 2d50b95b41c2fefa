#!/usr/bin/env bash
# Screen capture's overlay latency and a 60-second recording through a
# PulseAudio pipe source (QV_BENCH_SECONDS to change it), on Xvfb + openbox.
set -euo pipefail
build="${1:-build}"
src="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$build/bin/bench-x11/capture_bench"
[ -x "$bin" ] || { echo "skipped: $bin not built"; exit 0; }
QV_X11_SINGLE=1 "$src/tests/tools/x11-session.sh" "$src/tests/capture/with-pulse.sh" "$bin"
