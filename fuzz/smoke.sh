#!/usr/bin/env bash
# Builds the fuzz targets with clang 14 and libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build/fuzz-clang) and runs each one for a short
# time: FUZZ_SECONDS, 30 by default. New inputs go to a scratch folder in the
# build tree; the committed corpus is only read. A crash, a sanitizer report,
# a leak or a hang fails the run and leaves the input that caused it in
# build/fuzz-clang/artifacts/<target>/.
#
# Exit status: 0 all targets ran clean, 1 a finding or a build failure, 2
# skipped because clang or its fuzzer runtime is missing (the packages are
# named, from scripts/install-deps.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
. fuzz/run_report.sh

seconds=${FUZZ_SECONDS:-30}
build=build/fuzz-clang
targets=(enum_list gui_half dsp_half csv_input module_file)

cxx=clang++-14
command -v "$cxx" >/dev/null 2>&1 || cxx=clang++
cc=${cxx/clang++/clang}
probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'
if ! command -v "$cxx" >/dev/null 2>&1 ||
   ! echo "$probe" | "$cxx" -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null 2>/dev/null; then
  echo "=== fuzz smoke: SKIPPED, needs the Debian packages of the fuzz check:" \
    "$(scripts/install-deps.sh --list fuzz | tr '\n' ' ')(scripts/install-deps.sh fuzz)"
  exit 2
fi

echo "=== fuzz smoke: build ($build)"
# A tree configured with another compiler starts afresh.
cxx_path=$(command -v "$cxx")
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$cxx_path" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
if ! { cmake -S . -B "$build" -DCMAKE_C_COMPILER="$(command -v "$cc")" -DCMAKE_CXX_COMPILER="$cxx_path" \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSE_SANITIZE=ON -DSE_LIBFUZZER=ON -DSE_BUILD_TESTS=OFF \
         -DSE_LEG=fuzz >/dev/null &&
       cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]/#/fuzz_}"; }; then
  echo "=== fuzz smoke: build FAILED"
  exit 1
fi

status=0
for t in "${targets[@]}"; do
  scratch=$build/scratch/$t
  artifacts=$build/artifacts/$t
  log=$build/smoke-$t.log
  rm -rf "$scratch"
  mkdir -p "$scratch" "$artifacts"
  echo "=== fuzz smoke: $t for ${seconds}s"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="fuzz/$t.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$scratch" "fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    run_report "$t" $rc "$log" "input in $artifacts/" || status=1
  else
    run_report "$t" $rc "$log"
  fi
done
exit $status
