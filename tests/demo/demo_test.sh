#!/usr/bin/env bash
# demo_test.sh PROGRAM: runs the demo for real on a private X server, driven
# by mouse and keyboard as a user would. The account signs in at start, the
# demo contact comes online in the buddy list and greets, which opens a
# conversation window; a line typed there and sent with Enter is answered.
# Asked for a file, the contact sends one, which is accepted and saved
# whole; a file sent from the buddy's menu reaches the contact whole.
# "Exit" ends Parlovi with no leaks, and prosody and the contact are gone
# with it. Run inside scripts/netns.sh.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/xsession.sh"
program=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/parlovi-demo-test.XXXXXX")
# Parlovi's log on standard output, the contact's lines on standard error.
log=$work/log
events=$work/events
demo_pid=
finish() {
  if (($? != 0)); then
    echo "---- the demo's output:"
    cat "$log"
    echo "---- its standard error:"
    cat "$events"
  fi
  stop_child "$demo_pid"
  stop_xvfb
  rm -rf "$work"
}
trap finish EXIT

# click_at WINDOW X-FRACTION Y-FROM-BOTTOM [BUTTON]
click_at() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
  xdotool mousemove --window "$1" $((WIDTH * $2 / 100)) $((HEIGHT - $3)) click "${4:-1}"
}

# file_dialog TITLE PATH: types PATH into the file dialog of that title.
file_dialog() {
  local dialog
  dialog=$(wait_for_window "$1" 10) || fail "no file dialog \"$1\""
  xdotool windowfocus --sync "$dialog"
  xdotool key ctrl+a
  xdotool type --delay 5 "$2"
  xdotool key Return
}

start_xvfb "$work"
"$here/../../demo/demo.sh" --data "$work/data" "$program" >"$log" 2>"$events" &
demo_pid=$!

wait_for_line "$log" "Account connected: you@localhost/parlovi prpl-jabber" 30 ||
  fail "the account did not sign in"
# libpurple's own line when a buddy's presence changes: the contact, which
# was offline in the stored list, is online now.
wait_for_line "$log" "Updating buddy status for demo@localhost (XMPP)" 20 ||
  fail "the contact did not come online"
wait_for_line "$log" "Write conversation:  Name = demo@localhost/demo, alias = Demo Contact, message:  Hello, I am the demo contact." 20 ||
  fail "no greeting from the contact"

# [A message and its answer]
# Opened by the greeting, the window stays behind and counts it unread.
chat=$(wait_for_window "\\(1\\) Demo Contact" 10) || fail "no conversation window"
# Activated, the window gives its entry field the keyboard.
xdotool windowfocus --sync "$chat"
xdotool type --delay 10 "Hello from the demo test"
xdotool key Return
wait_for_line "$events" "democontact: message you@localhost Hello from the demo test" 20 ||
  fail "the typed line did not reach the contact"
wait_for_line "$log" "message:  You wrote: &quot;Hello from the demo test&quot;. Nice to hear from you!" 20 ||
  fail "the contact's answer did not arrive"

# [A file from the contact]
before=$(visible_windows)
xdotool windowfocus --sync "$chat"
xdotool type --delay 10 "send me a file"
xdotool key Return
wait_for_line "$log" "primary=Demo Contact wants to send you hello-from-the-demo.txt (115 bytes)" 20 ||
  fail "no offer of the contact's file"
# The request window has no title; "Accept" is the left one of the two
# buttons along its bottom.
offer=$(wait_for_new_window "$before" 10) || fail "no window for the offer"
click_at "$offer" 25 40
file_dialog "Save As" "$work/saved.txt"
for ((i = 0; i < 100; i++)); do
  grep -qF "in-band, from a private server on 127.0.0.1." "$work/saved.txt" 2>/dev/null && break
  sleep 0.1
done
[[ $(wc -c <"$work/saved.txt") == 115 ]] || fail "the contact's file did not arrive whole"

# [A file to the contact]
printf 'a file for the demo contact\n' >"$work/gift.txt"
blist=$(wait_for_window "Buddy List" 10) || fail "no buddy list"
xdotool windowraise "$blist"
sleep 0.3
# The contact is the first buddy under its group, the second row of the tree.
xdotool mousemove --window "$blist" 140 65 click 3
sleep 0.5
# Its popup's first item: "Send File...".
xdotool key Down Return
file_dialog "Select the file to send..." "$work/gift.txt"
wait_for_line "$events" "democontact: received gift.txt 28" 20 || fail "the contact got no file"
wait_for_line "$log" "message:  Thanks, I got gift.txt (28 bytes)." 20 ||
  fail "the contact did not confirm the file"

# [Quitting]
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
echo "demo_test: signed in, contact online, answered, files both ways, quit; prosody and contact stopped"
