#!/usr/bin/env bash
# Builds and tests every leg whose toolchain is installed. A leg that cannot
# run is named with the Debian packages it needs (scripts/install-deps.sh
# installs them); with REQUIRE_ALL_LEGS=1 that is an error.
# Usage: scripts/test-all.sh [leg...]
set -uo pipefail
cd "$(dirname "$0")/.."

# Tests run in parallel, one job per CPU unless CTEST_PARALLEL_LEVEL says
# otherwise; builds take the build tool's own default (Ninja: the CPUs and
# two more) unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(native linux-i386 win32)

# Prints the missing Debian packages of a leg or check; nothing when it can
# run. The lists are scripts/install-deps.sh's.
missing_for() {
  scripts/install-deps.sh --missing "$1" || echo "(scripts/install-deps.sh --missing $1 failed)"
}

failed=()
skipped=()
for leg in "${legs[@]}"; do
  need=$(missing_for "$leg" | tr '\n' ' ')
  if [ -n "$need" ]; then
    echo "=== $leg: SKIPPED, needs Debian packages: $need"
    skipped+=("$leg")
    continue
  fi
  # The win32 tests run under Wine: its server is up before the workflow.
  if [ "$leg" = win32 ]; then
    mkdir -p build/win32 && scripts/wine-session.sh start build/win32 || { failed+=("$leg (wine)"); continue; }
  fi
  echo "=== $leg: configure, build and test (workflow preset $leg)"
  cmake --workflow --preset "$leg" || failed+=("$leg (build or tests)")
  # After the native leg: each fuzz target for a short while (fuzz/smoke.sh).
  if [ "$leg" = native ]; then
    fuzz/smoke.sh
    case $? in 0) ;; 2) skipped+=("fuzz-smoke") ;; *) failed+=("fuzz-smoke") ;; esac
  fi
  # After the linux-i386 leg: its GoogleTest programs (tests/FOLDER/*_tests)
  # under valgrind memcheck; the sem-host children that sem_host_tests starts
  # run outside it. The tests' probe replaces malloc and operator new in the
  # program itself; somalloc=nouserintercepts keeps valgrind from replacing
  # those in turn (it still sees every block, through the C library's
  # allocator).
  if [ "$leg" = linux-i386 ]; then
    need=$(missing_for valgrind | tr '\n' ' ')
    if [ -z "$need" ]; then
      programs=0
      for program in build/linux-i386/tests/*/*_tests; do
        [ -x "$program" ] || continue
        programs=$((programs + 1))
        echo "=== linux-i386: $program under valgrind memcheck"
        valgrind -q --soname-synonyms=somalloc=nouserintercepts --error-exitcode=1 --leak-check=full \
          --suppressions=tests/support/valgrind.supp \
          --errors-for-leak-kinds=definite,indirect "$program" --gtest_brief=1 ||
          failed+=("linux-i386 (valgrind ${program##*/})")
      done
      [ "$programs" -gt 0 ] || failed+=("linux-i386 (valgrind: no test program in build/linux-i386/tests)")
    else
      echo "=== linux-i386 valgrind: SKIPPED, needs Debian packages: $need"
      skipped+=("linux-i386-valgrind")
    fi
  fi
  if [ "$leg" = win32 ]; then scripts/wine-session.sh stop build/win32; fi
done

echo
[ ${#skipped[@]} -eq 0 ] || echo "skipped legs: ${skipped[*]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
if [ ${#skipped[@]} -gt 0 ] && [ "${REQUIRE_ALL_LEGS:-0}" = 1 ]; then
  echo "REQUIRE_ALL_LEGS=1 and legs were skipped: ${skipped[*]}"
  exit 1
fi
echo "all legs that ran passed: $(printf '%s ' "${legs[@]}")"
