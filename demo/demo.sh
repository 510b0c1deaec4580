#!/usr/bin/env bash
# demo.sh [--data DIR] PROGRAM
# Runs PROGRAM (parlovi) against a private XMPP server with a contact that
# answers. In a new folder under /tmp it writes a prosody configuration for
# a free port on 127.0.0.1, registers two accounts with fresh passwords,
# you@localhost and demo@localhost, with each in the other's roster, and
# starts prosody and the demo contact (democontact.py). Then it writes
# libpurple's files in the demo data directory (DIR, by default
# ~/.local/share/parlovi-demo): the account, signed in at start, and the
# contact in the buddy list; PARLOVI.INI there is kept. It runs PROGRAM in
# that directory, in the foreground and on the current display; when it
# ends, prosody and the contact are stopped and the folder is removed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}/parlovi-demo

usage() {
  echo "usage: $0 [--data DIR] PROGRAM" >&2
  exit 2
}
while (($# > 1)); do
  case "$1" in
    --data) data=$2; shift 2 ;;
    *) usage ;;
  esac
done
(($# == 1)) || usage
program=$(readlink -f "$1")
[[ -x $program ]] || { echo "demo: $1 is not a program" >&2; exit 2; }

# Debian's own python3: the first on PATH may lack slixmpp.
python=/usr/bin/python3
user=you contact=demo host=localhost
account=$user@$host/parlovi

work=$(mktemp -d "${TMPDIR:-/tmp}/parlovi-demo.XXXXXX")
children=()
cleanup() {
  local pid
  for pid in "${children[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  ((${#children[@]} == 0)) || echo "demo: prosody and the demo contact stopped"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

password() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }
user_pw=$(password)
contact_pw=$(password)
port=$("$python" -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')

# [The server]
mkdir -m 700 "$work/certs" "$work/data" "$work/contact"
config=$work/prosody.cfg.lua
cat >"$config" <<EOF
data_path = "$work/data"
certificates = "$work/certs"
run_as_root = true
interfaces = { "127.0.0.1" }
c2s_ports = { $port }
s2s_ports = { }
c2s_require_encryption = false
authentication = "internal_hashed"
modules_enabled = { "roster", "saslauth", "disco", "ping" }
modules_disabled = { "s2s", "tls", "offline" }
log = { warn = "$work/prosody.log" }
VirtualHost "$host"
EOF
prosodyctl --config "$config" register "$user" "$host" "$user_pw" >/dev/null
prosodyctl --config "$config" register "$contact" "$host" "$contact_pw" >/dev/null

# Each account lists the other with a subscription both ways, so each sees
# the other's presence from the start.
roster() { # OWNER CONTACT-JID NAME
  cat >"$work/data/$host/roster/$1.dat" <<EOF
return {
	[false] = { ["version"] = 1; };
	["$2"] = { ["subscription"] = "both"; ["name"] = "$3"; ["groups"] = { ["Demo"] = true; }; };
};
EOF
}
mkdir -p -m 700 "$work/data/$host/roster"
roster "$user" "$contact@$host" "Demo Contact"
roster "$contact" "$user@$host" "You"

prosody --config "$config" >"$work/prosody.out" 2>&1 &
children+=($!)
echo "demo: prosody pid ${children[0]} on 127.0.0.1:$port"
for ((i = 0; i < 100; i++)); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "${children[0]}" 2>/dev/null || i=100
  sleep 0.1
done
if ((i >= 100)); then
  echo "demo: prosody does not answer on port $port" >&2
  cat "$work/prosody.out" "$work/prosody.log" >&2 2>/dev/null || true
  exit 1
fi

# [The contact]
(umask 077 && echo "$contact_pw" >"$work/contact/password")
"$python" "$here/democontact.py" "$contact@$host/demo" "$port" "$user@$host" "$work/contact" &
children+=($!)
echo "demo: demo contact pid ${children[1]} as $contact@$host"

# [The data directory]
mkdir -p -m 700 "$data"
cat >"$data/accounts.xml" <<EOF
<?xml version='1.0' encoding='UTF-8' ?>
<account version='1.0'>
 <account>
  <protocol>prpl-jabber</protocol>
  <name>$account</name>
  <password>$user_pw</password>
  <alias>You</alias>
  <settings>
   <setting name='connection_security' type='string'>opportunistic_tls</setting>
   <setting name='connect_server' type='string'>127.0.0.1</setting>
   <setting name='port' type='int'>$port</setting>
   <setting name='ft_proxies' type='string'></setting>
  </settings>
  <settings ui='Parlovi for OS/2'>
   <setting name='auto-login' type='bool'>1</setting>
  </settings>
 </account>
</account>
EOF
chmod 600 "$data/accounts.xml"
cat >"$data/blist.xml" <<EOF
<?xml version='1.0' encoding='UTF-8' ?>
<purple version='1.0'>
 <blist>
  <group name='Demo'>
   <contact>
    <buddy account='$account' proto='prpl-jabber'>
     <name>$contact@$host</name>
     <alias>Demo Contact</alias>
    </buddy>
   </contact>
  </group>
 </blist>
</purple>
EOF
# Nothing outside this machine: no port mapping, address discovery or STUN.
cp "$here/loopback-prefs.xml" "$data/prefs.xml"

echo "demo: starting $program in $data as $account"
cd "$data"
# In the background, so that a signal to this script reaches it too.
"$program" &
parlovi=$!
trap 'kill "$parlovi" 2>/dev/null || true; exit 130' INT
trap 'kill "$parlovi" 2>/dev/null || true; exit 143' TERM
status=0
wait "$parlovi" || status=$?
echo "demo: Parlovi ended with status $status"
exit $status
