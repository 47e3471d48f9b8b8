#!/bin/sh
# The base wine32 prefix that each test of the Windows programs copies.
#   prefix.sh setup   PREFIX WINE WINESERVER   make it (once per test run)
#   prefix.sh cleanup PREFIX WINE WINESERVER   stop its wineserver, remove it
# 32-bit only (WINEARCH=win32), as the programs are; no Mono or Gecko
# installers, no display: the first start only writes the prefix.
set -u
command=$1 prefix=$2 wine=$3 wineserver=$4
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export TMPDIR="$prefix-tmp"
case "$command" in
setup)
  "$wineserver" -k 2>/dev/null
  rm -rf "$prefix" "$TMPDIR"
  mkdir -p "$TMPDIR"
  echo "creating the wine32 prefix $prefix"
  timeout 240 "$wine" wineboot --init >"$TMPDIR/wineboot.log" 2>&1
  status=$?
  timeout 240 "$wineserver" -w
  if [ $status -ne 0 ] || [ ! -f "$prefix/system.reg" ]; then
    cat "$TMPDIR/wineboot.log" >&2
    echo "wineboot failed (status $status): wine32 cannot run Windows programs here" >&2
    exit 1
  fi
  ;;
cleanup)
  "$wineserver" -k 2>/dev/null
  rm -rf "$prefix" "$TMPDIR"
  ;;
*)
  echo "usage: prefix.sh setup|cleanup PREFIX WINE WINESERVER" >&2
  exit 2
  ;;
esac
