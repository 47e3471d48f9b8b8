#!/usr/bin/env bash
# The Windows programs as shipped: 32-bit, window or console programs as
# each should be, standing alone (no MinGW runtime DLL needed beside them),
# with version information; ORVEL.DLL beside Tamsel.exe.
set -u
winbin=$1 objdump=$2
failed=0
check() { "$@" || { echo "FAIL: $*"; failed=1; }; }
for program in Brimlet.exe Tamsel.exe brimlet-send.exe orvelctl.exe ORVEL.DLL; do
  if [ ! -f "$winbin/$program" ]; then
    echo "FAIL: $winbin/$program was not built (scripts/windows-deps must have built Qt and libmosquitto for Windows)"
    failed=1
    continue
  fi
  headers=$("$objdump" -p "$winbin/$program")
  check grep -q "^Magic.*10b" <<<"$headers"                       # PE32, not PE32+
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  echo "$program imports: $imports"
  for runtime in libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll qt5core.dll libcrypto-3.dll; do
    [[ " $imports " == *" $runtime "* ]] && { echo "FAIL: $program needs $runtime beside it"; failed=1; }
  done
  case "$program" in
  Brimlet.exe|Tamsel.exe) subsystem="(Windows GUI)" ;;
  ORVEL.DLL) subsystem="" ;;
  *) subsystem="(Windows CUI)" ;;
  esac
  [ -z "$subsystem" ] || check grep -q "^Subsystem.*$subsystem" <<<"$headers"
  if [ "$program" != ORVEL.DLL ]; then
    # Version information: UTF-16 text in the resources.
    strings -el "$winbin/$program" | grep -qx "Halden" || { echo "FAIL: $program has no version information"; failed=1; }
  fi
done
[ $failed -eq 0 ] && echo "the Windows programs are there, 32-bit and standing alone"
exit $failed
