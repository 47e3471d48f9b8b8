#!/usr/bin/env bash
# Brimlet.exe under wine32: its three pages drawn, "Execute" with a password
# outside ASCII publishing the exact SLOT1 text (read by mosquitto_sub on
# Linux) that a Linux Tamsel on a simulated board applies, a second copy
# running beside the first with a broker connection of its own (Brimlet
# does not guard against one), and Brimlet.ini written at "Quit".
set -u
source "$(dirname "$0")/wine32.sh"
new_prefix
start_display
start_broker
# Typed through wine's keyboard mapping, which takes the German layout's "ä"
# and not, it turns out, its "ö".
topic=site/l1 board=linux-board password='Käsebrät'

say "a Linux Tamsel on a simulated board"
mkdir -m 700 "$work/runtime" "$work/xdg"
mkdir -p "$work/agent" "$work/controller"
export KMUI_RUNTIME_DIR="$work/runtime"
"$BIN/kmui-sim" --runtime-dir "$work/runtime" >"$work/kmui-sim.out" 2>&1 &
started $!
wait_for 100 test -e "$work/runtime/kmui-sim.pid" || fail "kmui-sim did not start"
printf '[General]\r\nHost=127.0.0.1\r\nPort=%s\r\nTopicToken=%s\r\nPwd=%s\r\nReportState=1\r\nBoardName=%s\r\n' \
  "$port" "$topic" "$password" "$board" >"$work/agent/tamsel.ini"
(cd "$work/agent" && XDG_RUNTIME_DIR="$work/xdg" QT_QPA_PLATFORM=offscreen exec "$BIN/Tamsel" >tamsel.out 2>tamsel.log) &
started $!
value() { board_value "$port" "$topic" "$board" "$1"; }
online() { [ "$(value 's["ONLINE"]')" = True ]; }
applied() { [ "$(value '(s.get("LAST") or {}).get("RESULT")')" = applied ]; }
wait_for 300 online || fail "the Linux Tamsel did not report its state"

say "Brimlet.exe"
# A keyboard with keys for "ä" and "ö", read by wine when it starts: a key
# that xdotool maps on the fly later is one that wine does not know.
setxkbmap -display "$DISPLAY" de || fail "could not set a German keyboard on the virtual display"
printf '[General]\r\nHost=127.0.0.1\r\nPort=%s\r\nTopicToken=%s\r\nShowConfirmations=1\r\n[Slot1]\r\nActiveDay=62\r\nPwrOnEnable=1\r\nPwrOnHour=7\r\nPwrOnMinute=30\r\nPwrOffEnable=1\r\nPwrOffHour=18\r\nPwrOffMinute=0\r\n' \
  "$port" "$topic" >"$work/controller/Brimlet.ini"
(cd "$work/controller" && exec "$WINE" "$WINBIN/Brimlet.exe" "${qt_args[@]}" >"$work/brimlet.out" 2>"$work/brimlet.err") &
brimlet_pid=$!
started $brimlet_pid
window_of "Halden v1.0" brimlet
xdotool windowmove "$brimlet" 0 0
sleep 2
shoot "$brimlet" brimlet-windows-slot1.png

say "a second Brimlet.exe beside the first"
brimlets_at_least() { [ "$(grep -c "New client connected from .* as brimlet" "$work/mosquitto.log")" -ge "$1" ]; }
wait_for 300 brimlets_at_least 1 || fail "Brimlet.exe did not connect to the broker"
(cd "$work/controller" && exec "$WINE" "$WINBIN/Brimlet.exe" >/dev/null 2>&1) &
second=$!
started $second
wait_for 300 brimlets_at_least 2 && echo "ok: a second copy runs with a connection of its own" \
  || { echo "FAIL: a second copy did not connect"; failed=1; }
kill -TERM "$second" 2>/dev/null

say "the other pages"
click_at "$brimlet" 60 30                 # the list's first row: the window takes the keys
keys Home Down
shoot "$brimlet" brimlet-windows-slot2.png
keys End
shoot "$brimlet" brimlet-windows-edid.png
keys Home

say "\"Execute\" on the first page, the password typed twice"
mosquitto_sub -h 127.0.0.1 -p "$port" -t "$topic" -C 1 -W 90 >"$work/published.txt" 2>"$work/sub.err" &
sub=$!
started $sub
wait_for 50 subscriptions_at_least 2 || fail "mosquitto_sub did not subscribe"
click_at "$brimlet" 60 30
keys Tab Tab Tab Tab Tab Tab Tab Tab     # seven day boxes and the power-on group
keys Tab                                # its time: the hour section
type_text "0730"                        # a full hour moves on to the minutes
keys Tab Tab Tab Tab                    # past power-off to "Execute"
keys space
window_of "Password" dialog
shoot "$dialog" password-windows.png
type_text "$password"
keys Tab
type_text "$password"
keys Tab space
wait "$sub"
printf '%s\n' "$password" >"$work/password"
wanted=$("$BIN/brimlet-send" slot1 --config "$work/controller/Brimlet.ini" --password-file "$work/password" \
  --dry-run --show-digest | cut -f2)
expect "the published text is the one for those values and that password" "$wanted" "$(cat "$work/published.txt")"
wait_for 300 applied \
  && echo "ok: the Linux board applied it" || { echo "FAIL: the Linux board did not apply it: $(value 's.get("LAST")')"; failed=1; }
expect "the board holds the slot" 7:30 "$(value '"%d:%02d" % (s["SLOT1"]["PWRON_HOUR"], s["SLOT1"]["PWRON_MINUTE"])')"
sleep 1
shoot "$brimlet" brimlet-windows-confirmed.png

say "slot 2's power-on changed to 07:15, then the window closed: Brimlet.ini is written"
click_at "$brimlet" 60 30
keys Down
keys Tab Tab Tab Tab Tab Tab Tab Tab Tab
type_text "0715"
keys alt+F4
wait_for 300 sh -c "! kill -0 $brimlet_pid 2>/dev/null" || { echo "FAIL: Brimlet.exe did not end"; failed=1; }
ini=$(tr -d '\r' <"$work/controller/Brimlet.ini")
section() { sed -n "/^\[$1\]/,/^\[/p" <<<"$ini"; }
expect "slot 1 saved" "ActiveDay=62 PwrOnHour=7 PwrOnMinute=30" \
  "$(section Slot1 | grep -E '^(ActiveDay|PwrOnHour|PwrOnMinute)=' | sort | tr '\n' ' ' | sed 's/ $//')"
expect "slot 2 saved as changed" "PwrOnHour=7 PwrOnMinute=15" \
  "$(section Slot2 | grep -E '^(PwrOnHour|PwrOnMinute)=' | sort | tr '\n' ' ' | sed 's/ $//')"
expect "the settings kept" "Port=$port" "$(grep "^Port=" <<<"$ini")"
expect "every line ends in CR LF" "$(wc -l <"$work/controller/Brimlet.ini")" "$(grep -c $'\r$' "$work/controller/Brimlet.ini")"
exit $failed
