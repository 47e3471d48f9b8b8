# Shared steps of the tests that run the Windows programs under wine32,
# sourced by each test script. Every test works in a folder of its own with
# its own copy of the prefix (so its own wineserver), its own virtual display
# and its own broker on a free loopback port; everything it starts is ended
# by the EXIT trap.
#
# From the environment (set by CTest): WINE, WINESERVER (the 32-bit loader
# and server), BASE_PREFIX (made once per run by "wine32.sh setup"), WINBIN
# (the Windows programs), HELPERS (the 32-bit test helpers), BIN (the Linux
# programs).

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bound=120                 # one wine program may take this long, then it is killed
pids=()
work=$(mktemp -d "${TMPDIR:-/tmp}/halden-wine.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Qt's GDI font engine measures text far too tall under wine (the windows'
# rows spread over twice their height); its FreeType engine draws them as
# Windows does. QApplication takes this argument before the program sees any.
qt_args=(-platform windows:fontengine=freetype)
# wine's temporary files go with the test's folder.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

say() { echo "$(date +%T) $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

cleanup() {
  local status=$?
  "$WINESERVER" -k 2>/dev/null
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  if [ $status -ne 0 ] && [ -n "${KEEP_FAILED:-}" ]; then
    echo "kept: $work"
  else
    rm -rf "$work"
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

started() { pids+=("$1"); }

# A check that fails the test at its end, after every other check ran.
failed=0
expect() { # DESCRIPTION WANTED GOT
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: wanted [$2], got [$3]"; failed=1; fi
}
present() { if [ -e "$2" ]; then echo "ok: $1"; else echo "FAIL: $1: $2 is not there"; failed=1; fi; }
absent() { if [ ! -e "$2" ]; then echo "ok: $1"; else echo "FAIL: $1: $2 is still there"; failed=1; fi; }

# True once the broker has taken at least N subscriptions.
subscriptions_at_least() { [ "$(grep -cs "Received SUBSCRIBE" "$work/mosquitto.log")" -ge "$1" ]; }

# wait_for TENTHS COMMAND...: true once COMMAND succeeds, polled every 0.1 s.
wait_for() {
  local tenths=$1; shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A prefix of the test's own: the base's files linked, not copied (wine
# never writes them), the registry and the user's folders copied, since
# wine writes there.
new_prefix() {
  [ -f "$BASE_PREFIX/system.reg" ] || fail "no base wine prefix at $BASE_PREFIX (the setup test failed?)"
  cp -al "$BASE_PREFIX" "$WINEPREFIX"
  local f
  for f in "$WINEPREFIX"/*.reg; do cp --remove-destination "$BASE_PREFIX/$(basename "$f")" "$f"; done
  rm -rf "$WINEPREFIX/drive_c/users"
  cp -a "$BASE_PREFIX/drive_c/users" "$WINEPREFIX/drive_c/users"
}

# test_driver install|remove: the 32-bit KMUI test driver (built beside the
# tool) in the prefix's driver folder with its service entry, or out again.
test_driver() {
  wine_run "$HELPERS/kmui-test-driver.exe" "$1"
}

# A virtual display of the test's own; DISPLAY is set for what follows.
start_display() {
  local fd_file="$work/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$fd_file" 2>"$work/xvfb.log" &
  started $!
  wait_for 100 test -s "$fd_file" || fail "Xvfb did not start (see $work/xvfb.log)"
  export DISPLAY=":$(head -n1 "$fd_file")"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A mosquitto of the test's own on 127.0.0.1; sets port.
start_broker() {
  port=$(free_port)
  # "user root": a broker started by root keeps to it and can write its log
  # in the test's private folder; without root it is ignored.
  printf 'user root\nlistener %s 127.0.0.1\nallow_anonymous true\nlog_type all\nlog_dest file %s\n' \
    "$port" "$work/mosquitto.log" >"$work/mosquitto.conf"
  /usr/sbin/mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.out" 2>&1 &
  started $!
  wait_for 50 grep -qs "Opening ipv4 listen socket on port $port" "$work/mosquitto.log" \
    || fail "mosquitto did not start (see $work/mosquitto.log)"
}

# wine_run PROGRAM [ARGS...]: runs a Windows program to its end, bounded.
wine_run() {
  timeout "$bound" "$WINE" "$@"
}

# wine_start NAME PROGRAM [ARGS...]: in the background, its output in
# $work/NAME.out and NAME.err; sets started_pid.
wine_start() {
  local name=$1; shift
  "$WINE" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  started_pid=$!
  started $started_pid
}

# The window titled exactly TITLE on the test's display; its id in VAR.
window_of() {
  local id=""
  for _ in $(seq 300); do
    id=$({ xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; } | head -n1)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || fail "no window \"$1\" on $DISPLAY"
  printf -v "$2" '%s' "$id"
}
# With no window manager wine activates a window on a click, not on an X
# focus change: click_at WINDOW X Y clicks there (inside the window).
click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.5; }
keys() { xdotool key --delay 80 "$@"; sleep 0.3; }
type_text() { xdotool type --delay 80 "$1"; sleep 0.3; }
# A click on the first icon of wine's stand-in for the system tray (a small
# window of its own when the display has no tray).
click_tray_icon() {
  local tray
  window_of "Wine System Tray" tray
  xdotool mousemove --window "$tray" 10 10 click 1
  sleep 0.5
}

# shoot WINDOW FILE: a screenshot, kept where SHOTS says (docs/ when asked for).
shoot() {
  import -window "$1" "$work/$2" 2>/dev/null || fail "could not take the screenshot $2"
  if [ -n "${SHOTS:-}" ]; then
    mkdir -p "$SHOTS"
    convert "$work/$2" -strip -define png:compression-level=9 "$SHOTS/$2"
  fi
}

# A pseudo-terminal for a COM port: what is written to it lands in FILE;
# the slave's path is printed.
start_pty_reader() {
  local file=$1
  python3 - "$file" >"$work/pty.name" 2>"$work/pty.err" <<'EOF' &
import os, sys, tty
master, slave = os.openpty()
tty.setraw(slave)
print(os.ttyname(slave), flush=True)
with open(sys.argv[1], "wb", buffering=0) as out:
    while True:
        try:
            data = os.read(master, 1024)
        except OSError:
            break
        if not data:
            break
        out.write(data)
EOF
  started $!
  wait_for 50 test -s "$work/pty.name" || fail "no pseudo-terminal (see $work/pty.err)"
  head -n1 "$work/pty.name"
}

# board_value HOST-PORT TOPIC BOARD EXPR: EXPR (Python, over the board's
# state as `s`) from `brimlet-send status --json` on Linux; empty when the
# board is not there.
board_value() {
  "$BIN/brimlet-send" status --json --host 127.0.0.1 --port "$1" --topic "$2" --timeout 2 2>/dev/null |
    python3 -c '
import json, sys
board, expr = sys.argv[1], sys.argv[2]
for line in sys.stdin:
    try:
        s = json.loads(line)
    except ValueError:
        continue
    if s.get("BOARD") == board:
        try:
            v = eval(expr, {"s": s})
        except (KeyError, TypeError, AttributeError):
            continue
        print(json.dumps(v, sort_keys=True) if isinstance(v, (dict, list)) else v)
' "$3" "$4"
}
