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
# prefix writable through an overlay that is gone at the end. The limits
# are the program's own options (--sandbox-cpu, --sandbox-file-size,
# --sandbox-memory, --sandbox-processes, as N or =N; 0 for none), with the
# tool's defaults (tools/sandbox/sandbox_options.h, which a test holds
# these to): CPU time and file size through the process limits, memory and
# processes through cgroups of the run's own where a writable cgroup
# exists; a limit that cannot be made is said on stderr and the sandboxed
# program is told, so that its report says so. A machine without
# bubblewrap runs nothing (exit code 6, as sem-host's own --sandbox).
note() { echo "sem-host: sandbox: $*" >&2; }
# A limit given to the program: a whole number, else the program itself
# refuses it (as a usage error, before any module code runs).
set_limit() {
  case "$2" in ''|*[!0-9]*) return ;; esac
  case "$1" in
    cpu) limit_cpu=$2 ;; file-size) limit_file_size=$2 ;; memory) limit_memory=$2 ;; processes) limit_processes=$2 ;;
  esac
}
# A cgroup of the run's own for controller $1 with limit $3 written to $2:
# its folder in $made, or the reason in $why.
make_cgroup() {
  made="" why=""
  if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
    base=/sys/fs/cgroup$(sed -n 's/^0:://p' /proc/self/cgroup)
    base=${base%/}
  else
    base=/sys/fs/cgroup/$1
  fi
  if [ ! -d "$base" ]; then why="no cgroup of the $1 controller ($base)"; return 1; fi
  dir=$base/sem-host-sandbox-$$-$1
  if ! mkdir "$dir" 2>/dev/null; then why="no writable cgroup ($dir)"; return 1; fi
  if ! echo "$3" >"$dir/$2" 2>/dev/null; then rmdir "$dir"; why="the cgroup takes no limit ($dir/$2)"; return 1; fi
  made=$dir
  cgroups="$cgroups $dir"
}
if [ "$sandboxed" = 1 ]; then
  binds=""
  next_is_output=0
  next_is_limit=""
  limit_cpu=600 limit_file_size=8192 limit_memory=4096 limit_processes=512
  n=$#
  i=0
  while [ "$i" -lt "$n" ]; do  # the arguments walked once, rotated in place
    i=$((i + 1))
    a=$1
    shift
    out=""
    if [ "$next_is_output" = 1 ]; then out=$a; next_is_output=0; fi
    if [ -n "$next_is_limit" ]; then set_limit "$next_is_limit" "$a"; next_is_limit=""; fi
    case "$a" in
      --out|--junit) next_is_output=1 ;;
      --out=*|--junit=*|--trace=*) out=${a#*=} ;;
      --sandbox-cpu|--sandbox-file-size|--sandbox-memory|--sandbox-processes) next_is_limit=${a#--sandbox-} ;;
      --sandbox-cpu=*|--sandbox-file-size=*|--sandbox-memory=*|--sandbox-processes=*)
        name=${a#--sandbox-}
        set_limit "${name%%=*}" "${a#*=}" ;;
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
  [ "$limit_cpu" != 0 ] && ulimit -t "$limit_cpu" 2>/dev/null
  [ "$limit_file_size" != 0 ] && ulimit -f "$((limit_file_size * 2048))" 2>/dev/null
  cgroups="" unenforced=""
  if [ "$limit_memory" != 0 ]; then
    if [ -f /sys/fs/cgroup/cgroup.controllers ]; then file=memory.max; else file=memory.limit_in_bytes; fi
    if make_cgroup memory "$file" "$((limit_memory * 1048576))"; then memory_cgroup=$made
    else note "the memory limit is not enforced: $why"; unenforced="${unenforced}memory: $why
"; fi
  fi
  if [ "$limit_processes" != 0 ]; then
    if make_cgroup pids pids.max "$limit_processes"; then pids_cgroup=$made
    else note "the process limit is not enforced: $why"; unenforced="${unenforced}processes: $why
"; fi
  fi
  # bubblewrap joins the cgroups (through the shell it replaces), and the
  # runner stays to read them and take them away.
  # shellcheck disable=SC2086
  SE_CGROUPS=$cgroups sh -c 'for d in $SE_CGROUPS; do echo $$ >"$d/cgroup.procs" || exit 6; done; exec "$@"' sh \
    bwrap --die-with-parent --new-session --unshare-all --cap-drop ALL \
    --ro-bind / / --dev /dev --proc /proc --tmpfs /tmp --tmpfs /var/tmp --tmpfs /run $hide_home \
    --overlay-src "$WINEPREFIX" --tmp-overlay "$WINEPREFIX" $binds --chdir "$(pwd)" \
    --setenv SEM_HOST_SANDBOX 1 --setenv SEM_HOST_SANDBOX_UNENFORCED "$unenforced" \
    --setenv SEM_HOST_SANDBOX_HIDDEN_HOME "${hide_home#--tmpfs }" \
    wine "$@"
  code=$?
  if [ -n "${memory_cgroup:-}" ]; then
    if [ -f "$memory_cgroup/memory.events" ]; then
      grep -q '^oom_kill [1-9]' "$memory_cgroup/memory.events" && reached=1 || reached=0
    else
      [ "$(cat "$memory_cgroup/memory.failcnt" 2>/dev/null || echo 0)" != 0 ] && reached=1 || reached=0
    fi
    [ "$reached" = 1 ] && note "the run reached its memory limit of $limit_memory MiB (--sandbox-memory)"
  fi
  if [ -n "${pids_cgroup:-}" ] && grep -q '^max [1-9]' "$pids_cgroup/pids.events" 2>/dev/null; then
    note "the run reached its limit of $limit_processes processes and threads (--sandbox-processes)"
  fi
  [ "$code" = $((128 + 24)) ] && note "the run was ended by signal 24 (its CPU time limit, --sandbox-cpu)"
  for d in $cgroups; do  # empty once the sandbox's last process is gone
    tries=0
    while ! rmdir "$d" 2>/dev/null && [ "$tries" -lt 50 ]; do tries=$((tries + 1)); sleep 0.1; done
  done
  exit "$code"
fi
exec wine "$@"
