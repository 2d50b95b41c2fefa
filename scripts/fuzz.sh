#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each for a short while
# (FUZZ_SECONDS, default 20), seeded from its corpus folder.
#
# A longer campaign: FUZZ_SECONDS=600 FUZZ_RUNS=10000000 FUZZ_GROW=1 make fuzz
# stops each target at whichever limit comes first, prints its executions and
# coverage, and adds the inputs that reached new code to the corpus folder in
# the repository while that folder stays small (FUZZ_CORPUS_KB, default 256, and
# FUZZ_CORPUS_FILES, default 400).
# FUZZ_ONLY=regex limits the run to matching targets.
set -euo pipefail
seconds="${FUZZ_SECONDS:-20}"
runs="${FUZZ_RUNS:--1}"
grow="${FUZZ_GROW:-0}"
corpus_kb="${FUZZ_CORPUS_KB:-256}"
corpus_files="${FUZZ_CORPUS_FILES:-400}"
only="${FUZZ_ONLY:-.}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON
cmake --build build-fuzz -j "$(nproc)"
shopt -s nullglob
status=0
# Crash inputs are kept here (and printed as Base64 in the log) for a seed.
artifacts="$(pwd)/build-fuzz/artifacts"
mkdir -p "$artifacts"
printf '%-28s %12s %8s %8s %s\n' target executions cov ft result
for f in build-fuzz/bin/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name="$(basename "$f")"
  [[ "$name" =~ $only ]] || continue
  work="$(mktemp -d)"
  seeds=()
  if [ -f "$f.corpus" ]; then seeds+=("$(cat "$f.corpus")"); fi
  result=ok
  if ! "$f" -max_total_time="$seconds" -runs="$runs" -max_len=65536 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
       "$work" "${seeds[@]}" > "$work.log" 2>&1; then
    tail -40 "$work.log"
    result=FAILURE
    status=1
  fi
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work.log" | tail -1)"
  last="$(grep -E '^#[0-9]+' "$work.log" | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$last")"
  if [ "$grow" = 1 ] && [ "$result" = ok ] && [ ${#seeds[@]} -gt 0 ]; then
    # Merge into a copy first: only inputs that add coverage are kept, and
    # the repository's folder takes them only while it stays small.
    merged="$(mktemp -d)"
    cp -a "${seeds[0]}/." "$merged/"
    "$f" -merge=1 -max_len=65536 "$merged" "$work" > "$work.merge" 2>&1 || true
    if [ "$(du -sk --apparent-size "$merged" | cut -f1)" -le "$corpus_kb" ] &&
       [ "$(ls "$merged" | wc -l)" -le "$corpus_files" ]; then
      cp -n "$merged"/* "${seeds[0]}/" 2>/dev/null || true
      result="$result, corpus $(ls "${seeds[0]}" | wc -l) files"
    else
      result="$result, corpus not grown (over ${corpus_kb} KB or ${corpus_files} files)"
    fi
    rm -rf "$merged" "$work.merge"
  fi
  printf '%-28s %12s %8s %8s %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
  [ "$result" = FAILURE ] && echo "FUZZ FAILURE: $name"
  rm -rf "$work" "$work.log"
done
exit $status
