#!/usr/bin/env bash
# Tamsel.exe under wine32 on a board of the test driver: one instance only,
# ORVEL.DLL bound beside it, its state reported (ReportState=1), a slot
# command from brimlet-send on Linux written through the DLL and confirmed
# (--confirm), an EDID re-enumeration sent to COM1 (a pseudo-terminal here),
# its diagnostics through OutputDebugString, and its window.
set -u
source "$(dirname "$0")/wine32.sh"
new_prefix
start_display
start_broker
topic=site/w1 board=win-board password='pässwörd'
printf '%s\n' "$password" >"$work/password"

say "the test driver in the prefix, COM1 on a pseudo-terminal"
test_driver install || fail "the test driver could not be installed"
pts=$(start_pty_reader "$work/com1.bytes")
ln -sf "$pts" "$WINEPREFIX/dosdevices/com1"

say "Tamsel.exe with ORVEL.DLL beside it"
mkdir -p "$work/agent"
printf '[General]\r\nHost=127.0.0.1\r\nPort=%s\r\nTopicToken=%s\r\nPwd=%s\r\nEdidSerialPort=COM1\r\nReportState=1\r\nBoardName=%s\r\n' \
  "$port" "$topic" "$password" "$board" >"$work/agent/tamsel.ini"
# The agent's diagnostics go to OutputDebugString; wine shows them on its
# "debugstr" channel.
(cd "$work/agent" && WINEDEBUG=-all,warn+debugstr exec "$WINE" "$WINBIN/Tamsel.exe" "${qt_args[@]}" >"$work/tamsel.out" 2>"$work/tamsel.err") &
started $!
value() { board_value "$port" "$topic" "$board" "$1"; }
online() { [ "$(value 's["ONLINE"]')" = True ]; }
wait_for 600 online || { cat "$work/tamsel.err" | tail -20; fail "Tamsel.exe did not report its state"; }
echo "ok: Tamsel.exe reports its state"
expect "it bound ORVEL.DLL and reached the board" Yes "$(value 's["ORVL"]')"
expect "COM1 is open" Yes "$(value 's["EDID"]')"

say "a second Tamsel.exe"
(cd "$work/agent" && timeout "$bound" "$WINE" "$WINBIN/Tamsel.exe" >/dev/null 2>&1)
status=$?
[ $status -ne 0 ] && [ $status -ne 124 ] && echo "ok: a second instance ends at once (status $status)" \
  || { echo "FAIL: a second instance did not refuse to run (status $status)"; failed=1; }

say "brimlet-send on Linux, --confirm, to Tamsel.exe"
"$BIN/brimlet-send" slot1 --days mon-fri --on 07:30 --off 18:00 --topic "$topic" --password-file "$work/password" \
  --host 127.0.0.1 --port "$port" --confirm --wait 60 >"$work/confirm.out" 2>"$work/confirm.err"
expect "--confirm exits 0" 0 $?
cat "$work/confirm.out"
grep -q "$board" "$work/confirm.out" || { echo "FAIL: --confirm did not name $board"; failed=1; }
expect "the board holds the slot as written through ORVEL.DLL" \
  '{"ACTIVE_DAY": 62, "PWROFF_ENABLE": 1, "PWROFF_HOUR": 18, "PWROFF_MINUTE": 0, "PWRON_ENABLE": 1, "PWRON_HOUR": 7, "PWRON_MINUTE": 30}' \
  "$(value 's["SLOT1"]')"

say "an EDID re-enumeration to COM1"
"$BIN/brimlet-send" edid --topic "$topic" --password-file "$work/password" --host 127.0.0.1 --port "$port" \
  --confirm --wait 60 >"$work/edid.out" 2>"$work/edid.err"
expect "edid --confirm exits 0" 0 $?
com1_has() { [ "$(stat -c %s "$work/com1.bytes" 2>/dev/null || echo 0)" -ge "$1" ]; }
wait_for 100 com1_has 36
expect "the four packets on the line" \
  "ffee00000002669400ffee00001002f70100ffee0000200255b700ffee00003002c42200" \
  "$(od -An -tx1 -v "$work/com1.bytes" | tr -d ' \n')"

say "its diagnostics through OutputDebugString"
grep -q "Serial Port is connected" "$work/tamsel.err" && echo "ok: a diagnostic line reached the debugger channel" \
  || { echo "FAIL: no diagnostic line on wine's debugstr channel"; tail -5 "$work/tamsel.err"; failed=1; }

say "its window"
click_tray_icon
window_of "Tamsel" tamsel_window
xdotool windowmove "$tamsel_window" 0 0
sleep 1
shoot "$tamsel_window" tamsel-windows.png
echo "ok: screenshot $work/tamsel-windows.png"

test_driver remove
exit $failed
