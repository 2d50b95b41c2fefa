#!/usr/bin/env bash
# Redraws every picture of the skin from skin/tools/make_skin_images.cpp.
# Usage: skin/tools/make_images.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target quorvane_make_skin_images
QT_QPA_PLATFORM=offscreen "$build/bin/quorvane_make_skin_images" "$root/skin"
