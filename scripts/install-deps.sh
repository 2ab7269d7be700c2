#!/usr/bin/env bash
# The Debian packages each leg and each check needs, and their installation.
# This is the project's one list of them: the test command, CI and README's
# reference table take it from here.
#
#   scripts/install-deps.sh [--dry-run] LEG...   install what is missing
#   scripts/install-deps.sh --missing LEG...     print the missing packages (and sources), one a line
#   scripts/install-deps.sh --list LEG...        print the packages, one a line
#   scripts/install-deps.sh --table              README's reference table
#
# LEG is a leg (native, linux-i386, win32), a check (fuzz, valgrind,
# benchmarks) or all. Whether a package is installed is read from dpkg's
# database (dpkg-query) and nothing else, so a machine that has everything is
# left alone at once: no apt-get call, no update of the package lists.
# Otherwise, as root, it adds the i386 architecture if a package needs it and
# is not yet there, updates the package lists when the architecture was just
# added or a missing package is not in them (or the install fails on stale
# lists), installs the missing packages and then unpacks the Debian sources
# that the win32 leg builds with its own compiler, where Debian has no
# mingw-w64 build of a library (scripts/fetch-debian-source.sh): each into
# /usr/src/SOURCE (INSTALL_DEPS_SOURCE_ROOT names another folder than /usr/src;
# the tests use it), present when it holds a CMakeLists.txt.
# As another user it prints the commands to run as root and exits 1.
# --dry-run prints the same commands and runs none of them.
#
# Exit status: 0 everything is there (or, with --dry-run, the commands were
# printed), 1 something is missing and could not be installed, 2 usage.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# leg or check | what it is for | its Debian packages | the Debian source
# packages it unpacks for the win32 leg (fetching them needs dpkg-dev)
catalogue=(
  "native|the native leg: build, tests, \`make run\`|cmake make ninja-build g++ googletest libcli11-dev nlohmann-json3-dev libsndfile1-dev help2man strace libdw-dev bubblewrap libseccomp-dev"
  "linux-i386|the linux-i386 leg|cmake make ninja-build g++-multilib googletest libcli11-dev nlohmann-json3-dev libsndfile1-dev:i386 help2man strace libdw-dev:i386 bubblewrap libseccomp-dev:i386"
  "win32|the win32 leg (mingw-w64, tests under Wine)|cmake make ninja-build g++-mingw-w64-i686 binutils-mingw-w64-i686 googletest libcli11-dev nlohmann-json3-dev wine wine32:i386 dpkg-dev help2man bubblewrap python3|libsndfile"
  "fuzz|the libFuzzer smoke run after the native leg|cmake make ninja-build clang libclang-rt-14-dev libcli11-dev nlohmann-json3-dev libsndfile1-dev libdw-dev"
  "valgrind|the linux-i386 unit tests under valgrind memcheck|valgrind libc6-dbg:i386"
  "benchmarks|\`sem_bench\` in every leg, the whole-command pairs of \`bench/measure.sh\`|libbenchmark-dev libbenchmark-dev:i386 dpkg-dev sox python3|benchmark"
)
legs=()
declare -A purpose=() packages=() sources=()
for row in "${catalogue[@]}"; do
  IFS='|' read -r leg what pkgs srcs <<<"$row"
  legs+=("$leg")
  purpose[$leg]=$what
  packages[$leg]=$pkgs
  sources[$leg]=$srcs
done
source_root=${INSTALL_DEPS_SOURCE_ROOT:-/usr/src}
fetch_source=scripts/fetch-debian-source.sh

usage() {
  echo "usage: scripts/install-deps.sh [--dry-run | --missing | --list] LEG... | --table" >&2
  echo "LEG: ${legs[*]} all" >&2
  exit 2
}

table() {
  echo "| leg or check | for | Debian packages |"
  echo "|---|---|---|"
  local leg pkg src row
  for leg in "${legs[@]}"; do
    row=""
    for pkg in ${packages[$leg]}; do row+=" \`$pkg\`"; done
    for src in ${sources[$leg]}; do
      row+=", and Debian's source of \`$src\`, which the win32 leg builds, in \`$source_root/$src\` (\`$fetch_source\`)"
    done
    echo "| \`$leg\` | ${purpose[$leg]} |$row |"
  done
}

mode=install
case "${1:-}" in
  --dry-run) mode=dry-run; shift ;;
  --missing) mode=missing; shift ;;
  --list) mode=list; shift ;;
  --table) [ $# -eq 1 ] || usage; table; exit 0 ;;
  -h|--help) usage ;;
esac
[ $# -gt 0 ] || usage

# The packages and sources of the legs asked for, each once, in the order of
# the list.
wanted=()
wanted_sources=()
declare -A seen=() seen_source=()
asked=("$@")
for leg in "$@"; do
  if [ "$leg" = all ]; then set -- "${legs[@]}"; break; fi
done
for leg in "$@"; do
  [ -n "${packages[$leg]+x}" ] || { echo "install-deps: unknown leg or check '$leg'" >&2; usage; }
  for pkg in ${packages[$leg]}; do
    [ -n "${seen[$pkg]+x}" ] && continue
    seen[$pkg]=1
    wanted+=("$pkg")
  done
  for src in ${sources[$leg]}; do
    [ -n "${seen_source[$src]+x}" ] && continue
    seen_source[$src]=1
    wanted_sources+=("$src")
  done
done

if [ "$mode" = list ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

command -v dpkg-query >/dev/null 2>&1 || { echo "install-deps: dpkg-query not found: this needs a Debian system" >&2; exit 1; }

# One query for all of them. A package without an architecture in its name is
# one of the machine's own architecture or of "all".
native_arch=$(dpkg --print-architecture)
declare -A installed=()
while read -r name status; do
  [ "$status" = installed ] || continue
  installed[$name]=1
  case "$name" in
    *:"$native_arch"|*:all) installed[${name%:*}]=1 ;;
  esac
done < <(dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null)

missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${installed[$pkg]+x}" ] || missing+=("$pkg")
done
missing_sources=()
for src in "${wanted_sources[@]}"; do
  [ -f "$source_root/$src/CMakeLists.txt" ] || missing_sources+=("$src")
done

if [ "$mode" = missing ]; then
  [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
  for src in "${missing_sources[@]}"; do echo "$src (source, $source_root/$src)"; done
  exit 0
fi

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_sources[@]} -eq 0 ]; then
  echo "install-deps: everything $* needs is installed"
  exit 0
fi

# The commands that install what is missing.
commands=()
if [ ${#missing[@]} -gt 0 ]; then
  need_update=0
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! grep -qx i386 <<<"$(dpkg --print-foreign-architectures)"; then
    commands+=("dpkg --add-architecture i386")
    need_update=1
  fi
  if [ $need_update = 0 ]; then
    # The packages that the current lists offer a version of.
    offered=$(apt-cache policy "${missing[@]}" 2>/dev/null |
      awk '/^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
           /^  Candidate: / && $2 != "(none)" { print name }')
    for pkg in "${missing[@]}"; do
      grep -qxF "$pkg" <<<"$offered" || { need_update=1; break; }
    done
  fi
  [ $need_update = 1 ] && commands+=("apt-get update")
  commands+=("apt-get install -y --no-install-recommends ${missing[*]}")
fi
for src in "${missing_sources[@]}"; do commands+=("$fetch_source $src $source_root/$src"); done

[ ${#missing[@]} -eq 0 ] || echo "install-deps: missing Debian packages: ${missing[*]}"
for src in "${missing_sources[@]}"; do echo "install-deps: missing the source of $src in $source_root/$src"; done

if [ "$mode" = dry-run ]; then
  echo "install-deps: would run:"
  printf '  %s\n' "${commands[@]}"
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  echo "install-deps: installing needs root; as root run:" >&2
  printf '  %s\n' "${commands[@]}" >&2
  echo "or: sudo scripts/install-deps.sh ${asked[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
run() {
  echo "install-deps: $*"
  (cd "$root" && "$@")
}
for cmd in "${commands[@]}"; do
  # shellcheck disable=SC2086 # each command is its words
  if [[ $cmd == "apt-get install "* ]] && [[ " ${commands[*]} " != *" apt-get update "* ]]; then
    # Lists that name versions the mirror no longer has: update, then again.
    run $cmd && continue
    run apt-get update || exit 1
  fi
  # shellcheck disable=SC2086
  run $cmd || { echo "install-deps: failed: $cmd" >&2; exit 1; }
done
echo "install-deps: everything $* needs is installed"
