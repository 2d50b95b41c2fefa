#!/usr/bin/env bash
# Runs a command inside a private D-Bus session bus of its own: the standard
# session policy, but service folders that hold only what the test provides
# (QV_BUS_SERVICES, optional), so nothing installed on the machine (a desktop
# portal, a notification daemon, a keyring, the accessibility bus) is ever
# activated into a test. The bus and its scratch folder end with the command.
set -euo pipefail
scratch="$(mktemp -d /tmp/qv-bus.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/services"
if [ -n "${QV_BUS_SERVICES:-}" ]; then cp -- "$QV_BUS_SERVICES"/*.service "$scratch/services/" 2>/dev/null || true; fi
cat >"$scratch/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$scratch</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$scratch/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
# Not exec: the trap removes the scratch folder once the session has ended.
status=0
dbus-run-session --config-file="$scratch/session.conf" -- "$@" || status=$?
exit $status
