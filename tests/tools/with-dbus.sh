#!/usr/bin/env bash
# Runs a command inside a private D-Bus session bus.
exec dbus-run-session -- "$@"
