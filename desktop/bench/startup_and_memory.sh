#!/usr/bin/env bash
# Benchmark of the desktop program (not run by ctest), in a private X server, session bus and
# network namespace (the delegate service's fixed port stays free for others):
#
# - time from launch until the window shows the page's ground colour, and until the page has
#   drawn its content on it;
# - memory at idle of the desktop program, its WebKit processes and the side programs beside
#   it, resident (RSS) and proportional (PSS, shared pages split among their users); floor: a
#   bare WebKitGTK window of the same size on a blank page with the program's own web view
#   settings (kestrune_bare_web_view);
# - frame times while the page scrolls a Latest feed of 1000 posts to its end, served by a
#   stand-in of the delegate service (feed_stand_in.mjs, run with node); floor: one frame per
#   display refresh, 16.7 ms. Needs a kestrune built with its test hooks, which debug builds
#   have and release builds get with -DKESTRUNE_DESKTOP_TEST_HOOKS=ON.
#
#   cmake --build --preset release --target kestrune kestrune-delegate freenet \
#       kestrune_first_paint_probe kestrune_bare_web_view
#   bash desktop/bench/startup_and_memory.sh [build/release] [runs]
#
# Both moments are read off the screen, a column of the window's content area sampled every
# 5 ms: the window is painted in the page's ground from its first frame, and the page's
# content is whatever else shows on that ground.
set -euo pipefail
if [ -z "${KESTRUNE_BENCH_ISOLATED:-}" ] && command -v unshare >/dev/null; then
  isolate=-n
  [ "$(id -u)" -eq 0 ] || isolate=-rn
  exec env KESTRUNE_BENCH_ISOLATED=1 unshare "$isolate" bash -c 'ip link set lo up && exec bash "$@"' bash "$0" "$@"
fi
here=$(dirname "$(realpath "$0")")
root=$(realpath "$here/../..")
build=$(realpath "${1:-build/release}")
runs=${2:-5}
bin=$build/bin
probe=$bin/kestrune_first_paint_probe
bare=$bin/kestrune_bare_web_view
[ -x "$bin/kestrune" ] && [ -x "$probe" ] && [ -x "$bare" ] ||
  { echo "build kestrune, kestrune_first_paint_probe and kestrune_bare_web_view in $build first"; exit 1; }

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

# Prints RSS and PSS of the process tree under $1, one line a process; sets pss_total (KiB).
memory_of() {
  local rss_total=0 rss pss
  pss_total=0
  for p in $(descendants "$1"); do
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
    pss=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    rss=${rss:-0} pss=${pss:-0}
    rss_total=$((rss_total + rss))
    pss_total=$((pss_total + pss))
    printf '  %-16s %7d KiB RSS %7d KiB PSS\n' "$(cat "/proc/$p/comm" 2>/dev/null)" "$rss" "$pss"
  done
  printf '  %-16s %7d MiB RSS %7d MiB PSS\n' "all processes" $((rss_total / 1024)) $((pss_total / 1024))
}

# Waits up to $2 seconds for the text $3 in the file $1.
wait_for_text() {
  for _ in $(seq $(($2 * 10))); do
    grep -q "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

for run in $(seq "$runs"); do
  result=$("$probe" "$bin/kestrune" 2>/dev/null || true)
  pid=$(echo "$result" | awk '/^pid/ {print $2}')
  echo "run $run: window in the page's ground after $(echo "$result" | awk '/^window/ {print $2}') ms," \
    "page drawn after $(echo "$result" | awk '/^page/ {print $2}') ms"
  if [ "$run" -eq "$runs" ]; then
    sleep 8
    echo "memory at idle:"
    memory_of "$pid"
    program_pss=$pss_total
  fi
  kill "$pid" 2>/dev/null || true
  sleep 1
done

"$bare" >"$work/bare.out" 2>/dev/null &
bare_pid=$!
if wait_for_text "$work/bare.out" 60 '^pid'; then
  sleep 8
  echo "floor, a bare WebKitGTK window on a blank page with the same settings, at idle:"
  memory_of "$bare_pid"
  awk -v program="$program_pss" -v floor="$pss_total" \
    'BEGIN { printf "total PSS at idle: %d MiB, floor %d MiB, ratio %.2f\n", program / 1024, floor / 1024, program / floor }'
else
  echo "floor: the bare window did not load its page"
fi
kill "$bare_pid" 2>/dev/null || true
sleep 1

if grep -q KESTRUNE_TEST_PAGE_SCRIPT "$bin/kestrune"; then
  # A copy of the program beside stand-ins of its side programs, which it starts from there.
  mkdir -p "$work/scroll"
  cp "$bin/kestrune" "$work/scroll/kestrune"
  printf '#!/bin/sh\nexec node %q %q\n' "$here/feed_stand_in.mjs" "$root/ui" >"$work/scroll/kestrune-delegate"
  printf '#!/bin/sh\nexec sleep 600\n' >"$work/scroll/freenet"
  chmod +x "$work/scroll/kestrune-delegate" "$work/scroll/freenet"
  rm -rf "$work/home" && mkdir -p "$work/home"
  KESTRUNE_TEST_PAGE_SCRIPT="$here/scroll_frames.js" "$work/scroll/kestrune" >"$work/scroll.out" 2>&1 &
  scroll_pid=$!
  if wait_for_text "$work/scroll.out" 180 '\[page test\] frames'; then
    echo "scrolling the Latest feed of 1000 posts (floor: a frame every 16.7 ms):"
    sed -n 's/^\[page test\] /  /p' "$work/scroll.out"
  else
    echo "scrolling: no figures; the program said:"
    tail -20 "$work/scroll.out"
  fi
  kill "$scroll_pid" 2>/dev/null || true
  sleep 1
else
  echo "scrolling: skipped (kestrune has no test hooks; build it with -DKESTRUNE_DESKTOP_TEST_HOOKS=ON)"
fi
kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
