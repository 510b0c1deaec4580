#!/usr/bin/env bash
# xshare.sh FOLDER [RUNS]
#
# What each program's windows cost the X server as well as itself. FOLDER
# is the work folder that `PEERS_KEEP=1 bench/peers/peers.sh` kept (its
# data folders and its prosody). For each run and each of parlovi,
# pidgin-nogst, parlovi-500 and pidgin-nogst-500, a fresh Xvfb is started,
# the program runs in its kept data folder for 10 s, and the line printed
# holds the program's Rss and Pss (KiB), the X server's growth in Rss and
# Pss since before the program started, and the program's Pss plus the
# server's growth in Pss: shared window buffers are counted once there.
# Runs inside scripts/netns.sh, with only loopback.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=${1:?usage: xshare.sh FOLDER [RUNS]}
runs=${2:-3}
parlovi=${PEERS_BUILD:-$root/build-peers}/core/parlovi
[[ -x $parlovi && -f $work/prosody/prosody.cfg.lua ]] || {
  echo "xshare: needs $parlovi and a folder kept by PEERS_KEEP=1 bench/peers/peers.sh" >&2
  exit 2
}
if [[ -z ${PARLOVI_XSHARE_INSIDE:-} ]]; then
  PARLOVI_XSHARE_INSIDE=1 exec "$root/scripts/netns.sh" "$0" "$@"
fi

prosodyPid="" xvfbPid="" programPid=""
cleanup() {
  for p in $programPid $xvfbPid $prosodyPid; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  return 0
}
trap cleanup EXIT

prosody --config "$work/prosody/prosody.cfg.lua" >"$work/xshare-prosody.log" 2>&1 &
prosodyPid=$!
sleep 1
export QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
export XDG_RUNTIME_DIR=$work/xdg GST_REGISTRY_DISABLE=yes

memory() { awk '/^Rss:/ {r = $2} /^Pss:/ {p = $2} END {print r, p}' "/proc/$1/smaps_rollup"; }

for ((r = 1; r <= runs; r++)); do
  for c in parlovi pidgin-nogst parlovi-500 pidgin-nogst-500; do
    exec {displayFd}>"$work/xshare-display"
    Xvfb -displayfd "$displayFd" -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
    xvfbPid=$!
    exec {displayFd}>&-
    for _ in $(seq 100); do [[ -s $work/xshare-display ]] && break; sleep 0.05; done
    export DISPLAY=:$(head -n1 "$work/xshare-display")
    sleep 0.5
    read -r xRss0 xPss0 < <(memory "$xvfbPid")
    case $c in
      parlovi*) (cd "$work/home-$c/data" && HOME=$work/home-$c exec "$parlovi" >/dev/null 2>&1) & ;;
      pidgin*) (cd "$work/home-$c" && HOME=$work/home-$c exec pidgin >/dev/null 2>&1) & ;;
    esac
    programPid=$!
    sleep 10
    read -r rss pss < <(memory "$programPid")
    read -r xRss xPss < <(memory "$xvfbPid")
    echo "$c rss $rss pss $pss x-rss-growth $((xRss - xRss0)) x-pss-growth $((xPss - xPss0))" \
      "pss-with-x $((pss + xPss - xPss0))"
    kill "$programPid"; wait "$programPid" 2>/dev/null || true; programPid=""
    kill "$xvfbPid"; wait "$xvfbPid" 2>/dev/null || true; xvfbPid=""
  done
done
