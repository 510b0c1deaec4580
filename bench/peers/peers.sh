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
# The sign-in table: one account per roster size (0, 500 and 5,000 offline
# contacts in 50 groups, written before prosody starts) signs in by itself
# with Parlovi as it runs by default (its debug window open, standard output
# to a file) and with Pidgin as Debian installs it. For each: the start to
# the server's receiving the account's first presence, from there to the
# first second with at most one clock tick of CPU, the CPU time from the
# start to 10 s after the sign-in, and Rss then. PEERS_SIGNIN=1 runs only
# this table. (How long the GUI thread is kept from input during such a
# sign-in is rosterbench's figure.) PEERS_BEFORE=PROGRAM adds an earlier
# build of parlovi to this table, run interleaved with the others, so that
# a change is measured before and after under the same load.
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
signInOnly=${PEERS_SIGNIN:-}
before=${PEERS_BEFORE:+$(readlink -f "$PEERS_BEFORE")}
contacts=500
settle=8
sizes=(0 500 5000)
signInSettle=10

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
  [[ -n $memoryOnly || -n $signInOnly ]] || for t in $(benchTargets roster) $(benchTargets burst); do
    cmake --build "$build" --parallel 8 --target "$t" ||
      echo "peers: $t does not build; it is left out"
  done
  PARLOVI_PEERS_INSIDE=1 PEERS_BEFORE=$before exec "$root/scripts/netns.sh" "$self" "$@"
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

# The accounts: alice with the memory round's contacts, all in "Buddies",
# and aliceN with N contacts in 50 groups for the sign-in table.
users="alice:$contacts:1"
for n in "${sizes[@]}"; do users+=" alice$n:$n:50"; done

# writeLists PROSODY-DATA | ACCOUNT-DATA USER: the server's rosters (each
# account's roster lists its contacts with a mutual subscription, each
# contact's own roster lists the accounts that have it, as real users'
# would), or one account's blist.xml as the program saved it.
writeLists() {
  python3 - "$users" "$@" <<'PY'
import os, sys
users = [(u, int(n), int(g)) for u, n, g in (w.split(':') for w in sys.argv[1].split())]
name = lambda i: 'c%04d' % i
group = lambda i, g: 'Buddies' if g == 1 else 'Group %02d' % (i % g)
if len(sys.argv) == 3:
    d = os.path.join(sys.argv[2], 'localhost', 'roster')
    os.makedirs(d, exist_ok=True)
    head = 'return {\n  [false] = { ["version"] = 1; ["pending"] = {}; };\n'
    for u, n, g in users:
        with open(os.path.join(d, u + '.dat'), 'w') as f:
            f.write(head)
            for i in range(1, n + 1):
                f.write('  ["%s@localhost"] = { ["subscription"] = "both"; ["name"] = "Contact %d";'
                        ' ["groups"] = { ["%s"] = true; }; };\n' % (name(i), i, group(i, g)))
            f.write('};\n')
    for i in range(1, max(n for _, n, _ in users) + 1):
        with open(os.path.join(d, name(i) + '.dat'), 'w') as f:
            f.write(head)
            for u, n, _ in users:
                if i <= n:
                    f.write('  ["%s@localhost"] = { ["subscription"] = "both";'
                            ' ["groups"] = { ["Buddies"] = true; }; };\n' % u)
            f.write('};\n')
else:
    user = sys.argv[3]
    u, n, g = next(x for x in users if x[0] == user)
    account = user + '@localhost/bench'
    with open(os.path.join(sys.argv[2], 'blist.xml'), 'w') as f:
        f.write("<?xml version='1.0' encoding='UTF-8' ?>\n<purple version='1.0'><blist>\n")
        for k in range(g if n else 0):
            f.write("<group name='%s'>\n" % group(k, g))
            for i in range(1, n + 1):
                if i % g == k % g:
                    f.write("<contact><buddy account='%s' proto='prpl-jabber'><name>%s@localhost</name>"
                            "<alias>Contact %d</alias></buddy></contact>\n" % (account, name(i), i))
            f.write("</group>\n")
        f.write("</blist><privacy><account proto='prpl-jabber' name='%s' mode='1'/></privacy></purple>\n"
                % account)
PY
}

port=$(freePort)
mkdir -p "$work/prosody/data" "$work/prosody/certs" "$work/prosody/plugins"
# Logs each account's first presence: the moment the server has it online.
cat >"$work/prosody/plugins/mod_benchpresence.lua" <<'EOF'
module:hook("presence/initial", function(event)
  module:log("info", "Initial presence from %s", event.origin.full_jid);
end);
EOF
cat >"$work/prosody/prosody.cfg.lua" <<EOF
plugin_paths = { "$work/prosody/plugins" }
data_path = "$work/prosody/data"
certificates = "$work/prosody/certs"
pidfile = "$work/prosody/prosody.pid"
run_as_root = true
interfaces = { "127.0.0.1" }
c2s_ports = { $port }
s2s_ports = { }
c2s_require_encryption = false
authentication = "internal_hashed"
modules_enabled = { "roster", "saslauth", "disco", "ping", "presence", "benchpresence" }
modules_disabled = { "s2s", "tls", "offline" }
log = { info = "$work/prosody/prosody.log" }
VirtualHost "localhost"
EOF
for u in $users; do
  prosodyctl --config "$work/prosody/prosody.cfg.lua" register "${u%%:*}" localhost alice-pw \
    >>"$work/prosody/register.log" 2>&1
done
writeLists "$work/prosody/data"
prosody --config "$work/prosody/prosody.cfg.lua" >"$work/prosody/output.log" 2>&1 &
prosodyPid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

# [SECTION] Data folders

# writeAccount DIR UI [USER]: accounts.xml for one account (alice unless
# named) that signs in at start (UI is the program's name for its own
# settings, which hold "auto-login"), its blist.xml and the preferences.
writeAccount() {
  local account=${3:-alice}@localhost/bench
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
  writeLists "$1" "${3:-alice}"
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
rosters=()
for n in "${sizes[@]}"; do
  rosters+=("parlovi-n$n" "pidgin-n$n")
  [[ -n $before ]] && rosters+=("before-n$n")
done
if [[ -n $signInOnly ]]; then
  starts=() signIns=()
elif [[ -n $memoryOnly ]]; then
  rosters=()
fi
configs=("${starts[@]}" "${signIns[@]}" "${rosters[@]}")
declare -A home data command setting
for c in "${configs[@]}"; do
  home[$c]=$work/home-$c
  data[$c]=${home[$c]}/data
  # Every program gets one setting, so each is started the same way.
  setting[$c]=PEERS_CONFIG=$c
  case $c in
    pidgin*) data[$c]=${home[$c]}/.purple command[$c]=$pidgin ;;
    parlovi*) command[$c]=$parlovi ;;
    before*) command[$c]=$before ;;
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
for c in "${rosters[@]}"; do
  case $c in
    parlovi* | before*) writeAccount "${data[$c]}" "Parlovi for OS/2" "alice${c##*-n}" ;;
    pidgin*) writeAccount "${data[$c]}" gtk-gaim "alice${c##*-n}" ;;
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
# Sets extra to wait for the first presence of CONFIG's account.
presence() { extra=(--after "$work/prosody/prosody.log" "Initial presence from alice${1##*-n}@localhost/"); }

# A first start of each writes its files (preferences, caches) and lists
# the files it maps for the eviction substitute.
for c in "${configs[@]}"; do
  extra=()
  [[ $c == *-500 ]] && extra=("${signedIn[@]}")
  [[ $c == *-n* ]] && presence "$c"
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
  for c in "${rosters[@]}"; do
    presence "$c"
    run "$c" roster --settle "$signInSettle" "${extra[@]}" --idle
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
  echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  if ((${#rosters[@]})); then
    echo "Sign-in with N offline contacts in 50 groups (signed in = the server has the presence;"
    echo "idle = at most one clock tick of CPU in a second; CPU from the start to +${signInSettle} s;"
    echo "Rss at +${signInSettle} s)"
    echo
    echo '| contacts | Parlovi start -> signed in (s) | then -> idle (s) | CPU (s) | Rss (MiB) | Pidgin start -> signed in (s) | then -> idle (s) | CPU (s) | Rss (MiB) |'
    echo '|---|---|---|---|---|---|---|---|---|'
    for n in "${sizes[@]}"; do
      row="| $n"
      for p in parlovi pidgin; do
        c=$p-n$n
        row+=" | $(seconds "$(median "$c" roster after-ms)") | $(seconds "$(median "$c" roster idle-ms)")"
        row+=" | $(seconds "$(median "$c" roster cpu-ms)") | $(mib "$(median "$c" roster rss-kib)")"
      done
      echo "$row |"
    done
    echo
    if [[ -n $before ]]; then
      echo "The earlier build ($before), in the same runs:"
      echo
      echo '| contacts | start -> signed in (s) | then -> idle (s) | CPU (s) | Rss (MiB) |'
      echo '|---|---|---|---|---|'
      for n in "${sizes[@]}"; do
        c=before-n$n
        echo "| $n | $(seconds "$(median "$c" roster after-ms)") | $(seconds "$(median "$c" roster idle-ms)")" \
          "| $(seconds "$(median "$c" roster cpu-ms)") | $(mib "$(median "$c" roster rss-kib)") |"
      done
      echo
    fi
  fi
  ((${#starts[@]})) || { echo "(start-up and 500-contact memory rounds not run)"; echo; }
  ((${#starts[@]})) && printf '| %-12s | %-14s | %-14s | %-15s | %-15s | %-20s | %-20s |\n' Program "First window, cold (s)" \
    "First window, warm (s)" "Rss at start (MiB)" "Pss at start (MiB)" \
    "Rss, $contacts contacts (MiB)" "Pss, $contacts contacts (MiB)"
  ((${#starts[@]})) && echo '|---|---|---|---|---|---|---|'
  for c in "${starts[@]}"; do
    signed=-
    [[ $c != floor* ]] && signed=$c-$contacts
    printf '| %-12s | %-14s | %-14s | %-15s | %-15s | %-20s | %-20s |\n' "$c" \
      "$(seconds "$(median "$c" cold window-ms)")" "$(seconds "$(median "$c" warm window-ms)")" \
      "$(mib "$(median "$c" warm rss-kib)")" "$(mib "$(median "$c" warm pss-kib)")" \
      "$(mib "$(median "$signed" signed-in rss-kib)")" "$(mib "$(median "$signed" signed-in pss-kib)")"
  done
  ((${#starts[@]})) && echo && echo "Sign-in seen by the server (s from start, median): Parlovi" \
    "$(seconds "$(median parlovi-$contacts signed-in after-ms)"), Pidgin" \
    "$(seconds "$(median "${signIns[1]}" signed-in after-ms)")"
  echo
  for c in "${signIns[@]}"; do
    echo "Threads of $c when its memory was read (last run):" \
      "$(awk -v c="$c" '$1 == c && $2 == "signed-in" && $3 == "thread-names" {$1 = $2 = $3 = ""; t = $0}
                      END {sub(/^ +/, "", t); print t}' "$raw")"
  done
  echo
  [[ -n $memoryOnly || -n $signInOnly ]] || for folder in roster burst; do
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
