#!/usr/bin/env bash
# Starts a release kestrune-delegate (this build's, or the one named) in a temporary directory
# on a free port and measures its memory under 8 connections that never finish their 60 MiB
# messages.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j3 --target kestrune-delegate delegate_unfinished_load >/dev/null
program=${1:-build/release/bin/kestrune-delegate}
source bench/start_delegate.sh
build/release/bin/delegate_unfinished_load "$port" "$delegate"
