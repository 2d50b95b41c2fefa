#!/usr/bin/env bash
# Runs every test suite of a built tree. Suites that need a display, a
# secret service or a CalDAV server start what they need themselves (see
# tests/tools); this script only gives them a private HOME and runtime folder.
set -euo pipefail
build="${1:-build}"
scratch="$(mktemp -d /tmp/quorvane-test.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900 "${@:2}"
