#!/bin/sh
# The package tests' own Wine prefix: `prefix.sh fresh PREFIX` makes it anew,
# `prefix.sh end PREFIX` ends its server.
set -u
export WINEDEBUG=-all WINEPREFIX="$2" WINEDLLOVERRIDES=winemenubuilder.exe=d
case "$1" in
  fresh)
    wineserver -k 2>/dev/null
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1
    # The registry reaches its files when the prefix's server ends.
    wineserver -w
    test -f "$WINEPREFIX/system.reg"
    ;;
  end) wineserver -k 2>/dev/null; true ;;
esac
