#!/usr/bin/env bash
# Runs every benchmark program, then the comparison scripts under bench/.
set -euo pipefail
build="${1:-build}"
shopt -s nullglob
for b in "$build"/bin/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
for s in bench/*/*.sh; do
  echo "== $s"
  bash "$s" "$build"
done
