#!/usr/bin/env bash
# run.sh [demo]: installs what is missing, builds Parlovi in release mode and
# starts it. Parlovi keeps PARLOVI.INI and libpurple's data in its current
# directory; this script runs it from its data directory,
# ~/.local/share/parlovi (created if missing). libpurple probes every shared
# library in that directory as a plug-in, so the viewer library stays next
# to the executable, where the program finds it. With "demo" it runs
# demo/demo.sh instead: Parlovi signed in to a private XMPP server with a
# contact that answers, in the demo's own data directory,
# ~/.local/share/parlovi-demo. Without a display (no DISPLAY or
# WAYLAND_DISPLAY) it runs under a private Xvfb server.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

case "${1:-}" in
  "") demo=0 ;;
  demo) demo=1 ;;
  *) echo "usage: $0 [demo]" >&2; exit 2 ;;
esac

"$root/scripts/deps.sh"
"$root/scripts/build.sh"

program=$root/build/release/core/parlovi
if ((demo)); then
  command=("$root/demo/demo.sh" "$program")
else
  data=$HOME/.local/share/parlovi
  mkdir -p "$data"
  cd "$data"
  command=("$program")
  echo "run: starting $program in $data"
fi

cleanup=()
trap 'rm -rf "${cleanup[@]}"' EXIT
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/parlovi-run.XXXXXX")
  chmod 0700 "$XDG_RUNTIME_DIR"
  cleanup+=("$XDG_RUNTIME_DIR")
  export XDG_RUNTIME_DIR
fi

status=0
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  "${command[@]}" || status=$?
else
  echo "run: no display set; running under Xvfb (a virtual X server, nothing is shown)"
  xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" \
    "${command[@]}" || status=$?
fi
exit $status
