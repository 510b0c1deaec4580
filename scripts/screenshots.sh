#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR]: runs the picture tests of the session
# manager, the buddy list, a conversation (also with times and the partner
# typing), the log window, a group chat, the session editor, a form and the
# plug-ins window, each on a private Xvfb server, and copies their PNG files into docs/screens/ for the README.
# Without BUILD_DIR it builds build/debug first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if (($# == 0)); then
  "$root/scripts/build.sh" --debug
  build=$root/build/debug
else
  build=$(cd "$1" && pwd)
fi

# picture test, the PNG file it writes, its name in docs/screens/
shots=(
  "sessionmanager_shot_test session_manager_two_accounts.png session-manager.png"
  "buddylist_shot_test buddylist.png buddy-list.png"
  "imwin_shot_test imwindow.png conversation.png"
  "lines_shot_test imwindow-times.png conversation-times.png"
  "lines_shot_test logwindow.png log-window.png"
  "chatwin_shot_test chatwindow.png chat-window.png"
  "sessioneditor_shot_test session-editor-xmpp.png session-editor.png"
  "fields_shot_test fields-form.png fields-form.png"
  "fields_shot_test plugins-window.png plugins.png"
)

runtime=$(mktemp -d "${TMPDIR:-/tmp}/parlovi-shots.XXXXXX")
chmod 0700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
# Pictures written from here on; the folder's own time moves as tests use it.
touch "$runtime/start"

tests=()
for shot in "${shots[@]}"; do
  read -r test _ <<<"$shot"
  tests+=("$test")
done
pattern="^($(IFS='|' && echo "${tests[*]}"))\$"
env XDG_RUNTIME_DIR="$runtime" "$root/scripts/netns.sh" \
  ctest --test-dir "$build" --output-on-failure -R "$pattern"

mkdir -p "$root/docs/screens"
for shot in "${shots[@]}"; do
  read -r test file name <<<"$shot"
  picture=$(find "$build" -name "$file" -newer "$runtime/start" -print -quit)
  [[ -n $picture ]] || { echo "screenshots: $test wrote no $file (no Xvfb?)" >&2; exit 1; }
  cp "$picture" "$root/docs/screens/$name"
  echo "screenshots: docs/screens/$name"
done
