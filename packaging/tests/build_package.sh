#!/usr/bin/env bash
# Makes the Debian package of a build tree into a fresh folder.
#   build_package.sh <cpack> <CPackConfig.cmake> <out dir>
set -euo pipefail
cpack=$1 config=$2 out=$3

rm -rf "$out"
"$cpack" --config "$config" -G DEB -B "$out" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip
shopt -s nullglob
debs=("$out"/*.deb)
if ((${#debs[@]} != 1)); then
  echo "expected one .deb in $out, found ${#debs[@]}" >&2
  exit 1
fi
# The staged copy of the installation is as large as the programs and of no further use.
rm -rf "$out/_CPack_Packages"
echo "made ${debs[0]}"
