#!/usr/bin/env bash
# Starts a release kestrune-delegate in a temporary directory on a free port and measures
# lock_status requests per second from 1 and from 20 connections.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j8 --target kestrune-delegate delegate_ipc_load >/dev/null

program=build/release/bin/kestrune-delegate
source bench/start_delegate.sh
for connections in 1 20; do
  build/release/bin/delegate_ipc_load "$port" "$connections" 5
done
