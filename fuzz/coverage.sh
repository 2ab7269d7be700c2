#!/usr/bin/env bash
# The source coverage that replaying the committed corpus reaches: builds the
# fuzz targets with clang's source-based coverage (build/fuzz-coverage, the
# replay driver, no sanitizer), replays fuzz/corpus/<target>/ through each and
# prints, per source file of the framework, the module and the host stand-in,
# the share of lines, regions and branches run (llvm-cov report).
#
#   fuzz/coverage.sh            the report, and the table rows for fuzz/README.md
#   fuzz/coverage.sh --check    also fails (exit 1) when a file's line coverage
#                               is below what fuzz/README.md states for it
#
# Needs the Debian packages clang and llvm (llvm-profdata, llvm-cov).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz-coverage
targets=(enum_list gui_half dsp_half csv_input module_file)
suffix=
command -v llvm-cov-14 >/dev/null 2>&1 && suffix=-14
cxx=$(command -v clang++-14 || command -v clang++)
cc=$(command -v clang-14 || command -v clang)
flags="-O1 -fprofile-instr-generate -fcoverage-mapping"

cmake -S . -B "$build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DSE_BUILD_TESTS=OFF -DSE_LEG=fuzz >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]/#/fuzz_}" >/dev/null

prof=$build/profiles
rm -rf "$prof" && mkdir -p "$prof"
objects=()
for t in "${targets[@]}"; do
  LLVM_PROFILE_FILE="$prof/$t.profraw" "$build/fuzz/fuzz_$t" "fuzz/corpus/$t" >/dev/null 2>&1 ||
    { echo "coverage: replaying fuzz/corpus/$t failed" >&2; exit 1; }
  objects+=("-object=$build/fuzz/fuzz_$t")
done
"llvm-profdata$suffix" merge -sparse "$prof"/*.profraw -o "$prof/corpus.profdata"
sources=(se_sdk2/*.cpp se_sdk2/*.h polar/*.cpp host/*.cpp tools/toolkit/csv_input.cpp tools/toolkit/pin_names.cpp tools/toolkit/pin_values.cpp)
report=$("llvm-cov$suffix" report "$build/fuzz/fuzz_${targets[0]}" "${objects[@]:1}" -instr-profile="$prof/corpus.profdata" "${sources[@]}")
echo "$report"
echo
echo "| file | lines | regions | branches |"
echo "|---|---|---|---|"
rows=$(echo "$report" | awk '$1 ~ /\// && $10 ~ /%$/ {printf "| `%s` | %s | %s | %s |\n", $1, $10, $4, $13}')
echo "$rows"

if [ "${1:-}" = --check ]; then
  status=0
  while IFS='|' read -r _ file lines _; do
    file=$(echo "$file" | tr -d ' `'); stated=$(echo "$lines" | tr -d ' %')
    reached=$(echo "$rows" | awk -F'|' -v f="\`$file\`" '{g=$2; gsub(/ /,"",g)} g==f {gsub(/[ %]/,"",$3); print $3}')
    if [ -z "$reached" ] || awk -v r="$reached" -v s="$stated" 'BEGIN { exit !(r + 0 < s + 0) }'; then
      echo "coverage: $file reaches ${reached:-nothing}% of its lines, fuzz/README.md states $stated%"
      status=1
    fi
  done < <(sed -n '/^<!-- coverage -->/,/^<!-- \/coverage -->/p' fuzz/README.md | grep -E '^\| `')
  [ $status -eq 0 ] && echo "coverage: every file reaches what fuzz/README.md states"
  exit $status
fi
