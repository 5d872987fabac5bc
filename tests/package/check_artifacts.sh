#!/usr/bin/env bash
# The installer artifacts that scripts/package made, one check per run:
#   lintian       lintian's exit status and tags on the Debian package
#   layout        both artifacts' files, the package's fields and size, entry and metainfo
#   libraries     what the portable executable needs: carried beside it, or in the table of
#                 libraries a stock desktop installs; the package's executable has no run path
#   hardening     both executables are hardened as Debian builds are
#   help          the manual page renders; --help and -h answer without a display
#   desktop_entry install-desktop-entry under awkward folder names, xdg-open, --remove
#   missing_libraries  the helper names a library the system lacks and its apt line, and
#                 registers nothing
#   repeated_libraries  each missing library and its package named once
#   missing_xdg_mime  without xdg-mime the helper names xdg-utils and registers nothing
# Usage: check_artifacts.sh <artifacts dir> <app id> <check>
set -euo pipefail
dir="$1" app_id="$2" check="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source_root="$(cd "$here/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }

shopt -s nullglob
debs=("$dir"/*.deb) archives=("$dir"/*.tar.gz)
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $dir (run scripts/package), found ${#debs[@]}"
[ ${#archives[@]} -eq 1 ] || fail "expected one .tar.gz in $dir, found ${#archives[@]}"
deb="${debs[0]}" archive="${archives[0]}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch/deb"
mkdir "$scratch/tgz"
tar -xzf "$archive" -C "$scratch/tgz"
tops=("$scratch"/tgz/*)
[ ${#tops[@]} -eq 1 ] || fail "the archive has ${#tops[@]} top folders"
top="${tops[0]}"
deb_exe="$scratch/deb/usr/lib/halvanth-desktop/halvanth-desktop"
portable="$top/usr/lib/halvanth-desktop"
tgz_exe="$portable/halvanth-desktop"
bundled=(libre2.so.9 libspdlog.so.1.10 libfmt.so.9)
# The libraries a stock Debian 12 GNOME or Xfce desktop installs, with their packages: the
# table the portable helper reads.
table="$source_root/config/package/system-libraries"

needed() { readelf -d "$1" | awk '$2 == "(NEEDED)" { gsub(/[][]/, "", $5); print $5 }'; }
run_path() { readelf -d "$1" | awk '$2 == "(RUNPATH)" || $2 == "(RPATH)" { gsub(/[][]/, "", $5); print $2 " " $5 }'; }

check_lintian() {
  command -v lintian >/dev/null || fail "lintian is missing (scripts/setup installs it)"
  local status=0
  lintian --tag-display-limit 0 --display-info "$deb" >"$scratch/lintian" 2>&1 || status=$?
  cat "$scratch/lintian"
  # 0: no tag at the fail level; 2: a tag at the fail level (the tags are judged below);
  # 1: lintian itself failed.
  [ "$status" -eq 0 ] || [ "$status" -eq 2 ] || fail "lintian exited with $status"
  ! grep -q '^E: ' "$scratch/lintian" || fail "lintian reports errors"
  ! grep -q '^W: ' "$scratch/lintian" || fail "lintian reports warnings"
  ! grep -q '^[EWI]: [^ ]* hardening-' "$scratch/lintian" || fail "lintian reports missing hardening"
}

check_layout() {
  local expected=(
    usr/lib/halvanth-desktop/halvanth-desktop
    usr/bin/halvanth-desktop
    "usr/share/applications/$app_id.desktop"
    "usr/share/metainfo/$app_id.metainfo.xml"
    usr/share/man/man1/halvanth-desktop.1.gz
    usr/share/doc/halvanth-desktop/copyright
    usr/share/doc/halvanth-desktop/changelog.gz
  )
  local size
  for size in 16 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
    [ "$(identify -format '%wx%h' "$scratch/deb/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")" \
      = "${size}x${size}" ] || fail "the ${size}px icon has another size"
  done
  local path
  for path in "${expected[@]}"; do
    [ -e "$scratch/deb/$path" ] || fail "the package lacks /$path"
    [ -e "$top/$path" ] || fail "the archive lacks $path"
  done
  [ "$(readlink "$scratch/deb/usr/bin/halvanth-desktop")" = ../lib/halvanth-desktop/halvanth-desktop ] \
    || fail "/usr/bin/halvanth-desktop is not a link to the executable"
  for path in install-desktop-entry system-libraries lib; do
    [ ! -e "$scratch/deb/usr/lib/halvanth-desktop/$path" ] || fail "the package carries the portable $path"
    [ -e "$portable/$path" ] || fail "the archive lacks usr/lib/halvanth-desktop/$path"
  done

  local depends
  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "Depends: $depends"
  [[ "$depends" == *libwebkit2gtk-4.1-0* ]] || fail "the computed dependencies lack WebKitGTK"
  [ "$(dpkg-deb -f "$deb" Package)" = halvanth-desktop ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = 0.3.53 ] || fail "package version"
  # Installed-Size is in KiB: each file rounded up to a KiB, a KiB for every folder and link.
  local declared actual
  declared="$(dpkg-deb -f "$deb" Installed-Size)"
  actual="$(find "$scratch/deb" -mindepth 1 \( -type f -printf 'f %s\n' \) -o -printf 'o 0\n' \
    | awk '{ n += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print n }')"
  echo "Installed-Size: $declared KiB declared, $actual KiB unpacked"
  [ "$declared" -ge "$actual" ] && [ "$declared" -le $((actual + actual / 20 + 8)) ] \
    || fail "Installed-Size $declared KiB is not the unpacked $actual KiB"

  local entry="$scratch/deb/usr/share/applications/$app_id.desktop"
  desktop-file-validate "$entry"
  grep -qx 'MimeType=x-scheme-handler/halvanth;' "$entry" || fail "the entry does not handle halvanth: links"
  grep -q '^Keywords=.' "$entry" || fail "the entry has no Keywords"
  local metainfo="$scratch/deb/usr/share/metainfo/$app_id.metainfo.xml"
  appstreamcli validate --no-net "$metainfo"
  grep -q '<developer_name>.' "$metainfo" || fail "the metainfo names no developer"
  grep -q '<url type="homepage">https://' "$metainfo" || fail "the metainfo has no homepage"
  grep -q '<url type="help">https://' "$metainfo" || fail "the metainfo has no help address"
}

check_libraries() {
  echo "== run paths"
  [ -z "$(run_path "$deb_exe")" ] || fail "the package's executable has a run path: $(run_path "$deb_exe")"
  [ "$(run_path "$tgz_exe")" = '(RUNPATH) $ORIGIN/lib' ] || fail "the archive's executable: '$(run_path "$tgz_exe")'"
  echo "== carried libraries"
  local carried
  carried="$(cd "$portable/lib" && ls | sort | tr '\n' ' ')"
  [ "$carried" = "$(printf '%s\n' "${bundled[@]}" | sort | tr '\n' ' ')" ] || fail "carried: $carried"
  echo "$carried"
  echo "== what each needs"
  local file library
  for file in "$tgz_exe" "$portable"/lib/*; do
    for library in $(needed "$file"); do
      if [ -e "$portable/lib/$library" ]; then
        echo "$(basename "$file"): $library (carried)"
      elif package="$(awk -v name="$library" '$1 == name { print $2; found = 1 } END { exit !found }' "$table")"; then
        echo "$(basename "$file"): $library ($package)"
      else
        fail "$(basename "$file") needs $library: neither carried nor installed by a stock desktop"
      fi
    done
  done
  echo "== the loader finds the carried ones beside the archive's executable"
  ldd "$tgz_exe" | tee "$scratch/ldd"
  ! grep -q 'not found' "$scratch/ldd" || fail "libraries not found"
  for library in "${bundled[@]}"; do
    grep -q "^[[:space:]]*$library => $portable/lib/$library " "$scratch/ldd" \
      || fail "$library is not taken from the archive"
  done
  env -u DISPLAY -u WAYLAND_DISPLAY "$tgz_exe" --version | grep -qx 0.3.53 || fail "the archive's executable does not start"
}

check_hardening() {
  local exe
  for exe in "$deb_exe" "$tgz_exe"; do
    # Its exit status also counts checks not asked for here (fortified functions: a program
    # may call none of them); the four asked for are read from its report.
    hardening-check "$exe" >"$scratch/hardening" || true
    cat "$scratch/hardening"
    local feature
    for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" \
                   "Immediate binding"; do
      grep -q "^ $feature: yes" "$scratch/hardening" || fail "$exe: $feature is not yes"
    done
  done
}

check_help() {
  local page="$scratch/deb/usr/share/man/man1/halvanth-desktop.1.gz"
  [ -f "$page" ] || fail "the package has no manual page"
  MANWIDTH=80 man -l "$page" >"$scratch/man" 2>"$scratch/man-errors" || fail "man -l exited with $?"
  [ ! -s "$scratch/man-errors" ] || fail "man: $(cat "$scratch/man-errors")"
  grep -q 'halvanth-desktop - desktop client' "$scratch/man" || fail "the page has no NAME line"
  grep -q -- '--version' "$scratch/man" || fail "the page does not name --version"
  local option
  for option in --help -h; do
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$deb_exe" "$option" >"$scratch/help" \
      || fail "$option exited with $?"
    cat "$scratch/help"
    grep -q -- '--version' "$scratch/help" || fail "$option does not name --version"
    grep -q 'halvanth:' "$scratch/help" || fail "$option does not name the link argument"
  done
}

# Every file and folder under $1, with a link's target, sorted.
tree() { (cd "$1" && find . -mindepth 1 -printf '%p %y %l\n' | sort); }

check_desktop_entry() {
  local name
  for name in plain 'R&D 100%' 'a|b' 'q"uote'; do
    echo "== unpacked under '$name'"
    local user="$scratch/user" folder="$scratch/folders/$name"
    rm -rf "$user"
    mkdir -p "$user/home" "$user/data" "$user/config" "$folder"
    tar -xzf "$archive" -C "$folder"
    local copy
    copy="$(echo "$folder"/*/usr/lib/halvanth-desktop)"
    # A stand-in in the executable's place records how it was started.
    printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/started"\n' "$user" >"$copy/halvanth-desktop"
    chmod 0755 "$copy/halvanth-desktop"
    # What the helper may write: the data and configuration folders (the desktop's own tools
    # may start a D-Bus session, which writes under HOME).
    local before
    before="$(tree "$user/data"; tree "$user/config")"
    local env=(HOME="$user/home" XDG_DATA_HOME="$user/data" XDG_CONFIG_HOME="$user/config" DISPLAY="${DISPLAY:-:0}")
    env "${env[@]}" "$copy/install-desktop-entry" || fail "install-desktop-entry failed under '$name'"
    local entry="$user/data/applications/$app_id.desktop" link="$user/data/$app_id/bin/halvanth-desktop"
    [ "$(readlink "$link")" = "$copy/halvanth-desktop" ] || fail "the link names '$(readlink "$link")'"
    grep -qxF "Exec=$link %u" "$entry" || fail "the entry does not start the link: $(grep ^Exec "$entry")"
    desktop-file-validate "$entry"
    [ "$(env "${env[@]}" xdg-mime query default x-scheme-handler/halvanth)" = "$app_id.desktop" ] \
      || fail "halvanth: links do not go to $app_id.desktop"
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
      "${env[@]}" xdg-open 'halvanth://x' || fail "xdg-open exited with $?"
    for _ in $(seq 50); do [ -s "$user/started" ] && break; sleep 0.1; done
    [ "$(cat "$user/started" 2>/dev/null)" = 'halvanth://x' ] || fail "xdg-open did not reach the copy"
    rm "$user/started"
    env "${env[@]}" "$copy/install-desktop-entry" --remove || fail "--remove failed under '$name'"
    local after
    after="$(tree "$user/data"; tree "$user/config")"
    [ "$after" = "$before" ] || fail "--remove left: $(diff <(echo "$before") <(echo "$after") || true)"
  done
}

# Runs the portable copy's helper for a user of its own, with "$@" as settings for env before
# it; the helper must refuse: exit non-zero with exactly the lines of $expected (an array) on
# standard error, having registered nothing.
expect_refusal() {
  local user="$scratch/user" status=0
  rm -rf "$user"
  mkdir -p "$user/home" "$user/data" "$user/config"
  env HOME="$user/home" XDG_DATA_HOME="$user/data" XDG_CONFIG_HOME="$user/config" "$@" \
    "$portable/install-desktop-entry" 2>"$scratch/helper-errors" || status=$?
  cat "$scratch/helper-errors"
  [ "$status" -ne 0 ] || fail "the helper exited with 0"
  diff <(printf '%s\n' "${expected[@]}") "$scratch/helper-errors" || fail "the helper's lines differ (above)"
  local left
  left="$(tree "$user/data"; tree "$user/config")"
  [ -z "$left" ] || fail "the helper registered: $left"
}

check_missing_libraries() {
  # A copy whose executable needs a library this machine lacks (made here, then removed), which
  # the copy's table maps to a package: the helper names it with the apt line that adds it.
  mkdir "$scratch/lib"
  echo 'int hx_missing(void) { return 0; }' >"$scratch/lib/missing.c"
  echo 'int hx_missing(void); int main(void) { return hx_missing(); }' >"$scratch/lib/main.c"
  cc -shared -fPIC -Wl,-soname,libhx-absent.so.1 -o "$scratch/lib/libhx-absent.so.1" "$scratch/lib/missing.c"
  cc -o "$portable/halvanth-desktop" "$scratch/lib/main.c" "$scratch/lib/libhx-absent.so.1"
  rm "$scratch/lib/libhx-absent.so.1"
  echo 'libhx-absent.so.1 hx-absent-package' >>"$portable/system-libraries"
  expected=(
    'install-desktop-entry: this system lacks libraries halvanth-desktop needs: libhx-absent.so.1'
    'install-desktop-entry: add them with: sudo apt install hx-absent-package'
    'install-desktop-entry: nothing was registered'
  )
  expect_refusal
}

check_repeated_libraries() {
  # The loader names a missing library once for every object that needs it: a stand-in ldd
  # reports a system without libssl3 and libbrotli1 as it does, each library several times.
  mkdir "$scratch/bin"
  cat >"$scratch/bin/ldd" <<'LDD'
#!/bin/sh
printf '\tlinux-vdso.so.1 (0x00007ffd00000000)\n'
for library in libssl.so.3 libcrypto.so.3 libbrotlidec.so.1; do printf '\t%s => not found\n' "$library"; done
printf '\tlibgtk-3.so.0 => /usr/lib/x86_64-linux-gnu/libgtk-3.so.0 (0x00007f0000000000)\n'
for library in libcrypto.so.3 libssl.so.3 libbrotlidec.so.1 libcrypto.so.3; do printf '\t%s => not found\n' "$library"; done
LDD
  chmod 0755 "$scratch/bin/ldd"
  expected=(
    'install-desktop-entry: this system lacks libraries halvanth-desktop needs: libssl.so.3 libcrypto.so.3 libbrotlidec.so.1'
    'install-desktop-entry: add them with: sudo apt install libssl3 libbrotli1'
    'install-desktop-entry: nothing was registered'
  )
  expect_refusal PATH="$scratch/bin:$PATH"
}

check_missing_xdg_mime() {
  # A PATH that holds every command of this machine but xdg-mime.
  mkdir "$scratch/bin"
  local folder command
  for folder in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
    for command in "$folder"/*; do
      [ "${command##*/}" != xdg-mime ] && [ ! -e "$scratch/bin/${command##*/}" ] \
        && ln -s "$command" "$scratch/bin/${command##*/}"
    done
  done
  expected=(
    'install-desktop-entry: this system lacks xdg-mime, which hands halvanth: links to the entry'
    'install-desktop-entry: add them with: sudo apt install xdg-utils'
    'install-desktop-entry: nothing was registered'
  )
  expect_refusal PATH="$scratch/bin"
}

"check_$check"
echo "$check checked"
