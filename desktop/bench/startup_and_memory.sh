#!/usr/bin/env bash
# Benchmark of the desktop program (not run by ctest): time from launch to the first paint of
# the page, and the resident memory of the desktop program, its WebKit processes and the side
# programs beside it, at idle. Uses a private X server and session bus.
#
#   bash desktop/bench/startup_and_memory.sh [build/release/bin] [runs]
#
# First paint is read off the screen: the moment a pixel of the window's content area takes
# the page's background colour (the window shows the toolkit's light background before the
# web view paints). The figure includes up to one screenshot interval (about 30 ms).
set -euo pipefail
bin=$(realpath "${1:-build/release/bin}")
runs=${2:-5}
[ -x "$bin/kestrune" ] || { echo "no kestrune in $bin (cmake --build --preset release)"; exit 1; }

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")" NO_AT_BRIDGE=1 HOME="$work/home"
eval "$(dbus-launch --sh-syntax)"
mkdir -p "$HOME"

pixel() { import -window root -crop 1x1+640+700 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -1; }

descendants() {
  local pid=$1
  echo "$pid"
  for child in $(pgrep -P "$pid" || true); do descendants "$child"; done
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

for run in $(seq "$runs"); do
  start=$(date +%s%N)
  "$bin/kestrune" >"$work/out" 2>"$work/err" &
  pid=$!
  painted=""
  for _ in $(seq 1000); do
    colour=$(pixel)
    case "$colour" in
      ""|"#000000"|"#F6F5F4"|"#FFFFFF") ;;
      *) painted=$(date +%s%N); break ;;
    esac
  done
  if [ -n "$painted" ]; then
    echo "run $run: first paint after $(((painted - start) / 1000000)) ms (pixel $colour)"
  else
    echo "run $run: no paint seen"
  fi
  if [ "$run" -eq "$runs" ]; then
    sleep 8
    total=0
    for p in $(descendants "$pid"); do
      name=$(tr -d '\0' <"/proc/$p/comm" 2>/dev/null || true)
      kib=$(rss_kib "$p")
      total=$((total + kib))
      printf '  %-22s %7d KiB\n' "$name" "$kib"
    done
    echo "resident memory at idle, all processes: $((total / 1024)) MiB"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  sleep 0.5
done
kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
