#!/usr/bin/env bash
# Starts or ends the Wine prefix and the persistent wineserver of a win32
# build tree: scripts/wine-session.sh start|stop BUILD_DIR (start makes the
# folder when it is not there yet: before the tree is configured).
set -euo pipefail
if [ $# -ne 2 ]; then echo "usage: $0 start|stop BUILD_DIR" >&2; exit 2; fi
action=$1
if [ "$action" = start ]; then mkdir -p "$2"; fi
build=$(cd "$2" && pwd)
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    # The server first, so that it stays up until stop; then the prefix.
    wineserver -k 2>/dev/null || true
    wineserver -p
    [ -f "$WINEPREFIX/system.reg" ] || echo "creating the Wine prefix in $WINEPREFIX"
    # wineboot also starts Wine's own services now, away from the tests'
    # output pipes (a service started by a test would hold them open).
    wineboot -i </dev/null >/dev/null 2>&1 && : >"$WINEPREFIX/.made"  # the mark cmake/wine-run.sh looks for
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *) echo "usage: $0 start|stop BUILD_DIR" >&2; exit 2 ;;
esac
