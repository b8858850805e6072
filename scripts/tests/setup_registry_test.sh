#!/usr/bin/env bash
# scripts/setup with an npm registry it cannot reach: it must end within a minute with status 1
# and a message that names the registry and says what to do, rather than leave npm retrying
# for minutes without a word. Each case runs a copy of the setup in a folder of its own that
# holds only the package lists, with an npm cache of its own, so that nothing of the working
# tree (its node_modules above all) is touched: the setup fails before npm ci would start.
#
#   bash scripts/tests/setup_registry_test.sh
set -uo pipefail
root=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
listener=""
trap '[ -z "$listener" ] || kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

# A folder laid out like the repository, with the setup and the npm package lists only.
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/ui" "$tree/tests/e2e" "$work/bin"
cp "$root/scripts/setup" "$tree/scripts/"
for dir in ui tests/e2e; do
  for file in package.json package-lock.json .npmrc; do
    [ -f "$root/$dir/$file" ] && cp "$root/$dir/$file" "$tree/$dir/"
  done
done
# This test is about the npm step: the system packages count as installed, so that apt-get
# never runs here, whatever this machine lacks.
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/dpkg-query"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A registry that takes connections and never answers.
silent_port=$(free_port)
python3 -c 'import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64); held = []
while True: held.append(s.accept()[0])' "$silent_port" &
listener=$!
closed_port=$(free_port)

# check <case> <registry named in the message> <reason in the message> <command...>
check() {
  local name=$1 registry=$2 reason=$3
  shift 3
  local start status output ms
  start=$(date +%s%N)
  # A session of its own, so that whatever the setup leaves running (an npm that retries
  # on) goes with it when the case has ended or overrun.
  (cd "$work" && exec setsid env PATH="$work/bin:$PATH" npm_config_cache="$work/npm-cache" "$@" \
    bash "$tree/scripts/setup" >"$work/output" 2>&1) &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null && (($(date +%s%N) - start < 120 * 10 ** 9)); do sleep 0.1; done
  ms=$((($(date +%s%N) - start) / 1000000))
  kill -KILL -- "-$pid" 2>/dev/null
  { wait "$pid"; } 2>/dev/null
  status=$?
  output=$(cat "$work/output")
  local problems=()
  [ "$status" -eq 1 ] || problems+=("status $status, not 1")
  ((ms < 60000)) || problems+=("took $ms ms, not under a minute")
  grep -qF "Installing the page's packages with npm ci in ui/." <<<"$output" ||
    problems+=("no word before the npm step")
  grep -qF "Cannot reach the npm registry $registry: " <<<"$output" || problems+=("the registry is not named")
  grep -qF "$reason" <<<"$output" || problems+=("no reason '$reason'")
  grep -qF "Check the network connection and npm's proxy settings" <<<"$output" &&
    grep -qF "set another" <<<"$output" || problems+=("no word on what to do")
  [ ! -e "$tree/ui/node_modules" ] || problems+=("npm ci ran")
  if ((${#problems[@]})); then
    failures=$((failures + 1))
    echo "FAIL $name ($ms ms): $(printf '%s; ' "${problems[@]}")"
    echo "$output" | sed 's/^/    /'
  else
    echo "ok   $name: status 1 after $ms ms"
  fi
}

check "a closed port" "http://127.0.0.1:$closed_port/" "ECONNREFUSED" \
  env npm_config_registry="http://127.0.0.1:$closed_port/"
# The registry's time to answer is cut short here, so that the case stays quick.
check "a registry that never answers" "http://127.0.0.1:$silent_port/" "no answer within 2 s" \
  env npm_config_registry="http://127.0.0.1:$silent_port/" KESTRUNE_REGISTRY_TIMEOUT=2
# As on a machine without a network: a user and network namespace with no route out, where
# the registry's name does not resolve.
if unshare -rn true 2>/dev/null; then
  registry=$(cd "$tree/ui" && npm config get registry)
  check "no network" "$registry" "getaddrinfo" unshare -rn
else
  echo "skip no network: this machine gives no user and network namespace (unshare -rn)"
fi

exit $((failures > 0))
