#!/usr/bin/env bash
# install_test.sh BUILD_DIR: installs the build into a new prefix with
# "cmake --install --prefix", checks the installed files, then starts the
# installed launcher on a private X server with a new home: Parlovi runs in
# ~/.local/share/parlovi with the viewer library from next to itself, and
# "Exit" ends it normally with no leaks.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/xsession.sh"
build=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/parlovi-install-test.XXXXXX")
pid=
finish() {
  stop_child "$pid"
  stop_xvfb
  rm -rf "$work"
}
trap finish EXIT
log=$work/log

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  fail "cmake --install: $(cat "$work/install.log")"

for file in bin/parlovi lib/parlovi/parlovi; do
  [[ -x $prefix/$file ]] || fail "$file is not an installed program"
done
for file in lib/parlovi/libornaview.so share/applications/parlovi.desktop \
  share/icons/hicolor/{16x16,32x32,64x64}/apps/parlovi.png; do
  [[ -s $prefix/$file ]] || fail "$file is not installed"
done
for size in 16 32 64; do
  file=$prefix/share/icons/hicolor/${size}x$size/apps/parlovi.png
  [[ $(file -b "$file") == "PNG image data, $size x $size,"* ]] || fail "$file: $(file -b "$file")"
done
entry=$prefix/share/applications/parlovi.desktop
for line in "[Desktop Entry]" "Type=Application" "Name=Parlovi" "Exec=$prefix/bin/parlovi" \
  "Icon=parlovi"; do
  grep -qxF "$line" "$entry" || fail "parlovi.desktop lacks $line"
done
readelf -d "$prefix/lib/parlovi/parlovi" | grep -qF 'Library runpath: [$ORIGIN]' ||
  fail "the program does not look for the library next to itself"

home=$work/home
mkdir -m 700 "$home"
start_xvfb "$work"
(cd / && exec env HOME="$home" "$prefix/bin/parlovi") >"$log" 2>&1 &
pid=$!
wait_for_window "Parlovi for OS/2 - Session Manager" 20 >/dev/null ||
  fail "no session manager: $(cat "$log")"
data=$home/.local/share/parlovi
[[ $(readlink "/proc/$pid/cwd") == "$data" ]] || fail "runs in $(readlink "/proc/$pid/cwd")"
grep -qF "$prefix/lib/parlovi/libornaview.so" "/proc/$pid/maps" ||
  fail "the viewer library was not loaded from the installed tree"

click_exit
status=0
wait "$pid" || status=$?
pid=
((status == 0)) || fail "the installed program ended with status $status: $(cat "$log")"
grep -qF "NO MEMORY LEAKS WERE FOUND." "$log" || fail "the program's leak report: $(cat "$log")"
[[ -s $data/PARLOVI.INI ]] || fail "no settings written in $data"
echo "install_test: installed tree complete, launcher started Parlovi in $data, quit normally"
