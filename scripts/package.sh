#!/usr/bin/env bash
# Builds the Debian package in its own tree (release build with Debian's
# hardening flags, no tests, no benchmarks), checks it with lintian (errors
# fail, warnings are shown) and starts the program unpacked from it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-pkg}"
jobs="${JOBS:-$(nproc)}"
cd "$here"
if [ ! -f "$build/build.ninja" ]; then
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DBUILD_TESTING=OFF -DQUORVANE_BENCH=OFF
fi
cmake --build "$build" -j "$jobs"
rm -f "$build"/quorvane*.deb
(cd "$build" && cpack -G DEB >/dev/null)
for deb in "$build"/quorvane*.deb; do
  echo "== $deb"
  dpkg-deb --field "$deb" Depends Recommends Suggests
done
lintian --fail-on error "$build"/quorvane*.deb
"$here/scripts/install-check.sh" --deb "$(ls "$build"/quorvane_*.deb)"
