#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring as the Secret Service, in a scratch HOME, then stops both.
set -euo pipefail
if [ "${QV_IN_KEYRING:-}" != 1 ]; then
  scratch="$(mktemp -d /tmp/qv-keyring.XXXXXX)"
  . "$(dirname "$0")/test-env.sh"
  qv_private_home "$scratch"
  qv_forget_desktop
  status=0
  QV_IN_KEYRING=1 "$(dirname "$0")/private-bus.sh" "$0" "$@" || status=$?
  rm -rf "$scratch"
  exit $status
fi
# Inside the session: start the keyring with a known login password, in the
# foreground of a background job so we stop exactly this daemon at the end.
printf 'test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring_pid=$!
# Wait until the Secret Service answers on the bus.
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
       string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done
status=0
"$@" || status=$?
kill "$keyring_pid" 2>/dev/null || true
wait "$keyring_pid" 2>/dev/null || true
exit $status
