#!/usr/bin/env bash
# brimlet-send.exe and orvelctl.exe under wine32: --help, a dry run that is
# byte for byte the Linux tool's, a publish read back on the Linux side, the
# exit statuses, and orvelctl.exe over ORVEL.DLL and the test driver.
set -u
source "$(dirname "$0")/wine32.sh"
new_prefix
start_broker
cd "$work"
crlf() { tr -d '\r'; }

say "brimlet-send.exe --help"
wine_run "$WINBIN/brimlet-send.exe" --help >help.out 2>help.err
expect "--help exits 0" 0 $?
expect "--help prints the usage" "Usage: brimlet-send slot1|slot2 [--days DAYS] [--on HH:MM|on|off] [--off HH:MM|on|off] [OPTIONS]" \
  "$(head -n1 help.out | crlf)"

# A password with letters outside ASCII, from a file (never the command line).
printf 'pässwörd\n' >password
slot=(slot1 --days mon-fri --on 07:30 --off 18:00 --topic site/b1 --password-file password)

say "the usage errors"
wine_run "$WINBIN/brimlet-send.exe" slot1 --days xyz --topic t --password-file password --dry-run >usage.out 2>usage.err
expect "a bad day list exits 64" 64 $?
expect "and says why in one line" "brimlet-send: bad days 'xyz' (e.g. mon-fri, sat,sun, all, none)" "$(crlf <usage.err)"
wine_run "$WINBIN/brimlet-send.exe" slot1 --topic t --password-file missing-file --dry-run >/dev/null 2>&1
expect "a password file that is not there exits 66" 66 $?

say "a dry run, the same text as the Linux tool's"
linux=$("$BIN/brimlet-send" "${slot[@]}" --dry-run --show-digest)
windows=$(wine_run "$WINBIN/brimlet-send.exe" "${slot[@]}" --dry-run --show-digest | crlf)
expect "the dry run is the Linux tool's" "$linux" "$windows"
expect "the masked dry run hides the digest" "" \
  "$(wine_run "$WINBIN/brimlet-send.exe" "${slot[@]}" --dry-run | grep -F "$(cut -f2 <<<"$linux" | sed -n 's/.*"PWD": "\([0-9a-f]*\)".*/\1/p')")"

say "a publish, read by mosquitto_sub"
mosquitto_sub -h 127.0.0.1 -p "$port" -t site/b1 -C 1 -W 60 >published.txt 2>sub.err &
sub=$!
started $sub
wait_for 50 subscriptions_at_least 1 || fail "mosquitto_sub did not subscribe"
wine_run "$WINBIN/brimlet-send.exe" "${slot[@]}" --host 127.0.0.1 --port "$port" >publish.out 2>publish.err
expect "the publish exits 0" 0 $?
wait "$sub"
expect "the broker carried the exact text" "$(cut -f2 <<<"$linux")" "$(cat published.txt)"

say "a broker that is not there"
closed=$(free_port)
wine_run "$WINBIN/brimlet-send.exe" "${slot[@]}" --host 127.0.0.1 --port "$closed" --timeout 1 >/dev/null 2>nobroker.err
expect "no broker exits 2" 2 $?
grep -q "^brimlet-send: " nobroker.err || { echo "FAIL: no broker is not said: $(cat nobroker.err)"; failed=1; }

say "the password asked on the console, twice, without echo"
mosquitto_sub -h 127.0.0.1 -p "$port" -t site/b1 -C 1 -W 90 >prompted.txt 2>sub2.err &
sub=$!
started $sub
wait_for 50 subscriptions_at_least 2 || fail "mosquitto_sub did not subscribe"
prompt_args=(slot1 --days mon-fri --on 07:30 --off 18:00 --topic site/b1 --host 127.0.0.1 --port "$port")
LANG=C.UTF-8 python3 "$here/console_prompt.py" "$work/console.txt" "$(head -n1 password)" \
  "$WINE" "$WINBIN/brimlet-send.exe" "${prompt_args[@]}"
expect "the prompted publish exits 0" 0 $?
wait "$sub"
expect "the digest is of the password as typed" "$(cut -f2 <<<"$linux")" "$(cat prompted.txt)"
grep -q "Confirm password:" "$work/console.txt" && echo "ok: asked twice" \
  || { echo "FAIL: no second prompt on the console"; failed=1; }
if grep -qF "$(head -n1 password)" "$work/console.txt"; then
  echo "FAIL: the password was echoed:"; cat -v "$work/console.txt"; failed=1
else
  echo "ok: nothing of the password was shown"
fi

say "orvelctl.exe"
wine_run "$WINBIN/orvelctl.exe" --help >orvelctl-help.out 2>&1
expect "orvelctl --help exits 0" 0 $?
grep -q "^Usage: orvelctl" orvelctl-help.out || { echo "FAIL: orvelctl --help: $(head -n2 orvelctl-help.out)"; failed=1; }
wine_run "$WINBIN/orvelctl.exe" schedule set 9 >/dev/null 2>bad.err
status=$?
[ $status -ne 0 ] && [ "$(crlf <bad.err | wc -l)" -eq 1 ] && echo "ok: a bad schedule number exits $status with one line" \
  || { echo "FAIL: orvelctl schedule set 9: status $status, said: $(cat bad.err)"; failed=1; }
wine_run "$WINBIN/orvelctl.exe" version >/dev/null 2>nodriver.err
status=$?
[ $status -ne 0 ] && echo "ok: without a driver orvelctl exits $status: $(crlf <nodriver.err)" \
  || { echo "FAIL: orvelctl version without a driver exited 0"; failed=1; }

say "orvelctl.exe over ORVEL.DLL and the test driver"
test_driver install || fail "the test driver could not be installed"
wine_run "$WINBIN/orvelctl.exe" schedule set 3 --days mon-fri --on 07:30 --off 18:00 >set.out 2>set.err
expect "schedule set exits 0" 0 $?
# The library stops and removes the driver's service when its session ends
# (as with the real driver): the test driver, loaded again, starts with
# cleared registers. What a write left is read back in the Tamsel.exe test,
# whose session stays open.
test_driver install || fail "the test driver could not be installed again"
expect "schedule get reads through the library" '{"onHour":0,"onMinute":0,"offHour":0,"offMinute":0,"enableFlags":0,"activeDays":0}' \
  "$(wine_run "$WINBIN/orvelctl.exe" --json schedule get 3 2>get.err | crlf)"
test_driver remove

exit $failed
