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

# --sandbox (below): without bubblewrap nothing runs, first of all.
sandboxed=0
for a in "$@"; do [ "$a" = "--sandbox" ] && sandboxed=1; done
if [ "$sandboxed" = 1 ] && ! command -v bwrap >/dev/null 2>&1; then
  echo "wine-run.sh: --sandbox: bubblewrap (bwrap, Debian's package bubblewrap) is not on PATH; the module was not run" >&2
  exit 6
fi

# The build tree holding folder $1 (a CMakeCache.txt there or above).
build_tree() {
  dir=$(cd "$1" 2>/dev/null && pwd) || return 1
  while [ -n "$dir" ] && [ "$dir" != "/" ]; do
    if [ -f "$dir/CMakeCache.txt" ]; then
      echo "$dir"
      return 0
    fi
    dir=$(dirname "$dir") || return 1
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
# A prefix is made once: its mark (.made, written when wineboot has made
# it; a running wineserver may write system.reg only much later) or its
# system.reg tells. One maker at a time: tests run in parallel. The lock is
# not passed on to Wine's processes (-o): a wineserver or a service that
# wineboot starts and that stays would hold it, and the next maker would
# wait for ever.
if [ ! -f "$WINEPREFIX/.made" ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX" &&
    flock -o "$WINEPREFIX" sh -c '[ -f "$WINEPREFIX/.made" ] || [ -f "$WINEPREFIX/system.reg" ] ||
      { wineboot -i </dev/null >/dev/null 2>&1 && : >"$WINEPREFIX/.made"; }'
fi

# --sandbox among the program's arguments (sem-host's commands take it): the
# whole command runs inside bubblewrap, as sem-host does it itself on Linux
# (tools/README.md, "Running a module you do not trust"): the files
# read-only but a private /tmp and the outputs the command names (--out,
# --junit, --trace=), the home hidden when neither the program nor the
# working directory lies in it, no network, its own PID namespace (and so a
# wineserver of its own, whose socket lives in the private /tmp), and the
# prefix writable through an overlay that is gone at the end. CPU time and
# file size are limited here too; memory and processes are not (no cgroup
# of the runner's own), which the sandboxed program is told so that its
# report says so. A machine without bubblewrap runs nothing (exit code 6,
# as sem-host's own --sandbox).
if [ "$sandboxed" = 1 ]; then
  binds=""
  next_is_output=0
  n=$#
  i=0
  while [ "$i" -lt "$n" ]; do  # the arguments walked once, rotated in place
    i=$((i + 1))
    a=$1
    shift
    out=""
    if [ "$next_is_output" = 1 ]; then out=$a; next_is_output=0; fi
    case "$a" in
      --out|--junit) next_is_output=1 ;;
      --out=*|--junit=*|--trace=*) out=${a#*=} ;;
    esac
    if [ -n "$out" ] && [ "$out" != "-" ]; then
      : >>"$out" 2>/dev/null && out=$(realpath "$out") && binds="$binds --bind $out $out"
    fi
    set -- "$@" "$a"
  done
  home=$(realpath "${HOME:-/}" 2>/dev/null || echo /)
  program=$(realpath "$1")
  case "$program/" in "$home"/*) home=/ ;; esac
  case "$(pwd)/" in "$home"/*) home=/ ;; esac
  hide_home=""
  [ "$home" != "/" ] && hide_home="--tmpfs $home"
  ulimit -t "${SEM_HOST_SANDBOX_CPU:-600}" 2>/dev/null
  ulimit -f "$((${SEM_HOST_SANDBOX_FILE_MIB:-8192} * 2048))" 2>/dev/null
  # shellcheck disable=SC2086
  exec bwrap --die-with-parent --new-session --unshare-all --cap-drop ALL \
    --ro-bind / / --dev /dev --proc /proc --tmpfs /tmp --tmpfs /var/tmp --tmpfs /run $hide_home \
    --overlay-src "$WINEPREFIX" --tmp-overlay "$WINEPREFIX" $binds --chdir "$(pwd)" \
    --setenv SEM_HOST_SANDBOX 1 \
    --setenv SEM_HOST_SANDBOX_UNENFORCED "memory: the Wine runner makes no cgroup
processes: the Wine runner makes no cgroup" \
    wine "$@"
fi
exec wine "$@"
