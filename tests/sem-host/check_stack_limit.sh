#!/usr/bin/env bash
# Under a small stack limit (ulimit -s) the stack that runs out while a file
# is loaded (the system loader runs on the main thread's stack, and so do
# the module's static constructors) is the tool's failure, not the module's:
# exit 6 with one line that names the limit, never "the module crashed while
# the file was loaded" (exit 4).
#  - a module whose static constructor needs 1 MiB of stack, under 256 KiB:
#    exit 6, every time; with the default limit it loads;
#  - the module file under limits from 12 to 64 KiB, where the loader's own
#    use reaches the limit in some runs (the stack's start moves from run to
#    run; about 16 KiB on linux-i386, 36 KiB in the sanitized native build):
#    each run ends with exit 0 or with that exit 6, or dies in the tool's own
#    code before the file is loaded (by SIGSEGV, exit 139, or in the
#    sanitized build by AddressSanitizer's report of a stack overflow).
# Usage: check_stack_limit.sh SEM_HOST MODULE LOAD_STACK_MODULE
set -uo pipefail
tool=$1 module=$2 load_stack=$3
failed=0
want="sem-host: the stack limit \(ulimit -s: 256 KiB\) is too small to load a module: the stack ran out while the file was loaded \(SIG(SEGV|BUS) "

err=$(bash -c "ulimit -s 256; exec \"$tool\" info \"$load_stack\"" 2>&1 >/dev/null)
code=$?
if [ "$code" != 6 ] || ! grep -Eq -- "$want" <<<"$err"; then
  echo "FAIL: ulimit -s 256; sem-host info $load_stack: exit code $code (want 6), stderr: $err (want /$want/)"
  failed=1
else
  echo "ok: ulimit -s 256: exit 6: $err"
fi
err=$("$tool" info "$load_stack" 2>&1 >/dev/null)
code=$?
if [ "$code" != 0 ]; then
  echo "FAIL: sem-host info $load_stack with the default stack limit: exit code $code, stderr: $err"
  failed=1
fi

for limit in 12 14 16 18 20 24 28 32 36 40 48 56 64; do
  for run in 1 2 3 4 5 6; do
    err=$(bash -c "ulimit -s $limit; exec \"$tool\" info \"$module\"" 2>&1 >/dev/null)
    code=$?
    case $code in
      0|139) ;;
      1) grep -q "AddressSanitizer: stack-overflow" <<<"$err" || {
           echo "FAIL: ulimit -s $limit; sem-host info $module: exit 1 with: $err"; failed=1; } ;;
      6) grep -q -- "the stack limit (ulimit -s: $limit KiB) is too small to load a module" <<<"$err" || {
           echo "FAIL: ulimit -s $limit; sem-host info $module: exit 6 with: $err"; failed=1; } ;;
      *) echo "FAIL: ulimit -s $limit; sem-host info $module (run $run): exit code $code, stderr: $err"; failed=1 ;;
    esac
  done
done
exit $failed
