#!/usr/bin/env bash
# What the package holds: the three programs side by side in their private directory with
# bin/kestrune a relative link to the desktop program, the launcher entry, the metainfo and
# the icons, nothing outside /usr; the control fields, with the shared libraries of all three
# programs among the dependencies; the desktop tools' verdict on the two metadata files; and
# an installation into a chosen prefix that stays inside it; the copyright file and changelog
# Debian asks for, and lintian's verdict (no errors; its warnings are printed).
#   check_package.sh <folder with the .deb> <build tree> <application identifier>
set -euo pipefail
deb_dir=$1 build=$2 id=$3

debs=("$deb_dir"/*.deb)
deb=${debs[0]}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# "<mode> <path>" per entry, "<mode> <path> -> <target>" for links.
dpkg-deb --contents "$deb" | awk '{ line = $1 " " $6; if ($7 == "->") line = line " -> " $8; print line }' \
  >"$work/contents"

expected=(
  "-rwxr-xr-x ./usr/lib/kestrune/kestrune"
  "-rwxr-xr-x ./usr/lib/kestrune/kestrune-delegate"
  "-rwxr-xr-x ./usr/lib/kestrune/freenet"
  "lrwxrwxrwx ./usr/bin/kestrune -> ../lib/kestrune/kestrune"
  "-rw-r--r-- ./usr/share/applications/$id.desktop"
  "-rw-r--r-- ./usr/share/metainfo/$id.metainfo.xml"
  "-rw-r--r-- ./usr/share/icons/hicolor/32x32/apps/$id.png"
  "-rw-r--r-- ./usr/share/icons/hicolor/128x128/apps/$id.png"
  "-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/$id.png"
  "-rw-r--r-- ./usr/share/kestrune/icons/32x32.png"
  "-rw-r--r-- ./usr/share/kestrune/icons/128x128.png"
  "-rw-r--r-- ./usr/share/kestrune/icons/128x128@2x.png"
  "-rw-r--r-- ./usr/share/kestrune/icons/icon.icns"
  "-rw-r--r-- ./usr/share/kestrune/icons/icon.ico"
  "-rw-r--r-- ./usr/share/doc/kestrune/copyright"
  "-rw-r--r-- ./usr/share/doc/kestrune/changelog.Debian.gz"
)
for entry in "${expected[@]}"; do
  grep -qxF -- "$entry" "$work/contents" || fail "no entry '$entry' in the package"
done
outside=$(awk '$2 != "./" && $2 !~ /^\.\/usr\// { print $2 }' "$work/contents")
[ -z "$outside" ] || fail "entries outside /usr: $outside"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kestrune ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 0.1.0 ] || fail "Version is '$(field Version)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# One library that only each program links: the desktop program, the delegate service, the node.
depends=$(field Depends)
for library in libwebkit2gtk-4.1-0 libsodium23 libsqlite3-0; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
    fail "Depends lacks $library: $depends"
done

dpkg-deb -x "$deb" "$work/root"
share=$work/root/usr/share
desktop-file-validate "$share/applications/$id.desktop" || fail "desktop-file-validate refuses the launcher entry"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli refuses the metainfo"
grep -qx "Exec=kestrune" "$share/applications/$id.desktop" || fail "launcher entry does not run kestrune"
grep -qx "Icon=$id" "$share/applications/$id.desktop" || fail "launcher entry names another icon"

size_of() { identify -format '%wx%h' "$1"; }
for size in 32x32 128x128 256x256; do
  [ "$(size_of "$share/icons/hicolor/$size/apps/$id.png")" = "$size" ] || fail "hicolor $size icon is $(size_of "$share/icons/hicolor/$size/apps/$id.png")"
done
[ "$(size_of "$share/kestrune/icons/128x128@2x.png")" = 256x256 ] || fail "the @2x icon is not 256x256"
[ "$(head -c 4 "$share/kestrune/icons/icon.icns")" = icns ] || fail "icon.icns is no Apple icon file"
ico_sizes=$(identify -format '%wx%h ' "$share/kestrune/icons/icon.ico")
[[ " $ico_sizes" == *" 256x256 "* && " $ico_sizes" == *" 32x32 "* ]] || fail "icon.ico holds $ico_sizes"

doc=$share/doc/kestrune
head -1 "$doc/copyright" | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not in the machine-readable format"
metainfo_license=$(sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' "$share/metainfo/$id.metainfo.xml")
grep -qxF "License: $metainfo_license" "$doc/copyright" || fail "the copyright file does not state the licence $metainfo_license"
gzip -cd "$doc/changelog.Debian.gz" | head -1 | grep -q "^kestrune ($(field Version)) " ||
  fail "the changelog does not start with this version"

# Errors fail the check; warnings and notes are printed for whoever reads the log.
if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1; then
  fail "lintian reports errors"
fi
cat "$work/lintian"

# Installed without DESTDIR into a prefix of our choosing, every file lands inside it and the
# launcher link resolves to the desktop program there.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
outside=$(grep -v "^$prefix/" "$build/install_manifest.txt" || true)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"
[ "$(readlink -f "$prefix/bin/kestrune")" = "$prefix/lib/kestrune/kestrune" ] ||
  fail "bin/kestrune leads to $(readlink -f "$prefix/bin/kestrune")"

if ((failures)); then
  echo "$failures check(s) failed; the package holds:" >&2
  cat "$work/contents" >&2
  exit 1
fi
echo "package $deb: contents, control fields, metadata and icons as expected"
