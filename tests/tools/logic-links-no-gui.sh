#!/usr/bin/env bash
# Fails when a logic library needs a Qt or X11 symbol: what each archive
# leaves undefined (nm -u) must come from the C/C++ runtime, our own logic
# modules or the libraries they are meant to use (libcurl, GLib, ...).
set -uo pipefail
status=0
for lib in "$@"; do
  if [ ! -f "$lib" ]; then
    echo "missing: $lib" >&2
    status=1
    continue
  fi
  # Qt: classes (QString::..., QWidget::...) and q/qt_ functions; X11: the
  # Xlib/extension C functions (X..., _X...) and XCB.
  hits="$(nm -u -C "$lib" 2>/dev/null | sed 's/^ *U //' |
    grep -E '(^|[^A-Za-z0-9_])Q[A-Z][A-Za-z0-9]*::|^qt_|^q[A-Z][A-Za-z]+(\(|$)|^_?X[A-Z][A-Za-z0-9]+$|^xcb_' | sort -u)"
  if [ -n "$hits" ]; then
    echo "$(basename "$lib") needs Qt or X11:" >&2
    echo "$hits" | head -20 | sed 's/^/  /' >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "$# logic libraries, no Qt or X11 symbol"
exit $status
