#!/bin/sh
# Runs a win32 program under Wine with the prefix of the build tree it
# belongs to (WINEPREFIX may be set by the caller instead).
prog="$1"
dir=$(cd "$(dirname "$prog")" && pwd)
while [ -z "${WINEPREFIX:-}" ] && [ "$dir" != "/" ]; do
  if [ -f "$dir/CMakeCache.txt" ]; then WINEPREFIX="$dir/wineprefix"; fi
  dir=$(dirname "$dir")
done
export WINEPREFIX
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
exec wine "$@"
