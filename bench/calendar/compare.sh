#!/usr/bin/env bash
# Runs the calendar benchmark once and prints our figures as ratios against
# the peers measured in the same run (libical for the calendar, a plain
# libxml2 tree for the multistatus answer).
set -euo pipefail
build="${1:-build}"
bin="$build/bin/bench/calendar_bench"
[ -x "$bin" ] || { echo "calendar_bench not built"; exit 0; }
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$bin" --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json > "$json"
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def median(name):
    b = runs[name + "_median"]
    return b["real_time"]
q, l = median("BM_ReadCalendar10k_Quorvane"), median("BM_ReadCalendar10k_Libical")
m, x = median("BM_Multistatus1000_Quorvane"), median("BM_Multistatus1000_Libxml2Tree")
print(f"10,000-event calendar: ours {q:.2f} ms, libical {l:.2f} ms -> libical/ours = {l/q:.2f}x")
print(f"1,000-calendar multistatus: ours {m:.2f} ms (goal < 20 ms), libxml2 tree {x:.2f} ms -> ours/tree = {m/x:.2f}x")
PY
