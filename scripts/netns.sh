#!/usr/bin/env bash
# netns.sh COMMAND [ARG...]
# Runs COMMAND in a private network namespace in which only the loopback
# interface exists and is up, so nothing it does can reach another machine.
# The command keeps the caller's user id and current directory.
#
# As root a plain "unshare -n" does it. A normal user first enters a user
# namespace in which it is root ("unshare -rn") to bring lo up, then a nested
# user namespace that maps it back to its own uid and gid.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

self=$(readlink -f "${BASH_SOURCE[0]}")

case "${PARLOVI_NETNS_STAGE:-}" in
  "")
    if ((EUID == 0)); then
      PARLOVI_NETNS_STAGE=up exec unshare -n -- "$self" "$@"
    else
      PARLOVI_NETNS_STAGE=up PARLOVI_NETNS_UID=$(id -u) PARLOVI_NETNS_GID=$(id -g) \
        exec unshare -rn -- "$self" "$@"
    fi
    ;;
  up)
    PATH=$PATH:/usr/sbin:/sbin ip link set lo up
    if [[ -n ${PARLOVI_NETNS_UID:-} ]]; then
      uid=$PARLOVI_NETNS_UID gid=$PARLOVI_NETNS_GID
      unset PARLOVI_NETNS_STAGE PARLOVI_NETNS_UID PARLOVI_NETNS_GID
      exec unshare --map-user="$uid" --map-group="$gid" -- "$@"
    fi
    unset PARLOVI_NETNS_STAGE
    exec "$@"
    ;;
  *)
    echo "$0: bad PARLOVI_NETNS_STAGE" >&2
    exit 2
    ;;
esac
