#!/usr/bin/env bash
# The per-row path of `run --csv` and the per-block path of `process` make
# no system call beyond the reads and writes of the data, counted by strace
# over two runs of different lengths:
# - run --csv, N and 4N rows: they differ only in read and write (the crash
#   guard once asked the kernel about its handlers after every call: 17
#   rt_sigaction a row);
# - process --in --out at blocks of 512 and of 64 samples, 10 s and 40 s of
#   audio (both long enough to ask once whether stderr is a terminal, for
#   the progress): they differ only in read, write, pread64 and pwrite64,
#   and those grow by far less than one a block (the audio goes in chunks
#   of 65,536 frames; the WAV header was once brought up to date after
#   every block: 3 lseek, 2 write, 1 read and 1 fstat a block). GAIN_MODULE
#   is the example gain module, which posts no events (the host lends each
#   event delivered on pages it protects, mprotect, where no sanitizer runs).
# Both with --timeout 0: the watchdog wakes by the clock (a futex call each
# 50 ms), not by the row or the block, and a loaded machine would count more
# of them in the longer run. Skipped (exit 77) where strace is not installed.
# Usage: check_per_call_syscalls.sh SEM_HOST MODULE GAIN_MODULE SCRATCH_DIR
set -uo pipefail
tool=$1 module=$2 gain=$3 scratch=$4
command -v strace >/dev/null || { echo "strace is not installed: skipped"; exit 77; }
mkdir -p "$scratch"
failed=0
rows() {
  echo "X,Y"
  for ((i = 0; i < $1; ++i)); do echo "$((i % 100)),$((i % 37))"; done
}
# strace's summary of the command after STDOUT as "name count" lines,
# sorted; the command's own stdout goes to the file STDOUT.
traced() {
  local stdout=$1
  shift
  # LeakSanitizer does not run under ptrace.
  ASAN_OPTIONS=detect_leaks=0 strace -f -c -o "$scratch/counts.txt" "$@" > "$stdout" || return 1
  awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ { print $NF, $4 }' "$scratch/counts.txt" | sort
}
# The calls of two runs side by side: "name small large".
side_by_side() { join -a1 -a2 -e 0 -o 0,1.2,2.2 <(echo "$1") <(echo "$2"); }

# run --csv
csv() {
  rows "$1" > "$scratch/rows.csv"
  traced "$scratch/out.csv" "$tool" run "$module" --csv --timeout 0 < "$scratch/rows.csv"
}
small=$(csv 1000) || { echo "the run of 1000 rows failed"; exit 1; }
large=$(csv 4000) || { echo "the run of 4000 rows failed"; exit 1; }
grown=$(side_by_side "$small" "$large" |
        awk '$1 != "read" && $1 != "write" && $2 != $3 { print $1 ": " $2 " calls for 1000 rows, " $3 " for 4000" }')
if [ -n "$grown" ]; then
  echo "run --csv: system calls that grow with the rows, besides read and write:"
  echo "$grown"
  failed=1
else
  echo "run --csv: only read and write grow with the rows"
fi

# process --in --out
io='^(read|write|pread64|pwrite64)$'
for seconds in 10 40; do
  "$tool" process "$gain" --signal noise --seconds "$seconds" --out "$scratch/in_$seconds.wav" > /dev/null ||
    { echo "making the input of $seconds s failed"; exit 1; }
done
play() { traced /dev/null "$tool" process "$gain" --in "$scratch/in_$2.wav" --out "$scratch/out.wav" --block "$1" --timeout 0; }
for block in 512 64; do
  small=$(play "$block" 10) || { echo "process of 10 s at blocks of $block failed"; exit 1; }
  large=$(play "$block" 40) || { echo "process of 40 s at blocks of $block failed"; exit 1; }
  blocks=$(( (40 * 44100 + block - 1) / block - (10 * 44100 + block - 1) / block ))
  table=$(side_by_side "$small" "$large")
  grown=$(awk -v io="$io" '$1 !~ io && $2 != $3 { print $1 ": " $2 " calls for 10 s, " $3 " for 40 s" }' <<<"$table")
  data=$(awk -v io="$io" '$1 ~ io { print $1 ": " $2 " calls for 10 s, " $3 " for 40 s" }' <<<"$table")
  more=$(awk -v io="$io" '$1 ~ io { n += $3 - $2 } END { print n + 0 }' <<<"$table")
  echo "process at blocks of $block ($blocks blocks more in 40 s):"
  echo "$data" | sed 's/^/  /'
  if [ -n "$grown" ]; then
    echo "  system calls that grow with the blocks, besides the reads and writes:"
    echo "$grown" | sed 's/^/  /'
    failed=1
  fi
  # Far less than one a block: at most one for every 16 blocks.
  if [ $((more * 16)) -gt "$blocks" ]; then
    echo "  the reads and writes grow by $more for $blocks blocks: more than one for every 16 blocks"
    failed=1
  else
    echo "  the reads and writes grow by $more for $blocks blocks"
  fi
done
exit $failed
