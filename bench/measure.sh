#!/usr/bin/env bash
# Builds sem_bench in a non-sanitized Release tree of one leg, runs it with
# JSON output and prints the goals' table (bench/report.py).
#
#   bench/measure.sh [native|linux-i386|win32] [report.py options, e.g. --markdown]
#
# Trees: build/bench-release (native), build/bench-release-linux-i386,
# build/bench-release-win32; the run is <tree>/sem_bench.json. Each benchmark
# runs REPS times (default 15) for MIN_TIME seconds (default 0.05), in random
# order, pinned to one CPU where taskset exists: the ratios then compare
# figures taken at the same moments on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
leg=${1:-native}
[ $# -gt 0 ] && shift
reps=${REPS:-15}
min_time=${MIN_TIME:-0.05}

case "$leg" in
  native) tree=build/bench-release; toolchain=() ;;
  linux-i386) tree=build/bench-release-linux-i386; toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake) ;;
  win32) tree=build/bench-release-win32; toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake) ;;
  *) echo "usage: $0 [native|linux-i386|win32] [report options]" >&2; exit 2 ;;
esac

cmake -S . -B "$tree" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DSE_SANITIZE=OFF -DSE_BUILD_TESTS=OFF \
  -DSE_LEG="$leg" >/dev/null
cmake --build "$tree" --target sem_bench --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
[ -x "$tree/bench/sem_bench" ] || [ -f "$tree/bench/sem_bench.exe" ] ||
  { echo "sem_bench was not built in $tree (see the CMake message)" >&2; exit 1; }

pin=()
if command -v taskset >/dev/null 2>&1; then pin=(taskset -c "$(($(nproc) - 1))"); fi
args=(--benchmark_repetitions="$reps" --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true
      --benchmark_out="$tree/sem_bench.json" --benchmark_out_format=json)

if [ "$leg" = win32 ]; then
  scripts/wine-session.sh start "$tree"
  trap 'scripts/wine-session.sh stop "$tree"' EXIT
  # Wine sees the JSON file through its Unix path.
  "${pin[@]}" cmake/wine-run.sh "$tree/bench/sem_bench.exe" "${args[@]}" >"$tree/sem_bench.txt" 2>&1
else
  "${pin[@]}" "$tree/bench/sem_bench" "${args[@]}" >"$tree/sem_bench.txt" 2>&1
fi
echo "leg $leg, $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs; run: $tree/sem_bench.json"
python3 bench/report.py "$tree/sem_bench.json" "$@"
