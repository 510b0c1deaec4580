#!/usr/bin/env bash
# demo_test.sh PROGRAM: runs the demo for real on a private X server. The
# account signs in at start, the demo contact comes online in the buddy
# list and greets, which opens a conversation window; a line typed there
# and sent with Enter is answered. "Exit" ends Parlovi with no leaks, and
# prosody and the contact are gone with it. Run inside scripts/netns.sh.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/xsession.sh"
program=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/parlovi-demo-test.XXXXXX")
demo_pid=
finish() {
  if [[ -n $demo_pid ]]; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  stop_xvfb
  rm -rf "$work"
}
trap finish EXIT
log=$work/log
trap 'echo "---- the demo'"'"'s output:"; cat "$log"' ERR

start_xvfb "$work"
"$here/../../demo/demo.sh" --data "$work/data" "$program" >"$log" 2>&1 &
demo_pid=$!

wait_for_line "$log" "Account connected: you@localhost/parlovi prpl-jabber" 30 ||
  fail "the account did not sign in"
# libpurple's own line when a buddy's presence changes: the contact, which
# was offline in the stored list, is online now.
wait_for_line "$log" "Updating buddy status for demo@localhost (XMPP)" 20 ||
  fail "the contact did not come online"
wait_for_line "$log" "Write conversation:  Name = demo@localhost/demo, alias = Demo Contact, message:  Hello, I am the demo contact." 20 ||
  fail "no greeting from the contact"

chat=$(wait_for_window "Demo Contact" 10) || fail "no conversation window"
# The entry field has the window's focus; the window gets the keyboard.
xdotool windowfocus --sync "$chat"
xdotool type --delay 10 "Hello from the demo test"
xdotool key Return
wait_for_line "$log" "democontact: message you@localhost Hello from the demo test" 20 ||
  fail "the typed line did not reach the contact"
wait_for_line "$log" "message:  You wrote: &quot;Hello from the demo test&quot;. Nice to hear from you!" 20 ||
  fail "the contact's answer did not arrive"

prosody=$(sed -n 's/^demo: prosody pid \([0-9]*\) .*/\1/p' "$log")
contact=$(sed -n 's/^demo: demo contact pid \([0-9]*\) .*/\1/p' "$log")
[[ -n $prosody && -n $contact ]] || fail "the demo named no pids"
kill -0 "$prosody" && kill -0 "$contact" || fail "prosody or the contact ended early"

click_exit
status=0
wait "$demo_pid" || status=$?
demo_pid=
((status == 0)) || fail "the demo ended with status $status"
grep -qF "C main() function in thread 1 has ended normally." "$log" || fail "no normal end"
grep -qF "NO MEMORY LEAKS WERE FOUND." "$log" || fail "the program's leak report"
! kill -0 "$prosody" 2>/dev/null || fail "prosody still runs"
! kill -0 "$contact" 2>/dev/null || fail "the contact still runs"
grep -qF "demo: prosody and the demo contact stopped" "$log" || fail "no stop reported"
echo "demo_test: signed in, contact online, answered, quit; prosody and contact stopped"
