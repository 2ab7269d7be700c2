#!/usr/bin/env bash
# Builds a non-sanitized Release tree of one leg, runs sem_bench with JSON
# output and prints the goals' table (bench/report.py); then, on the Linux
# legs, times the whole sem-host commands against the flat programs of the
# same tree, pair by pair, and prints their table (bench/command_bench.py).
# The tables are printed for pasting into bench/README.md; nothing is written
# into the source tree.
#
#   bench/measure.sh [native|linux-i386|win32] [--markdown] [--before DIR]
#
# Trees: build/bench-release (native), build/bench-release-linux-i386,
# build/bench-release-win32 (no tests, -DSE_BUILD_TESTS=OFF). The runs are
# <tree>/sem_bench.json and <tree>/command_bench.json; --before DIR (a copy of
# both from an earlier run) prints that run's figures beside these.
#
# sem_bench: each benchmark REPS times (default 15, 5 on win32) for MIN_TIME seconds
# (default 0.05), in random order. The commands: PAIRS counted pairs of each
# comparison (default 11) after one that is not counted; COMMANDS=0 leaves
# them out. Both pinned to one CPU where taskset exists, the same one: the
# ratios then compare figures taken at the same moments on a shared machine.
# The whole run takes about 6 minutes on a 15-CPU machine, the build included.
set -euo pipefail
cd "$(dirname "$0")/.."
leg=native
case "${1:-}" in native|linux-i386|win32) leg=$1; shift ;; esac
markdown=()
before=
while [ $# -gt 0 ]; do
  case "$1" in
    --markdown) markdown=(--markdown) ;;
    --before) [ $# -ge 2 ] || { echo "$0: --before needs a folder" >&2; exit 2; }; before=$2; shift ;;
    *) echo "usage: $0 [native|linux-i386|win32] [--markdown] [--before DIR]" >&2; exit 2 ;;
  esac
  shift
done
# Under Wine a process fails to load the module again after some thousands of
# loads and unloads (an abort in the loader), and sooner after the sessions
# of BM_CsvRows (each iteration one; the module's halves made and closed),
# which 7 repetitions of BM_LoadDescribe and BM_CsvRows reach together now
# that a row takes less time: 5 there.
reps=${REPS:-15}
[ "$leg" = win32 ] && reps=${REPS:-5}
min_time=${MIN_TIME:-0.05}
pairs=${PAIRS:-11}
commands=${COMMANDS:-1}

case "$leg" in
  native) tree=build/bench-release; toolchain=() ;;
  linux-i386) tree=build/bench-release-linux-i386; toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake) ;;
  win32) tree=build/bench-release-win32; toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake); commands=0 ;;
esac

targets=(sem_bench)
[ "$commands" = 1 ] && targets+=(command_bench)
cmake -S . -B "$tree" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DSE_SANITIZE=OFF -DSE_BUILD_TESTS=OFF \
  -DSE_LEG="$leg" >/dev/null
cmake --build "$tree" --target "${targets[@]}" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
[ -x "$tree/bench/sem_bench" ] || [ -f "$tree/bench/sem_bench.exe" ] ||
  { echo "sem_bench was not built in $tree (see the CMake message)" >&2; exit 1; }

pin=()
if command -v taskset >/dev/null 2>&1; then pin=(taskset -c "$(($(nproc) - 1))"); fi
args=(--benchmark_repetitions="$reps" --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true
      --benchmark_out="$tree/sem_bench.json" --benchmark_out_format=json)

echo "leg $leg, $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$leg" = win32 ]; then
  scripts/wine-session.sh start "$tree"
  trap 'scripts/wine-session.sh stop "$tree"' EXIT
  # Wine sees the JSON file through its Unix path.
  "${pin[@]}" cmake/wine-run.sh "$tree/bench/sem_bench.exe" "${args[@]}" >"$tree/sem_bench.txt" 2>&1
else
  "${pin[@]}" "$tree/bench/sem_bench" "${args[@]}" >"$tree/sem_bench.txt" 2>&1
fi
echo "sem_bench, $reps repetitions of $min_time s; run: $tree/sem_bench.json"
report_before=()
[ -n "$before" ] && report_before=(--before "$before/sem_bench.json")
python3 bench/report.py "$tree/sem_bench.json" "${markdown[@]}" "${report_before[@]}"

if [ "$commands" = 1 ]; then
  echo
  echo "whole commands, $pairs pairs each; run: $tree/command_bench.json"
  command_before=()
  [ -n "$before" ] && [ -f "$before/command_bench.json" ] && command_before=(--before "$before/command_bench.json")
  "${pin[@]}" python3 bench/command_bench.py "$tree" --pairs "$pairs" "${markdown[@]}" "${command_before[@]}"
fi
