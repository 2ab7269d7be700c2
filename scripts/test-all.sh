#!/usr/bin/env bash
# Builds and tests every leg whose toolchain is installed. A leg that cannot
# run is named with the Debian packages it needs; with REQUIRE_ALL_LEGS=1 that
# is an error. Usage: scripts/test-all.sh [leg...]
set -uo pipefail
cd "$(dirname "$0")/.."

legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(native linux-i386 win32)

have() { command -v "$1" >/dev/null 2>&1; }

# Prints the missing Debian packages of a leg; nothing when it can run.
missing_for() {
  case "$1" in
    native)
      have g++ || echo g++
      have cmake || echo cmake
      [ -f /usr/src/googletest/CMakeLists.txt ] || echo googletest
      ;;
    linux-i386)
      have cmake || echo cmake
      [ -f /usr/src/googletest/CMakeLists.txt ] || echo googletest
      echo 'int main(){}' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null || echo g++-multilib
      ;;
    win32)
      have cmake || echo cmake
      [ -f /usr/src/googletest/CMakeLists.txt ] || echo googletest
      have i686-w64-mingw32-g++-posix || echo g++-mingw-w64-i686
      have wine || echo wine
      # Wine needs its 32-bit loader to run PE32 programs.
      [ -d /usr/lib/i386-linux-gnu/wine/i386-windows ] || echo wine32:i386
      ;;
    *) echo "unknown-leg"; ;;
  esac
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
  echo "=== $leg: build"
  if ! { cmake --preset "$leg" >/dev/null && cmake --build --preset "$leg"; }; then
    failed+=("$leg (build)")
    continue
  fi
  echo "=== $leg: test"
  if [ "$leg" = win32 ]; then scripts/wine-session.sh start build/win32 || { failed+=("$leg (wine)"); continue; }; fi
  ctest --preset "$leg" || failed+=("$leg (tests)")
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
