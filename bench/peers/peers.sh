#!/usr/bin/env bash
# peers.sh [RUNS]
# Start-up time and memory of Parlovi beside Pidgin and a floor program (a
# bare Qt window after libpurple's core start), measured in one run the same
# way for all three, and for the floor and Pidgin once more with GStreamer
# given no plug-ins, as Parlovi runs libpurple ("-nogst"). firstwindow
# starts each program on one private Xvfb, times the first top-level window
# the server maps and reads the program's Rss and Pss 8 s later. Cold runs
# drop the page cache first. A second round signs Parlovi and Pidgin in to
# one account with 500 contacts on a private prosody and reads their memory
# 8 s after the server logs the sign-in. Then the roster and burst
# benchmarks run, where they are built. RUNS runs of each (default 5); the
# table shows medians. It is written to build-peers/peers-results.txt and
# printed.
#
# Installs Pidgin from Debian and builds Parlovi in release mode in
# build-peers (PEERS_BUILD overrides it), then runs everything in a private
# network namespace with only loopback. PEERS_KEEP=1 keeps the programs'
# logs and data folders, and the mappings (/proc/PID/smaps) of each
# program's last run of each kind as smaps-CONFIG-KIND. PEERS_MEMORY=1 runs only the warm starts and the
# sign-ins of the programs as Parlovi runs libpurple (Parlovi and the
# "-nogst" rows), without cold starts and benchmarks: the memory figures in
# a fraction of the time. Not run by scripts/test.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
self=$root/bench/peers/peers.sh
build=${PEERS_BUILD:-$root/build-peers}
runs=${1:-5}
memoryOnly=${PEERS_MEMORY:-}
contacts=500
settle=8

# The benchmark programs of a bench folder, from its add_executable lines;
# the folder's other programs are their helpers.
benchTargets() {
  [[ -f $root/bench/$1/CMakeLists.txt ]] || return 0
  sed -n 's/^add_executable(\([A-Za-z0-9_-]*bench\)[ )].*/\1/p' "$root/bench/$1/CMakeLists.txt"
}

if [[ -z ${PARLOVI_PEERS_INSIDE:-} ]]; then
  if ! command -v pidgin >/dev/null; then
    echo "peers: installing pidgin from Debian"
    asRoot=()
    ((EUID == 0)) || asRoot=(sudo)
    "${asRoot[@]}" apt-get install -y pidgin >/dev/null
  fi
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --parallel 8 --target parlovi firstwindow floorwindow
  [[ -n $memoryOnly ]] || for t in $(benchTargets roster) $(benchTargets burst); do
    cmake --build "$build" --parallel 8 --target "$t" ||
      echo "peers: $t does not build; it is left out"
  done
  PARLOVI_PEERS_INSIDE=1 exec "$root/scripts/netns.sh" "$self" "$@"
fi

watch=$build/bench/peers/firstwindow
floor=$build/bench/peers/floorwindow
parlovi=$build/core/parlovi
pidgin=$(command -v pidgin)
work=$(mktemp -d "${TMPDIR:-/tmp}/parlovi-peers.XXXXXX")
results=$build/peers-results.txt
raw=$work/raw
xvfbPid="" prosodyPid=""

cleanup() {
  [[ -n $prosodyPid ]] && kill "$prosodyPid" 2>/dev/null && wait "$prosodyPid" 2>/dev/null
  [[ -n $xvfbPid ]] && kill "$xvfbPid" 2>/dev/null && wait "$xvfbPid" 2>/dev/null
  if [[ -n ${PEERS_KEEP:-} ]]; then
    echo "peers: logs and data kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

freePort() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# [SECTION] Cold starts

# Dropping the page cache takes root; without it each program's mapped files
# (listed from /proc/PID/maps in its first warm run) are evicted one by one.
if (sync && echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
  coldHow="page cache dropped (echo 3 > /proc/sys/vm/drop_caches)"
  dropCache() { sync; echo 3 >/proc/sys/vm/drop_caches; }
else
  coldHow="page cache not droppable here; each program's mapped files evicted (POSIX_FADV_DONTNEED)"
  dropCache() {
    python3 - "$work/maps-$1" <<'PY'
import os, sys
for path in open(sys.argv[1]).read().split():
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        continue
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
PY
  }
fi

# [SECTION] Servers

mkdir -m 700 "$work/xdg"
export XDG_RUNTIME_DIR=$work/xdg
exec {displayFd}>"$work/display"
Xvfb -displayfd "$displayFd" -screen 0 1280x1024x24 -nolisten tcp 2>"$work/xvfb.log" &
xvfbPid=$!
exec {displayFd}>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || { echo "peers: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
export QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1

contactName() { printf 'c%04d' "$1"; }

# The roster lists every contact with a mutual subscription, and each
# contact's own roster lists the account, as two real users' would.
writeRosters() {
  local dir=$1/localhost/roster i name
  mkdir -p "$dir"
  {
    echo 'return {'
    echo '  [false] = { ["version"] = 1; ["pending"] = {}; };'
    for ((i = 1; i <= contacts; i++)); do
      name=$(contactName "$i")
      echo "  [\"$name@localhost\"] = { [\"subscription\"] = \"both\"; [\"name\"] = \"Contact $i\"; [\"groups\"] = { [\"Buddies\"] = true; }; };"
    done
    echo '};'
  } >"$dir/alice.dat"
  for ((i = 1; i <= contacts; i++)); do
    cat >"$dir/$(contactName "$i").dat" <<EOF
return {
  [false] = { ["version"] = 1; ["pending"] = {}; };
  ["alice@localhost"] = { ["subscription"] = "both"; ["groups"] = { ["Buddies"] = true; }; };
};
EOF
  done
}

port=$(freePort)
mkdir -p "$work/prosody/data" "$work/prosody/certs"
cat >"$work/prosody/prosody.cfg.lua" <<EOF
data_path = "$work/prosody/data"
certificates = "$work/prosody/certs"
pidfile = "$work/prosody/prosody.pid"
run_as_root = true
interfaces = { "127.0.0.1" }
c2s_ports = { $port }
s2s_ports = { }
c2s_require_encryption = false
authentication = "internal_hashed"
modules_enabled = { "roster", "saslauth", "disco", "ping", "presence" }
modules_disabled = { "s2s", "tls", "offline" }
log = { info = "$work/prosody/prosody.log" }
VirtualHost "localhost"
EOF
prosodyctl --config "$work/prosody/prosody.cfg.lua" register alice localhost alice-pw \
  >"$work/prosody/register.log" 2>&1
writeRosters "$work/prosody/data"
prosody --config "$work/prosody/prosody.cfg.lua" >"$work/prosody/output.log" 2>&1 &
prosodyPid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

# [SECTION] Data folders

account=alice@localhost/bench

# accounts.xml for one account that signs in at start: uiName is the
# program's name for its own settings, which hold "auto-login".
writeAccount() {
  cat >"$1/accounts.xml" <<EOF
<?xml version='1.0' encoding='UTF-8' ?>
<account version='1.0'>
 <account>
  <protocol>prpl-jabber</protocol>
  <name>$account</name>
  <password>alice-pw</password>
  <settings>
   <setting name='connection_security' type='string'>opportunistic_tls</setting>
   <setting name='connect_server' type='string'>127.0.0.1</setting>
   <setting name='port' type='int'>$port</setting>
   <setting name='ft_proxies' type='string'></setting>
  </settings>
  <settings ui='$2'>
   <setting name='auto-login' type='bool'>1</setting>
  </settings>
 </account>
</account>
EOF
  {
    echo "<?xml version='1.0' encoding='UTF-8' ?>"
    echo "<purple version='1.0'><blist><group name='Buddies'>"
    for ((i = 1; i <= contacts; i++)); do
      echo "<contact><buddy account='$account' proto='prpl-jabber'><name>$(contactName "$i")@localhost</name><alias>Contact $i</alias></buddy></contact>"
    done
    echo "</group></blist><privacy><account proto='prpl-jabber' name='$account' mode='1'/></privacy></purple>"
  } >"$1/blist.xml"
  # No port mapping or address discovery on a network with only loopback.
  cp "$root/demo/loopback-prefs.xml" "$1/prefs.xml"
}

# Each configuration has a home of its own; the data folder is where the
# program keeps its files: Parlovi and the floor their current directory,
# Pidgin ~/.purple.
starts=(floor floor-nogst parlovi pidgin pidgin-nogst)
signIns=(parlovi-500 pidgin-500 pidgin-nogst-500)
if [[ -n $memoryOnly ]]; then
  starts=(floor-nogst parlovi pidgin-nogst)
  signIns=(parlovi-500 pidgin-nogst-500)
fi
configs=("${starts[@]}" "${signIns[@]}")
declare -A home data command setting
for c in "${configs[@]}"; do
  home[$c]=$work/home-$c
  data[$c]=${home[$c]}/data
  # Every program gets one setting, so each is started the same way.
  setting[$c]=PEERS_CONFIG=$c
  case $c in
    pidgin*) data[$c]=${home[$c]}/.purple command[$c]=$pidgin ;;
    parlovi*) command[$c]=$parlovi ;;
    floor*) command[$c]=$floor ;;
  esac
  [[ $c == *-nogst* ]] && setting[$c]=GST_REGISTRY_DISABLE=yes
  mkdir -p "${data[$c]}"
done
for c in "${signIns[@]}"; do
  case $c in
    parlovi*) writeAccount "${data[$c]}" "Parlovi for OS/2" ;;
    pidgin*) writeAccount "${data[$c]}" gtk-gaim ;;
  esac
done

# [SECTION] Runs

# run CONFIG KIND [firstwindow options]: one start, its figures appended to
# the raw file as "CONFIG KIND FIGURE VALUE".
run() {
  local c=$1 kind=$2
  shift 2
  local out keep=()
  [[ -n ${PEERS_KEEP:-} ]] && keep=(--smaps "$work/smaps-$c-$kind")
  out=$(cd "${data[$c]}" && HOME=${home[$c]} "$watch" "$@" "${keep[@]}" --setenv "${setting[$c]}" \
    --log "$work/$c.log" -- "${command[$c]}") || {
    echo "peers: $c $kind: $out" >&2
    return 0
  }
  while read -r figure value; do
    echo "$c $kind $figure $value" >>"$raw"
  done <<<"$out"
}

signedIn=(--after "$work/prosody/prosody.log" "Authenticated as alice@localhost")

# A first start of each writes its files (preferences, caches) and lists
# the files it maps for the eviction substitute.
for c in "${configs[@]}"; do
  extra=()
  [[ $c == *-500 ]] && extra=("${signedIn[@]}")
  (cd "${data[$c]}" && HOME=${home[$c]} "$watch" --settle 1 "${extra[@]}" \
    --setenv "${setting[$c]}" --log "$work/$c.log" -- "${command[$c]}" >/dev/null) || true
done
for c in "${starts[@]}"; do
  (cd "${data[$c]}" && HOME=${home[$c]} bash -c '
    env "$1" "$2" >/dev/null 2>&1 & pid=$!; sleep 3
    awk "\$6 ~ /^\\// {print \$6}" /proc/$pid/maps | sort -u; kill $pid; wait $pid' _ \
    "${setting[$c]}" "${command[$c]}" >"$work/maps-$c") 2>/dev/null || true
done

[[ -n $memoryOnly ]] && coldHow="not run (memory figures only)"
echo "peers: $runs runs; cold = $coldHow"
for ((r = 1; r <= runs; r++)); do
  for c in "${starts[@]}"; do
    run "$c" warm --settle "$settle"
    [[ -n $memoryOnly ]] && continue
    dropCache "$c"
    run "$c" cold --settle 0
  done
  for c in "${signIns[@]}"; do
    run "$c" signed-in --settle "$settle" "${signedIn[@]}"
  done
  echo "peers: run $r of $runs done"
done

# [SECTION] Table

median() {
  awk -v c="$1" -v k="$2" -v f="$3" '$1 == c && $2 == k && $3 == f {print $4}' "$raw" | sort -n |
    awk '{v[NR] = $1} END {if (!NR) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
         else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
mib() { awk -v v="$1" 'BEGIN {if (v == "-") print "-"; else printf "%.1f", v / 1024}'; }
seconds() { awk -v v="$1" 'BEGIN {if (v == "-") print "-"; else printf "%.3f", v / 1000}'; }

{
  echo "Parlovi beside peers, medians of $runs runs ($(date -u '+%Y-%m-%d %H:%M UTC'))"
  echo "Machine: $(nproc) CPUs, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
    "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo); Xvfb 1280x1024x24"
  echo "Cold: $coldHow"
  echo
  printf '| %-12s | %-14s | %-14s | %-15s | %-15s | %-20s | %-20s |\n' Program "First window, cold (s)" \
    "First window, warm (s)" "Rss at start (MiB)" "Pss at start (MiB)" \
    "Rss, $contacts contacts (MiB)" "Pss, $contacts contacts (MiB)"
  echo '|---|---|---|---|---|---|---|'
  for c in "${starts[@]}"; do
    signed=-
    [[ $c != floor* ]] && signed=$c-$contacts
    printf '| %-12s | %-14s | %-14s | %-15s | %-15s | %-20s | %-20s |\n' "$c" \
      "$(seconds "$(median "$c" cold window-ms)")" "$(seconds "$(median "$c" warm window-ms)")" \
      "$(mib "$(median "$c" warm rss-kib)")" "$(mib "$(median "$c" warm pss-kib)")" \
      "$(mib "$(median "$signed" signed-in rss-kib)")" "$(mib "$(median "$signed" signed-in pss-kib)")"
  done
  echo
  echo "Sign-in seen by the server (s from start, median): Parlovi" \
    "$(seconds "$(median parlovi-$contacts signed-in after-ms)"), Pidgin" \
    "$(seconds "$(median "${signIns[1]}" signed-in after-ms)")"
  echo
  for c in "${signIns[@]}"; do
    echo "Threads of $c when its memory was read (last run):" \
      "$(awk -v c="$c" '$1 == c && $2 == "signed-in" && $3 == "thread-names" {$1 = $2 = $3 = ""; t = $0}
                      END {sub(/^ +/, "", t); print t}' "$raw")"
  done
  echo
  [[ -n $memoryOnly ]] || for folder in roster burst; do
    targets=$(benchTargets "$folder")
    [[ -n $targets ]] || { echo "bench/$folder: not built"; continue; }
    for t in $targets; do
      program=$build/bench/$folder/$t
      if [[ ! -x $program ]]; then
        echo "$t: not built"
        continue
      fi
      echo "$t:"
      (cd "$work" && QT_QPA_PLATFORM=offscreen "$program" 2>&1) | sed 's/^/  /' ||
        echo "  $t failed"
    done
  done
} >"$results"
cat "$results"
