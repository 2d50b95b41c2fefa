#!/usr/bin/env bash
# Checks an installed Quorvane and starts it offscreen with a private home:
#   install-check.sh --build BUILD   installs BUILD into a scratch root (DESTDIR)
#   install-check.sh --deb FILE      unpacks the package into one (dpkg -x)
#   install-check.sh ROOT            an installed root as it is
# The program must run from the root, start its account program from there and
# load its capture library from there: nothing may come from a build tree.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
scratch="$(mktemp -d /tmp/quorvane-install.XXXXXX)"
pids=()
cleanup() {
  # The program's helpers too; a process that ignores the request to end
  # (a failed start can leave one) is killed after 5 s.
  for pid in "${pids[@]}"; do pids+=($(pgrep -P "$pid" || true)); done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "install check: $*" >&2; exit 1; }

case "${1:-}" in
  --build)
    DESTDIR="$scratch/root" cmake --install "$2" --prefix /usr >/dev/null
    root="$scratch/root" ;;
  --deb)
    dpkg -x "$2" "$scratch/root"
    root="$scratch/root" ;;
  "") fail "usage: $0 --build BUILD | --deb FILE | ROOT" ;;
  *) root="$(cd "$1" && pwd)" ;;
esac
pkgdir="$root/usr/libexec/quorvane"

for f in bin/quorvane bin/quorvane-service share/applications/quorvane.desktop \
         share/icons/hicolor/64x64/apps/quorvane.png share/icons/hicolor/128x128/apps/quorvane.png \
         libexec/quorvane/quorvane libexec/quorvane/quorvane-base libexec/quorvane/quorvane-service \
         libexec/quorvane/quorvane-signin libexec/quorvane/libBVCapture.so libexec/quorvane/quorvane_uploader.so; do
  [ -e "$root/usr/$f" ] || fail "missing /usr/$f"
done
desktop="$root/usr/share/applications/quorvane.desktop"
grep -qx 'MimeType=x-scheme-handler/quorvane;' "$desktop" || fail "the menu entry does not handle quorvane://"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "invalid menu entry"; fi
"$root/usr/bin/quorvane-service" --help >/dev/null || fail "quorvane-service --help failed"

. "$here/tests/tools/test-env.sh"
qv_private_home "$scratch"
qv_forget_desktop
while IFS='=' read -r name _; do unset "$name"; done < <(env | grep '^QUORVANE_' || true)
export QT_QPA_PLATFORM=offscreen QUORVANE_DEBUG=1

"$root/usr/bin/quorvane" >"$scratch/out" 2>&1 &
pid=$!
pids+=("$pid")
for _ in $(seq 1 300); do
  grep -q "Quorvane settings applied" "$scratch/out" && break
  kill -0 "$pid" 2>/dev/null || { cat "$scratch/out" >&2; fail "the installed program ended at start"; }
  sleep 0.1
done
grep -q "Quorvane settings applied" "$scratch/out" || { cat "$scratch/out" >&2; fail "the installed program did not finish starting"; }

[ "$(readlink "/proc/$pid/exe")" = "$pkgdir/quorvane" ] || fail "the program runs from $(readlink "/proc/$pid/exe")"
grep -q " $pkgdir/libBVCapture.so\$" "/proc/$pid/maps" || fail "the capture library was not loaded from $pkgdir"
account=""
for child in $(pgrep -P "$pid" || true); do
  exe="$(readlink "/proc/$child/exe" || true)"
  [ "$exe" = "$pkgdir/quorvane-base" ] && account=1
  # Our own helpers only (xdg-mime, say, is the desktop's).
  case "$exe" in
    "$pkgdir"/*) ;;
    */quorvane*) fail "a helper runs from outside the installed folder: $exe" ;;
  esac
done
[ -n "$account" ] || fail "the account program was not started from $pkgdir"
echo "install check: the installed program runs from $pkgdir with its companions"
