#!/usr/bin/env bash
# Under a file size limit (ulimit -f 0) every output of every command fails
# with exit code 5 and one line naming what could not be written: the limit
# makes the write fail (EFBIG), it does not kill the tool by SIGXFSZ
# (exit 153, no message). The tool's stderr is a pipe, outside the limit.
# Usage: check_file_size_limit.sh SEM_HOST MODULE GAIN_MODULE SCRATCH_DIR
set -uo pipefail
tool=$1 module=$2 gain=$3 scratch=$4
mkdir -p "$scratch"
failed=0
# expected message | the command's arguments (stdout goes to a file)
cases=(
  "cannot write to stdout|info $module --json"
  "cannot write the trace to|run $module --set X=3 --trace=$scratch/trace.txt"
  "cannot write to stdout|run $module --csv"
  "--out: .* cannot be written|process $gain --seconds 1 --out $scratch/out.wav"
  "cannot make room for the call record|validate $module --only descriptor.texts"
  "cannot write|validate $module --in-process --only descriptor.texts --junit $scratch/report.xml"
)
for row in "${cases[@]}"; do
  want=${row%%|*}
  args=${row#*|}
  # shellcheck disable=SC2086 # the arguments are words
  err=$(printf 'X,Y\n1,2\n' | bash -c "ulimit -f 0; exec \"$tool\" $args > \"$scratch/stdout\"" 2>&1)
  code=$?
  if [ "$code" != 5 ] || ! grep -Eq -- "$want" <<<"$err"; then
    echo "FAIL: sem-host $args: exit code $code (want 5), stderr: $err (want /$want/)"
    failed=1
  else
    echo "ok: sem-host $args: exit 5: $err"
  fi
done
exit $failed
