#!/usr/bin/env bash
# The selection latency on a real X server: Xvfb and openbox as in the X11
# tests, the benchmark program against a small text-field program.
set -euo pipefail
build="${1:-build}"
src="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$build/bin/bench-x11/capture_x11_latency_bench"
[ -x "$bin" ] || { echo "skipped: $bin not built"; exit 0; }
"$src/tests/tools/x11-session.sh" "$bin" --benchmark_min_time=0.2
