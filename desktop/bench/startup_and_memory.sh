#!/usr/bin/env bash
# Benchmark of the desktop program (not run by ctest): time from launch to the first paint of
# the page, and the resident memory of the desktop program, its WebKit processes and the side
# programs beside it, at idle. Uses a private X server and session bus.
#
#   cmake --build --preset release --target kestrune kestrune-delegate kestrune_first_paint_probe
#   bash desktop/bench/startup_and_memory.sh [build/release] [runs]
#
# First paint is read off the screen: the moment a pixel of the window's content area takes
# the page's background colour (the window shows the toolkit's light background before the
# web view paints), sampled every 5 ms.
set -euo pipefail
build=$(realpath "${1:-build/release}")
runs=${2:-5}
bin=$build/bin
probe=$bin/kestrune_first_paint_probe
[ -x "$bin/kestrune" ] && [ -x "$probe" ] || { echo "build kestrune and kestrune_first_paint_probe in $build first"; exit 1; }

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
mkdir -p "$work/home"
export DISPLAY=":$(cat "$work/display")" NO_AT_BRIDGE=1 HOME="$work/home"
export KESTRUNE_DATA_DIR_OVERRIDE="$work/delegate-data"
eval "$(dbus-launch --sh-syntax)"

descendants() {
  echo "$1"
  for child in $(pgrep -P "$1" || true); do descendants "$child"; done
}

for run in $(seq "$runs"); do
  result=$("$probe" "$bin/kestrune" 2>/dev/null || true)
  pid=$(echo "$result" | awk '/^pid/ {print $2}')
  echo "run $run: first paint after $(echo "$result" | head -1) ms"
  if [ "$run" -eq "$runs" ]; then
    sleep 8
    total=0
    for p in $(descendants "$pid"); do
      kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
      total=$((total + kib))
      printf '  %-16s %7d KiB\n' "$(cat "/proc/$p/comm" 2>/dev/null)" "$kib"
    done
    echo "resident memory at idle, all processes: $((total / 1024)) MiB"
  fi
  kill "$pid" 2>/dev/null || true
  sleep 1
done
kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
