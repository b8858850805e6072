#!/usr/bin/env bash
# The package's files, extracted into a temporary root, started there through bin/kestrune
# as the launcher entry starts them: under a private X server and session bus, with a fresh
# HOME, the page reaches its passphrase screen, the delegate service and the node run from the
# private directory, and their data directories have been made. Then the two side programs
# are taken away in turn: without the node the program reports it and goes on, without the
# delegate service it ends with its fatal message and status 101.
#   run_installed.sh <folder with the .deb>
# Uses the ports of the delegate service (47021) and the node (7509).
set -euo pipefail
debs=("$1"/*.deb)
deb=${debs[0]}

work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
running() {
  local state
  state=$(sed -E 's/.*\) (.).*/\1/' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ $state != Z ]]
}
gone() { ! running "$1"; }
non_empty() { [ -s "$1" ]; }
holds() { grep -qsF -- "$2" "$1"; }

dpkg-deb -x "$deb" "$work/root"
private=$work/root/usr/lib/kestrune

Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
started+=($!)
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" 2>"$work/bus.log" &
started+=($!)
wait_for 30 non_empty "$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
wait_for 30 non_empty "$work/bus" || { echo "dbus-daemon did not start" >&2; exit 1; }
display=:$(head -n 1 "$work/display")
bus=$(head -n 1 "$work/bus")

# Reports once the page shows the screen that asks for a new identity's passphrase, which it
# does only after the delegate service has answered it.
cat >"$work/page-test.js" <<'EOF'
(() => {
  const look = () => {
    if (document.body && document.body.innerText.includes('Protect your Kestrune identity'))
      window.webkit.messageHandlers.kestruneTest.postMessage('passphrase screen');
    else setTimeout(look, 250);
  };
  look();
})();
EOF

# Starts bin/kestrune with nothing of this environment but what a desktop session gives it;
# sets $program, $out, $err and $home.
launch() {
  local run=$work/$1
  home=$run/home out=$run/stdout err=$run/stderr
  mkdir -p "$home" "$run/runtime"
  chmod 700 "$run/runtime"
  local sanitizer_settings=()
  for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -z "${!name:-}" ] || sanitizer_settings+=("$name=${!name}")
  done
  env -i PATH="$PATH" DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus" HOME="$home" \
    XDG_RUNTIME_DIR="$run/runtime" KESTRUNE_TEST_PAGE_SCRIPT="$work/page-test.js" "${sanitizer_settings[@]}" \
    "$work/root/usr/bin/kestrune" >"$out" 2>"$err" &
  program=$!
  started+=("$program")
}
show_output() {
  echo "--- standard output of $1:" >&2
  tail -n 40 "$out" >&2
  echo "--- standard error of $1:" >&2
  tail -n 40 "$err" >&2
}
# The pids of the program's children, from /proc (the parent pid is the fourth field of stat).
children() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -r -a fields <<<"${line##*) }"
    [ "${fields[1]}" = "$program" ] && basename "$(dirname "$stat")"
  done
  return 0
}
child_running() {
  local pid
  for pid in $(children); do
    [ "$(readlink "/proc/$pid/exe")" = "$1" ] && return 0
  done
  return 1
}
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Ends the program as a session's end does; the side programs go with it.
stop_program() {
  local pid
  local side_programs=($(children))
  kill -TERM "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  for pid in "${side_programs[@]}"; do
    wait_for 30 gone "$pid" || fail "side program $pid outlived the desktop program"
  done
}

# 1. Everything in place.
launch installed
if wait_for 240 holds "$out" "[page test] passphrase screen"; then
  [ "$(readlink "/proc/$program/exe")" = "$private/kestrune" ] ||
    fail "the desktop program runs from $(readlink "/proc/$program/exe")"
  wait_for 30 child_running "$private/kestrune-delegate" || fail "no delegate service from $private"
  wait_for 30 child_running "$private/freenet" || fail "no node from $private"
  wait_for 30 port_open 7509 || fail "the node does not listen on 7509"
  [ -d "$home/.local/share/kestrune-delegate" ] || fail "the delegate service made no data directory"
  [ -d "$home/.local/share/kestrune-localnode" ] || fail "the node made no data directory"
  [ ! -e "$home/.local/share/freenet" ] || fail "the stand-in node wrote into a real node's data directory"
else
  fail "the page did not reach its passphrase screen"
  show_output "the installed program"
fi
stop_program

# 2. No node: one report, and the program goes on.
mv "$private/freenet" "$work/freenet"
launch without_node
if wait_for 120 holds "$err" "[freenet] failed to spawn: No such file or directory"; then
  sleep 1
  running "$program" || fail "the program ended without its node"
else
  fail "no report of the missing node"
  show_output "the program without its node"
fi
stop_program
mv "$work/freenet" "$private/freenet"

# 3. No delegate service: the fatal message and status 101.
rm "$private/kestrune-delegate"
launch without_delegate
if wait_for 120 gone "$program"; then
  status=0
  wait "$program" || status=$?
  [ "$status" -eq 101 ] || fail "the program without its delegate service ended with status $status"
  holds "$err" "failed to spawn kestrune-delegate sidecar: No such file or directory" ||
    fail "no fatal message for the missing delegate service"
  ((status == 101)) || show_output "the program without its delegate service"
else
  fail "the program without its delegate service did not end"
  show_output "the program without its delegate service"
fi
stop_program

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the extracted package starts, finds its side programs and reports the missing ones"
