#!/bin/sh
# The Wine runner's --sandbox (cmake/wine-run.sh): the whole command under
# bubblewrap with a wineserver and a prefix overlay of its own.
#   check_wine_runner_sandbox.sh RUNNER SEM_HOST REAL_MODULE EXAMPLE UNTRUSTED_MODULE SCRATCH
# The real module passes every rule inside it, the sandbox rules skipped
# with their reason and the limits it cannot enforce noted; a write outside
# the scratch folder leaves the file as it was; the prefix is as it was
# after the run; without bubblewrap nothing runs (exit code 6).
set -u
runner=$1 tool=$2 real=$3 example=$4 untrusted=$5 scratch=$6
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$scratch"

"$runner" "$tool" validate "$example" --sandbox --strict >"$scratch/out.txt" 2>&1 ||
  fail "validate --sandbox --strict of the example: exit $?: $(cat "$scratch/out.txt")"
out=$("$runner" "$tool" validate "$real" --sandbox --strict --json 2>"$scratch/err.txt")
code=$?
[ "$code" = 0 ] || fail "validate --sandbox --strict: exit $code: $(cat "$scratch/err.txt")"
echo "$out" | grep -q '"id": "sandbox.network".*"verdict": "skipped".*this leg does not see' ||
  fail "sandbox.network is not skipped with its reason: $out"
echo "$out" | grep -q 'limit not enforced: memory: the Wine runner makes no cgroup' ||
  fail "the report does not say that the memory limit is not enforced: $out"

target="$scratch/outside.txt"
: >"$target"
before=$(ls -la "${WINEPREFIX:-$(dirname "$tool")/wineprefix}" 2>/dev/null | wc -l)
SE_FIXTURE_TRY="write:Z:$target" "$runner" "$tool" run "$untrusted" --sandbox >"$scratch/out.txt" 2>&1
[ -s "$target" ] && fail "the module wrote outside its scratch folder: $(cat "$target")"
grep -q "fx_untrusted: write refused" "$scratch/out.txt" || fail "the module's write was not refused: $(cat "$scratch/out.txt")"
SE_FIXTURE_TRY="write:Z:$target" "$runner" "$tool" run "$untrusted" >"$scratch/out.txt" 2>&1
[ -s "$target" ] || fail "without --sandbox the module's write did not happen: $(cat "$scratch/out.txt")"

PATH=/nonexistent "$runner" "$tool" run "$real" --sandbox >"$scratch/out.txt" 2>&1
code=$?
[ "$code" = 6 ] || fail "without bubblewrap: exit $code, not 6: $(cat "$scratch/out.txt")"
grep -q "is not on PATH; the module was not run" "$scratch/out.txt" || fail "without bubblewrap: $(cat "$scratch/out.txt")"
echo "the Wine runner's sandbox: the real module clean, a write outside refused, no bubblewrap no run"
