#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a short while
# (FUZZ_SECONDS, default 20), seeded from its corpus folder.
set -euo pipefail
seconds="${FUZZ_SECONDS:-20}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON
cmake --build build-fuzz -j "$(nproc)"
shopt -s nullglob
status=0
# Crash inputs are kept here (and printed as Base64 in the log) for a seed.
artifacts="$(pwd)/build-fuzz/artifacts"
mkdir -p "$artifacts"
for f in build-fuzz/bin/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name="$(basename "$f")"
  work="$(mktemp -d)"
  seeds=()
  if [ -f "$f.corpus" ]; then seeds+=("$(cat "$f.corpus")"); fi
  echo "== $name (${seconds}s)"
  if ! "$f" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$artifacts/$name-" \
       "$work" "${seeds[@]}" > "$work.log" 2>&1; then
    tail -40 "$work.log"
    echo "FUZZ FAILURE: $name"
    status=1
  else
    grep -E '^#[0-9]+.*DONE' "$work.log" | tail -1 || true
  fi
  rm -rf "$work" "$work.log"
done
exit $status
