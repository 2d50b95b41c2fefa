#!/usr/bin/env bash
# Cold start to the end of InitWindow, and idle resident memory, of Quorvane
# against a minimal Qt Widgets program showing one window, side by side in
# one run. Prints both figures, the ratios, and where the resident pages of
# each program lie.
#
# Memory is read twice, the same way for both programs:
#  - 1.2 s after the ready line: start-up done (the settings step runs at
#    1 s), before Quorvane's first service request (timer at 2 s);
#  - 6 s after it: after the start-up requests of 2 to 4 s, whose worker
#    opens libcurl and its TLS libraries.
# Runs under Qt's offscreen platform, or on the X server of the caller when
# QT_QPA_PLATFORM=xcb and DISPLAY are set (tests/tools/x11-session.sh).
set -euo pipefail
build="${1:-build}"
runs="${RUNS:-5}"
early="${EARLY_S:-1.2}"
late="${LATE_S:-6}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/runtime" && chmod 700 "$scratch/runtime"
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
if [ "${QT_QPA_PLATFORM:-}" != xcb ] || [ -z "${DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  unset DISPLAY
fi
unset DBUS_SESSION_BUS_ADDRESS

# Milliseconds from start until a line matching $1 appears on the program's
# output, read through a pipe as it is written (no polling, which a loaded
# machine would slow down); the program is left running for the memory
# readings, pid in $scratch/pid, its further output drained.
time_to_line() {
  local pattern="$1" start end line; shift
  rm -f "$scratch/fifo" && mkfifo "$scratch/fifo"
  start=$EPOCHREALTIME
  "$@" > "$scratch/fifo" 2>&1 &
  echo $! > "$scratch/pid"
  exec 3< "$scratch/fifo"
  while IFS= read -r -u 3 line; do
    [[ "$line" == *"$pattern"* ]] && break
  done
  end=$EPOCHREALTIME
  cat <&3 > /dev/null &
  exec 3<&-
  awk "BEGIN{printf \"%d\", ($end - $start) * 1000}"
}
rss_kb() { awk '/VmRSS/{print $2}' "/proc/$1/status"; }
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ratio() { awk "BEGIN{printf \"%.2f\", $1/$2}"; }

# Resident kB by kind of mapping, from /proc/<pid>/smaps.
classes() {
  awk -v exe="$(readlink -f "$2")" '
    function kind(path, n) {
      if (path == "" || path ~ /^\[/) return "heap, stacks, anonymous";
      if (path == exe) return "the executable";
      n = path; sub(/.*\//, "", n);
      if (n ~ /^libQt6/ || path ~ /qt6\/plugins/) return "Qt and its plugins";
      if (n ~ /^lib(curl|ssl|crypto|gnutls|nettle|hogweed|gmp|p11-kit|tasn1|idn2|unistring|psl|nghttp2|rtmp|ssh2|ldap|lber|sasl2|gssapi|krb5|k5crypto|com_err|keyutils|resolv|brotli)/)
        return "network and TLS (libcurl, OpenSSL, GnuTLS, Kerberos ...)";
      if (n ~ /^lib(gio|gobject|gmodule|secret|ffi|mount|blkid|selinux)/) return "GIO and libsecret";
      if (n ~ /^lib(X|xcb|xkb)/) return "X11 libraries";
      if (n ~ /^(libc|libm|libstdc\+\+|libgcc_s|ld-linux)[.-]/) return "C and C++ runtime";
      return "other libraries and files (GLib, ICU, fonts, libxml2 ...)";
    }
    /^[0-9a-f]+-[0-9a-f]+ / { k = kind(NF >= 6 ? $6 : ""); next }
    /^Rss:/ { sum[k] += $2 }
    END { for (k in sum) printf "%s\t%d\n", k, sum[k] }' "/proc/$1/smaps"
}

# One run of a program: start time, then the two memory readings and their
# breakdowns (kept from the last run).
measure() {
  local name="$1" pattern="$2" bin="$3" t pid
  t=$(time_to_line "$pattern" "$bin")
  pid=$(cat "$scratch/pid")
  sleep "$early"
  echo "$(rss_kb "$pid")" >> "$scratch/$name.early"; classes "$pid" "$bin" > "$scratch/$name.early.classes"
  sleep "$(awk "BEGIN{print $late - $early}")"
  echo "$(rss_kb "$pid")" >> "$scratch/$name.late"; classes "$pid" "$bin" > "$scratch/$name.late.classes"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "$t" >> "$scratch/$name.time"
}

for _ in $(seq 1 "$runs"); do
  QUORVANE_DEBUG=1 measure quorvane "Exit InitWindow" "$build/bin/quorvane"
  measure minimal "ready" "$build/bin/bench/minimal_qt"
done

qt=$(median < "$scratch/quorvane.time"); mt=$(median < "$scratch/minimal.time")
echo "platform: $QT_QPA_PLATFORM, $runs runs, medians"
echo "start to InitWindow done: quorvane ${qt} ms, minimal Qt window ${mt} ms, ratio $(ratio "$qt" "$mt")"
for when in early late; do
  qr=$(median < "$scratch/quorvane.$when"); mr=$(median < "$scratch/minimal.$when")
  if [ "$when" = early ]; then label="idle resident memory at ${early} s (before the first request)"; else
    label="idle resident memory at ${late} s (after the start-up requests)"; fi
  echo "$label: quorvane ${qr} kB, minimal Qt window ${mr} kB, ratio $(ratio "$qr" "$mr")"
  # kB by kind, quorvane beside the minimal window, largest difference first.
  join -t $'\t' -a1 -a2 -e 0 -o 0,1.2,2.2 \
      <(sort "$scratch/quorvane.$when.classes") <(sort "$scratch/minimal.$when.classes") |
    awk -F'\t' '{printf "%8d %8d %+8d  %s\n", $2, $3, $2 - $3, $1}' | sort -k3 -n -r |
    sed '1i\    quorvane  minimal  difference (kB, last run)'
done
