#!/usr/bin/env bash
# The installer artifacts that scripts/package made: the Debian package passes lintian without
# an error and holds the expected layout, its desktop entry and metainfo validate, and the
# portable archive holds the same layout under one top folder with the helper that registers
# a copy in the user's home.
# Usage: check_artifacts.sh <artifacts dir> <app id>
set -euo pipefail
dir="$1" app_id="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

shopt -s nullglob
debs=("$dir"/*.deb) archives=("$dir"/*.tar.gz)
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $dir (run scripts/package), found ${#debs[@]}"
[ ${#archives[@]} -eq 1 ] || fail "expected one .tar.gz in $dir, found ${#archives[@]}"
deb="${debs[0]}" archive="${archives[0]}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

echo "== lintian"
lintian --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1 || true
cat "$scratch/lintian"
! grep -q '^E: ' "$scratch/lintian" || fail "lintian reports errors"

expected=(
  usr/lib/halvanth-desktop/halvanth-desktop
  usr/bin/halvanth-desktop
  "usr/share/applications/$app_id.desktop"
  "usr/share/icons/hicolor/32x32/apps/$app_id.png"
  "usr/share/icons/hicolor/128x128/apps/$app_id.png"
  "usr/share/icons/hicolor/256x256/apps/$app_id.png"
  "usr/share/metainfo/$app_id.metainfo.xml"
  usr/share/doc/halvanth-desktop/copyright
  usr/share/doc/halvanth-desktop/changelog.gz
)

echo "== layout of the Debian package"
dpkg-deb -c "$deb" | tee "$scratch/deb-list"
for path in "${expected[@]}"; do
  grep -q " \./$path\( \|$\)" "$scratch/deb-list" || fail "the package lacks /$path"
done
grep -q ' \./usr/bin/halvanth-desktop -> \.\./lib/halvanth-desktop/halvanth-desktop$' "$scratch/deb-list" \
  || fail "/usr/bin/halvanth-desktop is not a link to the executable"
! grep -q 'install-desktop-entry' "$scratch/deb-list" || fail "the package carries the portable helper"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
[[ "$depends" == *libwebkit2gtk-4.1-0* ]] || fail "the computed dependencies lack WebKitGTK"
[ "$(dpkg-deb -f "$deb" Package)" = halvanth-desktop ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 0.3.53 ] || fail "package version"

echo "== desktop entry and metainfo"
dpkg -x "$deb" "$scratch/root"
desktop-file-validate "$scratch/root/usr/share/applications/$app_id.desktop"
grep -qx 'MimeType=x-scheme-handler/halvanth;' "$scratch/root/usr/share/applications/$app_id.desktop" \
  || fail "the entry does not handle halvanth: links"
appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/$app_id.metainfo.xml"

echo "== portable archive"
tar -tzf "$archive" | tee "$scratch/tgz-list"
top="$(head -n1 "$scratch/tgz-list" | cut -d/ -f1)"
[ -n "$top" ] && ! grep -qv "^$top/" "$scratch/tgz-list" || fail "the archive has more than one top folder"
for path in "${expected[@]}" usr/lib/halvanth-desktop/install-desktop-entry; do
  grep -qx "$top/$path" "$scratch/tgz-list" || fail "the archive lacks $path"
done

echo "== the helper registers the portable copy for its user"
mkdir -p "$scratch/portable" "$scratch/home"
tar -xzf "$archive" -C "$scratch/portable"
copy="$scratch/portable/$top/usr/lib/halvanth-desktop"
HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config" \
  "$copy/install-desktop-entry"
entry="$scratch/home/data/applications/$app_id.desktop"
[ -f "$entry" ] || fail "no entry in the user's applications folder"
grep -qx "Exec=\"$copy/halvanth-desktop\" %u" "$entry" || fail "the user's entry does not start the copy: $(grep ^Exec "$entry")"
desktop-file-validate "$entry"
handler="$(HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config" \
  xdg-mime query default x-scheme-handler/halvanth)"
[ "$handler" = "$app_id.desktop" ] || fail "halvanth: links go to '$handler'"
echo "artifacts checked"
