#!/bin/sh
# Runs a win32 program under Wine: wine-run.sh PROGRAM [ARGUMENT...]
# (the win32 toolchain file's CMAKE_CROSSCOMPILING_EMULATOR; installed with
# it in the framework's package). The Wine prefix is WINEPREFIX when the
# caller sets it; otherwise the build tree's own, <tree>/wineprefix, of the
# CMake build tree that holds the program or else of the one that holds the
# working directory (ctest runs a test in its build folder). A prefix that
# does not exist yet is made first, once (scripts/wine-session.sh makes it
# for this tree). Outside a build tree, without WINEPREFIX, it runs nothing
# and exits 125: it never falls back on ~/.wine.
if [ $# -eq 0 ]; then
  echo "usage: wine-run.sh PROGRAM [ARGUMENT...]" >&2
  exit 125
fi

# The build tree holding folder $1 (a CMakeCache.txt there or above).
build_tree() {
  dir=$(cd "$1" 2>/dev/null && pwd) || return 1
  while [ "$dir" != "/" ]; do
    if [ -f "$dir/CMakeCache.txt" ]; then
      echo "$dir"
      return 0
    fi
    dir=$(dirname "$dir")
  done
  return 1
}

if [ -z "${WINEPREFIX:-}" ]; then
  tree=$(build_tree "$(dirname "$1")") || tree=$(build_tree .) || {
    echo "wine-run.sh: no Wine prefix for $1: neither it nor the working directory $(pwd) lies in a CMake" \
         "build tree (whose prefix would be <tree>/wineprefix), and WINEPREFIX is not set" >&2
    exit 125
  }
  WINEPREFIX="$tree/wineprefix"
fi
export WINEPREFIX
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One maker at a time: tests run in parallel.
  mkdir -p "$WINEPREFIX" &&
    flock "$WINEPREFIX" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >/dev/null 2>&1'
fi
exec wine "$@"
