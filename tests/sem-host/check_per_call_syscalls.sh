#!/usr/bin/env bash
# The per-row path of `run --csv` makes no system call beyond the reads and
# writes of the data: the system calls of two runs, of N and of 4N rows,
# counted by strace, differ only in read and write. (Besides those, a count
# may differ by at most $slack (2): the end of a run waits for the watchdog's
# thread once or twice, as the clock has it; a call made per row would
# differ by thousands.) (The crash guard once
# asked the kernel about its handlers after every call: 17 rt_sigaction a
# row.) Skipped (exit 77) where strace is not installed.
# Usage: check_per_call_syscalls.sh SEM_HOST MODULE SCRATCH_DIR
set -uo pipefail
tool=$1 module=$2 scratch=$3
command -v strace >/dev/null || { echo "strace is not installed: skipped"; exit 77; }
mkdir -p "$scratch"
rows() {
  echo "X,Y"
  for ((i = 0; i < $1; ++i)); do echo "$((i % 100)),$((i % 37))"; done
}
# strace's summary as "name count" lines, sorted.
counts() {
  rows "$1" > "$scratch/rows.csv"
  # LeakSanitizer does not run under ptrace. The main thread alone, which
  # makes every call into the module: the watchdog's thread wakes with the
  # clock, not with the rows.
  ASAN_OPTIONS=detect_leaks=0 strace -c -o "$scratch/counts.txt" \
    "$tool" run "$module" --csv < "$scratch/rows.csv" > "$scratch/out.csv" || return 1
  awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ { print $NF, $4 }' "$scratch/counts.txt" | sort
}
slack=2
small=$(counts 1000) || { echo "the run of 1000 rows failed"; exit 1; }
large=$(counts 4000) || { echo "the run of 4000 rows failed"; exit 1; }
grown=$(join -a1 -a2 -e 0 -o 0,1.2,2.2 <(echo "$small") <(echo "$large") |
        awk -v slack="$slack" '$1 != "read" && $1 != "write" && ($3 - $2 > slack || $2 - $3 > slack) {
          print $1 ": " $2 " calls for 1000 rows, " $3 " for 4000" }')
if [ -n "$grown" ]; then
  echo "system calls that grow with the rows, besides read and write:"
  echo "$grown"
  exit 1
fi
echo "only read and write grow with the rows"
