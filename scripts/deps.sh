#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Parlovi
# need. A package that is already installed is left alone, so a second run
# does no apt work at all.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  clang libclang-rt-14-dev
  qt6-base-dev libgl-dev libfontconfig-dev
  libpurple-dev libglib2.0-dev
  libgtest-dev
  xvfb xauth xdotool fonts-dejavu-core fontconfig
  file
  iproute2 util-linux
  prosody ngircd
  python3-slixmpp
  purple-xmpp-carbons
  dbus-daemon
)
# Protocol servers that the tests start as private instances; their system
# services must not run and hold the ports.
servers=(prosody ngircd)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "deps: all packages installed"
  exit 0
fi

if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "deps: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"

# Stop and disable the system services of freshly installed servers.
for svc in "${servers[@]}"; do
  [[ " ${missing[*]} " == *" $svc "* ]] || continue
  if [[ -d /run/systemd/system ]]; then
    "${as_root[@]}" systemctl disable --now "$svc" || true
  elif [[ -x /etc/init.d/$svc ]]; then
    "${as_root[@]}" service "$svc" stop || true
    "${as_root[@]}" update-rc.d "$svc" disable || true
  fi
done
echo "deps: done"
