#!/usr/bin/env bash
# Runs a command with its output held back: one line saying what it does, and
# the command's own output only when it fails (then with its exit status).
#   scripts/quiet.sh "what it does" COMMAND [ARG]...
set -uo pipefail
what=$1
shift
echo "make: $what"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" >"$log" 2>&1
status=$?
if [ $status -ne 0 ]; then
  cat "$log"
  echo "make: $what failed (exit status $status): $*" >&2
fi
exit $status
