#!/usr/bin/env bash
# build.sh [--sanitize=address,undefined|thread] [--debug]
# Configures and builds Parlovi with its tests. Build folders:
#   build/release   no sanitizer, Release
#   build/debug     no sanitizer, --debug
#   build/asan      address (and undefined) sanitizer, RelWithDebInfo
#   build/ubsan     undefined sanitizer alone
#   build/tsan      thread sanitizer
# A sanitizer build with --debug goes to build/<name>-debug.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: $0 [--sanitize=address,undefined|thread] [--debug]" >&2
  exit 2
}

sanitize=""
debug=0
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) sanitize=${arg#--sanitize=} ;;
    --debug) debug=1 ;;
    *) usage ;;
  esac
done

name=""
if [[ -n $sanitize ]]; then
  IFS=, read -ra kinds <<<"$sanitize"
  for k in "${kinds[@]}"; do
    case "$k" in address | undefined | thread) ;; *) usage ;; esac
  done
  case ",$sanitize," in
    *,thread,*)
      ((${#kinds[@]} == 1)) || { echo "$0: thread cannot be combined" >&2; exit 2; }
      name=tsan ;;
    *,address,*) name=asan ;;
    *) name=ubsan ;;
  esac
fi

if [[ -z $name ]]; then
  if ((debug)); then name=debug type=Debug; else name=release type=Release; fi
elif ((debug)); then
  name=$name-debug type=Debug
else
  type=RelWithDebInfo
fi

dir=$root/build/$name
cmake -S "$root" -B "$dir" \
  -DCMAKE_BUILD_TYPE="$type" \
  -DPARLOVI_SANITIZE="${sanitize//,/;}"
cmake --build "$dir" --parallel "$(nproc)"
echo "build: $dir is up to date"
