#!/usr/bin/env bash
# Runs a command inside a private D-Bus session bus that activates nothing
# installed on the machine (see private-bus.sh).
exec "$(dirname "$0")/private-bus.sh" "$@"
