#!/usr/bin/env bash
# Runs a test with its own PulseAudio daemon whose default source is a pipe
# the test feeds (QV_MIC_FIFO: s16le, 16000 Hz, mono) and a null sink; ALSA
# programs (PortAudio) reach it through the pulse plugin. HOME and the runtime
# folder are private; the daemon is stopped on exit.
set -euo pipefail
scratch="$(mktemp -d /tmp/quorvane-pulse.XXXXXX)"
daemon=""
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/home/.config"
export PULSE_SERVER="unix:$scratch/native"
export QV_MIC_FIFO="$scratch/mic.fifo"
# ALSA's default device is the pulse plugin, whatever the machine's setup.
cat >"$HOME/.asoundrc" <<'ASOUND'
pcm.!default { type pulse }
ctl.!default { type pulse }
ASOUND
cat >"$scratch/pulse.pa" <<PA
load-module module-native-protocol-unix socket=$scratch/native auth-anonymous=1
load-module module-pipe-source source_name=mic file=$QV_MIC_FIFO format=s16le rate=16000 channels=1
load-module module-null-sink sink_name=out
set-default-source mic
set-default-sink out
PA
pulseaudio -n -F "$scratch/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --disallow-exit --log-target=file:"$scratch/pulse.log" &
daemon=$!
for _ in $(seq 1 100); do
  [ -p "$QV_MIC_FIFO" ] && timeout 2 pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
timeout 2 pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; cat "$scratch/pulse.log" >&2; exit 1; }
"$@"
