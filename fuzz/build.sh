#!/usr/bin/env bash
# Builds every fuzz target the way continuous-fuzzing services expect a
# project's build script to: the compilers and flags come from $CC, $CXX,
# $CFLAGS and $CXXFLAGS (sanitizers and coverage instrumentation included),
# the engine from $LIB_FUZZING_ENGINE, the sources from $SRC (or this
# checkout), a scratch build tree goes to $WORK, and $OUT receives for each
# target:
#   <target>                  the fuzz target
#   <target>.dict             its dictionary
#   <target>.options          its libFuzzer options (dictionary, timeout)
#   <target>_seed_corpus.zip  the committed corpus fuzz/corpus/<target>/
# Targets: enum_list, gui_half, dsp_half, csv_input, module_file (fuzz/README.md).
set -euo pipefail

: "${CC:?CC: the C compiler}" "${CXX:?CXX: the C++ compiler}" "${OUT:?OUT: the output folder}"
: "${LIB_FUZZING_ENGINE:?LIB_FUZZING_ENGINE: the engine to link, e.g. -fsanitize=fuzzer}"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
src=$here
# A service checks the project out below $SRC and runs this script from there.
if [ -n "${SRC:-}" ] && [ -f "$SRC/fuzz/build.sh" ]; then src=$(cd "$SRC" && pwd); fi
work=${WORK:-$src/build}
build=$work/se-fuzz
targets=(enum_list gui_half dsp_half csv_input module_file)

mkdir -p "$OUT" "$build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="${CFLAGS:-}" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
  -DSE_FUZZING_ENGINE="$LIB_FUZZING_ENGINE" -DSE_BUILD_TESTS=OFF -DSE_LEG=fuzz >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

for t in "${targets[@]}"; do
  cp "$build/fuzz/fuzz_$t" "$OUT/$t"
  cp "$src/fuzz/$t.dict" "$OUT/$t.dict"
  printf '[libfuzzer]\ndict = %s.dict\ntimeout = 10\n' "$t" >"$OUT/$t.options"
  rm -f "$OUT/${t}_seed_corpus.zip"
  (cd "$src/fuzz/corpus/$t" && zip -q -X -j "$OUT/${t}_seed_corpus.zip" ./*)
done
echo "fuzz/build.sh: ${targets[*]} in $OUT"
