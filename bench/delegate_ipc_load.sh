#!/usr/bin/env bash
# Starts a release kestrune-delegate in a temporary directory on a free port and measures
# lock_status requests per second from 1 and from 20 connections.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j8 --target kestrune-delegate delegate_ipc_load >/dev/null

dir=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
KESTRUNE_DATA_DIR_OVERRIDE="$dir" KESTRUNE_IPC_PORT="$port" build/release/bin/kestrune-delegate </dev/null &
delegate=$!
trap 'kill $delegate 2>/dev/null; wait $delegate 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.05
done
for connections in 1 20; do
  build/release/bin/delegate_ipc_load "$port" "$connections" 5
done
