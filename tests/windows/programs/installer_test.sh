#!/usr/bin/env bash
# The installer under wine32: made by packaging/windows/make-installer,
# installed silently (/S), Tamsel started from its Startup shortcut (so in
# its settings folder) takes a command confirmed from Linux, and the silent
# uninstall takes the programs and shortcuts and leaves the settings.
set -u
source "$(dirname "$0")/wine32.sh"
new_prefix
start_display
start_broker
topic=site/i1 board=installed-board password='pässwörd'
printf '%s\n' "$password" >"$work/password"

say "the installer"
setup=$("$SOURCE/packaging/windows/make-installer" "$WINBIN" "$DEPS" "$work/Halden-setup.exe" test) \
  || fail "make-installer failed"
echo "ok: $(basename "$setup"), $(du -k "$setup" | cut -f1) KiB"

say "a silent install"
wine_run "$setup" /S
expect "the installer exits 0" 0 $?
"$WINESERVER" -w
program_files="$WINEPREFIX/drive_c/Program Files/Halden"
# wine names the user's profile after the Unix user.
roaming="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming"
menu="$roaming/Microsoft/Windows/Start Menu/Programs"
for f in Brimlet.exe Tamsel.exe brimlet-send.exe orvelctl.exe ORVEL.DLL Uninstall.exe licences/Halden.txt \
         examples/tamsel.ini.example; do
  present "installed $f" "$program_files/$f"
done
present "the Start menu has Brimlet" "$menu/Halden/Brimlet.lnk"
present "the Start menu has Tamsel" "$menu/Halden/Tamsel.lnk"
# wine spells the folder "StartUp"; Windows matches names without case.
startup=$(find "$menu" -maxdepth 1 -type d -iname startup | head -n1)
present "Tamsel starts at log-on" "${startup:-$menu/Startup}/Tamsel.lnk"
present "an example tamsel.ini in the user's settings" "$roaming/Halden/Tamsel/tamsel.ini"
grep -q $'\r$' "$roaming/Halden/Tamsel/tamsel.ini" && echo "ok: with CR LF line ends" \
  || { echo "FAIL: the example settings have bare LF line ends"; failed=1; }

say "Tamsel from its Startup shortcut, on the test driver"
test_driver install || fail "the test driver could not be installed"
printf '[General]\r\nHost=127.0.0.1\r\nPort=%s\r\nTopicToken=%s\r\nPwd=%s\r\nReportState=1\r\nBoardName=%s\r\n' \
  "$port" "$topic" "$password" "$board" >"$roaming/Halden/Tamsel/tamsel.ini"
"$WINE" start /unix "$startup/Tamsel.lnk" >"$work/start.out" 2>&1
value() { board_value "$port" "$topic" "$board" "$1"; }
online() { [ "$(value 's["ONLINE"]')" = True ]; }
wait_for 600 online || fail "the installed Tamsel did not report its state"
echo "ok: the installed Tamsel reads its settings folder and reports its state"
"$BIN/brimlet-send" slot2 --days weekend --on 09:00 --off 13:00 --topic "$topic" --password-file "$work/password" \
  --host 127.0.0.1 --port "$port" --confirm --wait 60 >"$work/confirm.out" 2>&1
expect "a command to it is confirmed" 0 $?
cat "$work/confirm.out"
"$WINESERVER" -k
"$WINESERVER" -w

say "a silent uninstall"
wine_run "$program_files/Uninstall.exe" /S
"$WINESERVER" -w
absent "the programs are gone" "$program_files/Tamsel.exe"
absent "the program folder is gone" "$program_files"
absent "the Start menu entries are gone" "$menu/Halden"
absent "the log-on start is gone" "$startup/Tamsel.lnk"
present "the user's settings stay" "$roaming/Halden/Tamsel/tamsel.ini"
exit $failed
