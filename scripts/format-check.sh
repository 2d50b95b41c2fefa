#!/usr/bin/env bash
# Checks C++ files against .clang-format without changing them; exit 1 when
# a file would change. By default the files changed against a base commit
# (committed, staged or not); --all checks the whole tree.
#   scripts/format-check.sh [--all | <base commit>]   (base: origin/main, else main)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed" >&2; exit 2; }
if [ "${1:-}" = "--all" ]; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  base="${1:-}"
  if [ -z "$base" ]; then
    base="$(git rev-parse -q --verify origin/main || git rev-parse -q --verify main || true)"
  fi
  [ -n "$base" ] || { echo "no base commit; pass one, or --all" >&2; exit 2; }
  mapfile -t files < <({ git diff --name-only --diff-filter=d "$(git merge-base "$base" HEAD)" -- '*.cpp' '*.h';
                         git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)
fi
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! diff -u --label "$f" --label "$f (formatted)" "$f" <(clang-format --style=file "$f") >"$out" 2>&1; then
    cat "$out"
    bad=$((bad + 1))
  fi
done
if [ $bad -gt 0 ]; then
  echo "$bad of ${#files[@]} files need clang-format" >&2
  exit 1
fi
echo "${#files[@]} files formatted"
