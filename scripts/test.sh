#!/usr/bin/env bash
# Runs every test suite of a built tree. Suites that need a display, a
# secret service, a session bus or a CalDAV server start what they need
# themselves (see tests/tools); this script gives them a private HOME and
# runtime folder and keeps the developer's own desktop session out.
set -euo pipefail
build="${1:-build}"
here="$(cd "$(dirname "$0")/.." && pwd)"
scratch="$(mktemp -d /tmp/quorvane-test.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
. "$here/tests/tools/test-env.sh"
qv_private_home "$scratch"
qv_forget_desktop
# The program's own overrides (service addresses, CA bundle, debug output):
# tests set the ones they need.
while IFS='=' read -r name _; do unset "$name"; done < <(env | grep '^QUORVANE_' || true)
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900 "${@:2}"
