# The operator's steps of the headless demo, sourced by scripts/demo once
# everything runs on the virtual display: one slot command and one EDID
# command through Brimlet's real window, by keyboard as a person would
# (xdotool), with the controller's schedules before and after, screenshots of
# both windows, the same slot command with a second board killed, Brimlet
# ended through its "Quit" button, and a Brimlet whose broker log-in is
# refused.
# Uses from scripts/demo: demo, bin, port, topic, password, brimlet_pid, say,
# fail, wait_for, schedules, orvel, stop_all.
# shellcheck shell=bash disable=SC2154

shots="$demo/screenshots"
agent_log="$demo/agent/tamsel.log"
handled_line="slot_mtsBranchReceived::topic = $topic"

find_window() { { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; } | head -n1; }
window_of() { # NAME VAR: waits for the window, puts its id into VAR
  local id=""
  for _ in $(seq 100); do
    id=$(find_window "$1")
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || fail "no window \"$1\" on $DISPLAY"
  printf -v "$2" '%s' "$id"
}
# Keyboard input goes to the focused window; there is no window manager, so
# focus is set directly.
focus() { timeout 5 xdotool windowfocus --sync "$1" >/dev/null 2>&1 || xdotool windowfocus "$1"; sleep 0.3; }
keys() { xdotool key --delay 60 "$@"; sleep 0.2; }
type_text() { xdotool type --delay 60 "$1"; sleep 0.2; }
shoot() { import -window "$1" "$shots/$2" 2>/dev/null || fail "could not take the screenshot $2"; say "screenshot $shots/$2"; }
handled() { grep -c "$handled_line" "$agent_log" 2>/dev/null || true; }
packets() { grep -c " packet " "$demo/edid.log" 2>/dev/null || true; }
# True once counter function $1 reads at least $2; wait_for runs it anew each
# time (a "$(counter)" in wait_for's arguments would be read only once).
at_least() { [ "$("$1")" -ge "$2" ] 2>/dev/null; }
# The board's reported state says its last command was CMD and it applied it.
board_applied() {
  "$bin/brimlet-send" status --json --port "$port" --topic "$topic" 2>/dev/null \
    | grep -q "\"CMD\":\"$1\",\"ID\":\"[0-9a-f]*\",\"RESULT\":\"applied\""
}

# Types the password twice into the modal "Password" dialog and confirms.
answer_password() {
  local dialog
  window_of "Password" dialog
  [ "${1:-}" = shoot ] && { sleep 0.3; shoot "$dialog" password.png; }
  focus "$dialog"
  type_text "$password"
  keys Tab
  type_text "$password"
  keys Tab space
  for _ in $(seq 50); do [ -z "$(find_window Password)" ] && return 0; sleep 0.1; done
  fail "the password dialog did not close"
}

# Polls schedule N until its JSON equals the expected text; the agent may still
# be writing, and a read meanwhile can be torn, so only an equal read counts.
wait_schedule() {
  local n=$1 expected=$2 got=""
  for _ in $(seq 20); do
    got=$(orvel --json schedule get "$n" 2>&1 || true)
    [ "$got" = "$expected" ] && return 0
    sleep 0.5
  done
  fail "schedule $n did not change as commanded: expected $expected, read $got"
}

window_of "Halden v1.0" brimlet_win
window_of "Tamsel" tamsel_win
# One above the other, so that neither screenshot shows part of the other window.
xdotool windowmove "$brimlet_win" 0 0
xdotool windowmove "$tamsel_win" 0 440
sleep 0.5

say "controller before the commands:"
schedules
shoot "$brimlet_win" brimlet-slot1.png

# Step 1: slot 2, power on at 07:15 instead of the default 09:00.
say "step 1: \"Remote TimeSlot2\", power on 07:15, \"Execute\", password twice, \"Confirmed\""
before=$(handled)
focus "$brimlet_win"
keys Home Down                          # the list: second page
keys Tab Tab Tab Tab Tab Tab Tab Tab    # seven day boxes and the power-on group
keys Tab                                # its time: the hour section
type_text "0715"                        # a full hour moves on to the minutes
sleep 0.3
shoot "$brimlet_win" brimlet.png
# Tab steps through a time's sections before leaving it: power-off group,
# its hour, its minute, "Execute".
keys Tab Tab Tab Tab
keys space
answer_password shoot
wait_for 100 at_least handled $((before + 1)) || fail "Tamsel did not receive the slot command (see $agent_log)"
sleep 0.5
wait_schedule 4 '{"onHour":7,"onMinute":15,"offHour":21,"offMinute":0,"enableFlags":3,"activeDays":127}'
say "controller after step 1:"
schedules
# The board reported it: Brimlet's status bar says so, and so does the fleet view.
wait_for 100 board_applied SLOT2 || fail "the board did not report SLOT2 as applied"
sleep 1.5
shoot "$brimlet_win" brimlet-confirmed.png
say "the fleet as the boards report it (brimlet-send status):"
"$bin/brimlet-send" status --port "$port" --topic "$topic" | sed 's/^/          /'

# Step 1b: the second board stops as a crash would (its will says it is
# offline); the same command again, and Brimlet counts and names it.
say "step 1b: $board-2 killed; \"Execute\" again, and the board that will not get it is named"
{ kill -KILL "$tamsel2_pid" && wait "$tamsel2_pid"; } 2>/dev/null || true
wait_for 300 board_is "$board-2" false || fail "$board-2 was not reported offline"
before=$(handled)
focus "$brimlet_win"                    # "Execute" still has the focus
keys space
answer_password
wait_for 100 at_least handled $((before + 1)) || fail "Tamsel did not receive the repeated slot command"
sleep 2
shoot "$brimlet_win" brimlet-offline.png

# Step 2: the EDID page and its button.
say "step 2: \"EDID Re-enumeration\", \"Re-enumeration Now!\", password twice, \"Confirmed\""
before=$(packets)
focus "$brimlet_win"
keys Tab Tab                            # past "Quit", back to the list
keys End Tab                            # third page, its button
sleep 0.3
shoot "$brimlet_win" brimlet-edid.png
keys space
answer_password
wait_for 150 at_least packets $((before + 4)) || fail "the EDID emulator did not receive the four packets"
say "EDID emulator received:"
tail -n 4 "$demo/edid.log" | sed 's/^/          /'
say "controller after step 2 (unchanged):"
schedules
sleep 0.5
shoot "$tamsel_win" tamsel.png

# Brimlet ends through its "Quit" button, which saves the slots.
focus "$brimlet_win"
keys Tab space
for _ in $(seq 100); do kill -0 "$brimlet_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$brimlet_pid" 2>/dev/null && fail "Brimlet did not quit"
brimlet_status=0
wait "$brimlet_pid" || brimlet_status=$?
[ "$brimlet_status" = 0 ] || say "note: Brimlet exited with status $brimlet_status (see $demo/controller/brimlet.log)"
grep -q "^PwrOnHour=7" "$demo/controller/Brimlet.ini" || fail "Brimlet did not save slot 2 at exit"
say "Brimlet saved its slots in $demo/controller/Brimlet.ini"

# Step 2b: the fleet page. Two more boards, each an agent on a simulated
# board of its own: demo-board-3 quits three minutes before its power-off
# (asleep until its next power-on); demo-board-4 did the same an hour ago on
# a clock an hour behind (libfaketime) and its power-on has passed since with
# no new boot (missed its wake-up). A desired state for slot 1 puts the first
# board in sync. A Brimlet with ShowFleet=1 shows them, after one command
# gave it the password to check their states.
say "step 2b: two more boards, one asleep as planned, one that missed its wake-up; Brimlet's \"Fleet\" page"
# HH:MM on a board clock (UTC) $2 seconds after $1.
clock_at() { date -u -d "@$(($1 + $2))" +%H:%M; }
fleet_board() { # N FAKETIME-or-empty ON-AFTER-S: a board that quits near its power-off
  local n=$1 fake=$2 on_after=$3 rt="$demo/runtime$1" now
  local env=(KMUI_RUNTIME_DIR="$rt" XDG_RUNTIME_DIR="$demo/xdg$n")
  [ -n "$fake" ] && env+=(LD_PRELOAD="$faketime_lib" FAKETIME="$fake" FAKETIME_DONT_FAKE_MONOTONIC=1
                          ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0")
  mkdir -p "$demo/agent$n"
  mkdir -m 700 -p "$rt" "$demo/xdg$n"
  env "${env[@]}" "$bin/kmui-sim" --runtime-dir "$rt" >"$demo/kmui-sim$n.out" 2>&1 &
  started $! "kmui-sim$n"
  wait_for 100 test -e "$rt/kmui-sim.pid" || fail "kmui-sim $n did not start (see $demo/kmui-sim$n.out)"
  now=$(date -u +%s)
  [ -n "$fake" ] && now=$((now - 3600))
  KMUI_RUNTIME_DIR="$rt" "$bin/orvelctl" schedule set 3 --days all --on "$(clock_at "$now" "$on_after")" \
    --off "$(clock_at "$now" 180)" >/dev/null || fail "could not set board $n's schedule"
  printf '[General]\r\nHost=127.0.0.1\r\nPort=%s\r\nTopicToken=%s\r\nPwd=%s\r\nReportState=1\r\nBoardName=%s\r\n' \
    "$port" "$topic" "$password" "$board-$n" >"$demo/agent$n/tamsel.ini"
  (cd "$demo/agent$n" && exec env "${env[@]}" "$bin/Tamsel" >tamsel.out 2>tamsel.log) &
  started $! "Tamsel$n"
  fleet_pid=$!
  wait_for 300 board_is "$board-$n" true || fail "Tamsel $n did not report its state (see $demo/agent$n/tamsel.log)"
  kill -TERM "$fleet_pid"
  wait_for 100 board_is "$board-$n" false || fail "Tamsel $n did not report going offline"
}
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
[ -e "$faketime_lib" ] || fail "libfaketime is missing ($faketime_lib)"
fleet_board 3 "" $((6 * 3600))
fleet_board 4 "-1h" 480
printf '%s\n' "$password" | "$bin/brimlet-send" slot1 --desired --days all --on 07:30 --off 19:00 \
  --port "$port" --topic "$topic" --password-stdin >/dev/null || fail "the desired state was not published"
in_sync() {
  printf '%s\n' "$password" | "$bin/brimlet-send" status --json --password-stdin --port "$port" --topic "$topic" \
    2>/dev/null | grep "\"BOARD\":\"$board\"" | grep -q '"SYNC":"in sync"'
}
wait_for 100 in_sync || fail "$board did not take the desired state"
mkdir -p "$demo/controller-fleet"
printf '[General]\r\nHost=127.0.0.1\r\nPort=%s\r\nTopicToken=%s\r\nShowFleet=1\r\n' "$port" "$topic" \
  >"$demo/controller-fleet/Brimlet.ini"
(cd "$demo/controller-fleet" && exec "$bin/Brimlet" >brimlet.out 2>brimlet.log) &
started $! Brimlet-fleet
fleet_brimlet=$!
fleet_win=""
window_of "Halden v1.0" fleet_win
xdotool windowmove "$fleet_win" 0 0
xdotool windowsize "$fleet_win" 1500 440
sleep 1
# The EDID page's button, the password (the page checks the states with it),
# then the fourth page.
before=$(packets)
focus "$fleet_win"
keys Home Down Down Tab
keys space
answer_password
wait_for 150 at_least packets $((before + 4)) || fail "the EDID command from the fleet Brimlet did not arrive"
focus "$fleet_win"
keys Tab Tab End
sleep 5.5
shoot "$fleet_win" brimlet-fleet.png
kill -TERM "$fleet_brimlet" 2>/dev/null || true
"$bin/brimlet-send" status --port "$port" --topic "$topic" | sed 's/^/          /'

# Last: a Brimlet whose broker log-in is refused (a broker that wants a user
# and a password, and a wrong password in Brimlet.ini) shows the network as
# disconnected, never as connected.
say "step 3: a Brimlet with a wrong broker password"
locked_port=$(free_port)
mkdir -p "$demo/broker-locked" "$demo/controller-refused"
mosquitto_passwd -b -c "$demo/broker-locked/passwords" operator "right-$$" >/dev/null 2>&1 \
  || fail "mosquitto_passwd could not write $demo/broker-locked/passwords"
cat >"$demo/broker-locked/mosquitto.conf" <<EOF
user $(id -un)
listener $locked_port 127.0.0.1
allow_anonymous false
password_file $demo/broker-locked/passwords
persistence false
log_dest file $demo/broker-locked/mosquitto.log
log_type all
EOF
/usr/sbin/mosquitto -c "$demo/broker-locked/mosquitto.conf" >"$demo/broker-locked/mosquitto.out" 2>&1 &
started $! mosquitto-locked
refused() { grep -s -c "not authori[sz]ed" "$demo/broker-locked/mosquitto.log" || true; }
printf '[General]\r\nHost=127.0.0.1\r\nPort=%s\r\nTopicToken=%s\r\nMqttUser=operator\r\nMqttPassword=wrong\r\n' \
  "$locked_port" "$topic" >"$demo/controller-refused/Brimlet.ini"
(cd "$demo/controller-refused" && exec "$bin/Brimlet" >brimlet.out 2>brimlet.log) &
started $! Brimlet-refused
wait_for 150 at_least refused 2 || fail "the locked broker did not refuse Brimlet (see $demo/broker-locked/)"
refused_win=""
window_of "Halden v1.0" refused_win
sleep 1.5
shoot "$refused_win" brimlet-refused.png

stop_all
say "stopped everything the demo started"
say "done: screenshots in $shots"
for shot in "$shots"/*.png; do printf '          %s\n' "${shot##*/}"; done
