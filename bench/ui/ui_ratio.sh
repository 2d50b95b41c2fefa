#!/usr/bin/env bash
# The reply window against a plain QTextEdit doing the same text work, both
# measured in this run: a 10,000-unit streamed reply appended one unit a
# message (in lines, as one Chinese paragraph, as one English paragraph),
# and opening with 2,000 characters (in lines, as one paragraph). UI-thread CPU time is compared, so a
# loaded machine skews both sides alike.
set -euo pipefail
build="${1:-build}"
bin="$build/bin/bench/ui_bench"
[ -x "$bin" ] || { echo "ui_bench not built"; exit 0; }
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
QT_QPA_PLATFORM=offscreen "$bin" --benchmark_format=json > "$out" 2>/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ms(name):
    return runs[name]["cpu_time"]
for arg, label in (("0", "Chinese lines of 60 characters"), ("1", "one Chinese 10,000-unit paragraph"),
                   ("2", "one English 10,000-unit paragraph")):
    ours, peer = ms(f"BM_StreamAppend/{arg}"), ms(f"BM_PeerQTextEditAppend/{arg}")
    print(f"stream append, {label}: {ours:.0f} ms, plain QTextEdit {peer:.0f} ms, ratio {ours/peer:.3f}x")
for arg, label in (("0", "in lines"), ("1", "as one paragraph")):
    ours, peer = ms(f"BM_OpenResponse/{arg}"), ms(f"BM_PeerOpenTextEdit/{arg}")
    print(f"open with 2,000 characters {label}: {ours:.1f} ms, plain QTextEdit {peer:.1f} ms, ratio {ours/peer:.2f}x")
PY
