# Sourced by the demo and install tests: a private X server, waiting for log
# lines and windows, and the session manager's "Exit" by the mouse, as a
# user would quit. Everything started here is stopped by its pid.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# start_xvfb FOLDER: a private Xvfb on a free display; sets DISPLAY and
# xvfb_pid. The number is our own choice, not -displayfd's: that option
# skips the display's lock file, so runs in two network namespaces (each
# with its own abstract sockets) would share a number and take each other's
# socket file. A server whose number is locked by a live one exits at once.
start_xvfb() {
  local number first=$((100 + ($$ % 400) * 2)) i
  for ((number = first; number < first + 100; number++)); do
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp 2>"$1/xvfb.log" &
    xvfb_pid=$!
    for ((i = 0; i < 100; i++)); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      # Ours once the lock names it and the socket is there.
      if [[ $(tr -d ' ' 2>/dev/null <"/tmp/.X$number-lock") == "$xvfb_pid" && -S /tmp/.X11-unix/X$number ]] &&
        DISPLAY=:$number xdotool getdisplaygeometry >/dev/null 2>&1; then
        export DISPLAY=:$number
        # The test runner's default is Qt's offscreen platform, which shows nothing.
        export QT_QPA_PLATFORM=xcb
        # No session bus on a private display.
        export DBUS_SESSION_BUS_ADDRESS=disabled:
        return 0
      fi
      sleep 0.1
    done
    stop_child "$xvfb_pid"
  done
  xvfb_pid=
  fail "Xvfb did not start: $(cat "$1/xvfb.log")"
}

# stop_child PID: ends a child of the test, if PID is set and it still runs.
stop_child() {
  [[ -n $1 ]] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

stop_xvfb() {
  stop_child "${xvfb_pid:-}"
  xvfb_pid=
}

# wait_for_line FILE TEXT SECONDS: true once FILE holds the fixed TEXT.
wait_for_line() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# wait_for_window TITLE SECONDS: prints the X window with exactly that title.
wait_for_window() {
  local i id
  for ((i = 0; i < $2 * 10; i++)); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# visible_windows: every visible X window, titled or not, one per line.
visible_windows() {
  xdotool search --onlyvisible --name '.*' 2>/dev/null | sort || true
}

# wait_for_new_window BEFORE SECONDS: prints a visible window that is not in
# BEFORE (an earlier visible_windows), for windows without a title.
wait_for_new_window() {
  local i id
  for ((i = 0; i < $2 * 10; i++)); do
    id=$(comm -13 <(echo "$1") <(visible_windows) | head -n1)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# click_exit: raises the session manager above the windows that cascade
# over it and clicks "Exit", the last of the five buttons that share its
# bottom row (48 pixels high, 8 pixels from the edges).
click_exit() {
  local id WIDTH HEIGHT
  id=$(wait_for_window "Parlovi for OS/2 - Session Manager" 10) || fail "no session manager"
  xdotool windowraise "$id"
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(WIDTH|HEIGHT)=')"
  xdotool mousemove --window "$id" $((8 + (WIDTH - 16) * 9 / 10)) $((HEIGHT - 8 - 24)) \
    click 1
}
