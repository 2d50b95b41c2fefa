#!/usr/bin/env bash
# Line splitter throughput as a ratio against the find-and-erase peer, both
# measured in this run, and the cost of one delivered chunk.
set -euo pipefail
build="${1:-build}"
bin="$build/bin/bench/service_bench"
[ -x "$bin" ] || { echo "service_bench not built"; exit 0; }
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_min_time=0.3 --benchmark_format=json > "$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
for arg, label in (("0", "short lines"), ("1", "256 KB lines")):
    ours = runs[f"BM_Splitter/{arg}"]["bytes_per_second"]
    peer = runs[f"BM_NaiveFindErase/{arg}"]["bytes_per_second"]
    print(f"splitter, {label}: {ours/1e6:.0f} MB/s, peer {peer/1e6:.0f} MB/s, ratio {ours/peer:.2f}x")
c = runs["BM_ChunkDelivery"]
print(f"work per delivered chunk: {c['real_time']:.2f} {c['time_unit']} (besides the 50 ms pacing)")
PY
