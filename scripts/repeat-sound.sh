#!/usr/bin/env bash
# Repeats `sem-host validate --strict` on every sound fixture module, to show
# that none of them ever fails, also on a loaded machine (outside the regular
# suite, which runs each once): scripts/repeat-sound.sh [BUILD_DIR [ROUNDS
# [PARALLEL]]]
#
# BUILD_DIR is a leg's build tree (default build/native; a win32 tree runs
# under Wine through cmake/wine-run.sh, with its prefix started and stopped
# around the runs by scripts/wine-session.sh). The fixtures are those of
# tests/validate/sound_fixtures.txt, built into BUILD_DIR/fixtures (ONLY, a
# regular expression, keeps those it matches). Each is validated in ROUNDS
# rounds (default 20) of PARALLEL runs (default 20): ROUNDS x PARALLEL runs,
# PARALLEL at once, every run with a seed of its own (SEED_BASE, default the
# time, plus the run's number), so that a failure can be repeated:
#   sem-host validate BUILD_DIR/fixtures/NAME.sem --strict --seed SEED
# Prints a line per fixture (runs, failures, the slowest run) and, for each
# failed run, its seed, exit code and the lines of the rules that did not
# pass; exit code 1 when any run failed, 2 for a usage error.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
rounds=${2:-20}
parallel=${3:-20}
[ -d "$build" ] || { echo "repeat-sound: no build tree $build" >&2; exit 2; }
build=$(cd "$build" && pwd)
case "$rounds$parallel" in *[!0-9]*) echo "usage: $0 [BUILD_DIR [ROUNDS [PARALLEL]]]" >&2; exit 2 ;; esac
tool=$build/sem-host
runner=()
if [ -f "$build/sem-host.exe" ]; then
  tool=$build/sem-host.exe
  runner=("$root/cmake/wine-run.sh")
  "$root/scripts/wine-session.sh" start "$build"
  fi
[ -x "$tool" ] || [ -f "$tool" ] || { echo "repeat-sound: no sem-host in $build" >&2; exit 2; }
mapfile -t fixtures < <(grep '^fx_' "$root/tests/validate/sound_fixtures.txt" | grep -E -- "${ONLY:-.}")
seed_base=${SEED_BASE:-$(date +%s)}
work=$(mktemp -d)
trap 'rm -rf "$work"; [ ${#runner[@]} -eq 0 ] || "$root/scripts/wine-session.sh" stop "$build"' EXIT
export tool work
export runner_cmd="${runner[*]:-}"

# One run: NAME SEED; its report in $work/NAME.SEED.out, its exit code and
# seconds in $work/NAME.SEED.rc.
one_run() {
  local name=$1 seed=$2 start end rc
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  $runner_cmd "$tool" validate "$(dirname "$tool")/fixtures/$name.sem" --strict --seed "$seed" \
    >"$work/$name.$seed.out" 2>&1 </dev/null
  rc=$?
  end=$(date +%s.%N)
  echo "$rc $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" >"$work/$name.$seed.rc"
}
export -f one_run

echo "repeat-sound: ${#fixtures[@]} sound fixtures, $rounds rounds of $parallel runs each, $parallel at once, seeds from $seed_base ($build)"
n=0
for name in "${fixtures[@]}"; do
  [ -f "$build/fixtures/$name.sem" ] || { echo "repeat-sound: $build/fixtures/$name.sem is not built" >&2; exit 2; }
  for ((k = 0; k < rounds * parallel; ++k)); do echo "$name $((seed_base + n))"; n=$((n + 1)); done
done >"$work/runs"
xargs -P "$parallel" -n 2 bash -c 'one_run "$0" "$1"' <"$work/runs"

failed=0
for name in "${fixtures[@]}"; do
  runs=0 bad=0 slowest=0
  for rc_file in "$work/$name".*.rc; do
    read -r rc seconds <"$rc_file"
    runs=$((runs + 1))
    slowest=$(awk -v a="$seconds" -v b="$slowest" 'BEGIN { print (a > b ? a : b) }')
    if [ "$rc" != 0 ]; then
      bad=$((bad + 1))
      seed=${rc_file%.rc}
      seed=${seed##*.}
      echo "  FAILED $name --seed $seed: exit code $rc"
      grep -E '^  (FAIL|CRASH|TIMEOUT|fail|warn) ' "${rc_file%.rc}.out" | head -5 | sed 's/^/    /'
    fi
  done
  printf 'repeat-sound: %-24s %4d runs, %d failed, the slowest %.1f s\n' "$name" "$runs" "$bad" "$slowest"
  failed=$((failed + bad))
done
echo "repeat-sound: $n runs, $failed failed"
[ "$failed" -eq 0 ]
