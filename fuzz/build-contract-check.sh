#!/usr/bin/env bash
# Proves fuzz/build.sh under the build contract of continuous-fuzzing
# services: runs it twice with the variables such a service sets for
# libFuzzer with AddressSanitizer and for UndefinedBehaviorSanitizer (clang,
# the service's CFLAGS and CXXFLAGS, LIB_FUZZING_ENGINE, SRC, WORK, OUT under
# build/fuzz-contract/<sanitizer>/), checks that $OUT holds each target with
# its .dict, .options and _seed_corpus.zip, and runs each target as the
# service would: the unzipped seed corpus, the options' dictionary and
# timeout, for FUZZ_SECONDS (10 by default).
#
# Services also add -stdlib=libc++ to CXXFLAGS; set CONTRACT_LIBCXX=1 where
# the libc++ development files are installed (Debian: libc++-dev
# libc++abi-dev) to do the same.
#
# Exit status: 0 every build and run clean, 1 otherwise, 2 skipped because
# clang or its fuzzer runtime is missing.
set -uo pipefail
cd "$(dirname "$0")/.."
. fuzz/run_report.sh
repo=$(pwd)
seconds=${FUZZ_SECONDS:-10}
targets=(enum_list gui_half dsp_half csv_input module_file)

cc=$(command -v clang-14 || command -v clang || true)
cxx=$(command -v clang++-14 || command -v clang++ || true)
probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'
if [ -z "$cxx" ] || ! echo "$probe" | "$cxx" -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null 2>/dev/null; then
  echo "=== fuzz build contract: SKIPPED, needs Debian packages: clang libclang-rt-14-dev"
  exit 2
fi

# The services' flags for each sanitizer.
common="-O1 -fno-omit-frame-pointer -gline-tables-only -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION"
checks=array-bounds,bool,builtin,enum,float-divide-by-zero,function,integer-divide-by-zero,null,object-size,return,returns-nonnull-attribute,shift,signed-integer-overflow,unsigned-integer-overflow,unreachable,vla-bound,vptr
fatal=array-bounds,bool,builtin,enum,float-divide-by-zero,function,integer-divide-by-zero,null,object-size,return,returns-nonnull-attribute,shift,signed-integer-overflow,unreachable,vla-bound,vptr
declare -A sanitizer_flags=(
  [address]="-fsanitize=address -fsanitize-address-use-after-scope"
  [undefined]="-fsanitize=$checks -fno-sanitize-recover=$fatal"
)
export ASAN_OPTIONS=alloc_dealloc_mismatch=0:allocator_may_return_null=1:allocator_release_to_os_interval_ms=500:check_malloc_usable_size=0:detect_container_overflow=1:detect_odr_violation=0:detect_leaks=1:detect_stack_use_after_return=1:fast_unwind_on_fatal=0:handle_abort=1:handle_segv=1:handle_sigill=1:max_uar_stack_size_log=16:print_scariness=1:quarantine_size_mb=10:strict_memcmp=1:symbolize=1:use_sigaltstack=1:dedup_token_length=3
export UBSAN_OPTIONS=print_stacktrace=1:print_summary=1:silence_unsigned_overflow=1:dedup_token_length=3

status=0
for sanitizer in address undefined; do
  base=$repo/build/fuzz-contract/$sanitizer
  rm -rf "$base/out"
  mkdir -p "$base/out" "$base/work"
  flags="$common ${sanitizer_flags[$sanitizer]} -fsanitize=fuzzer-no-link"
  cxxflags=$flags
  [ "${CONTRACT_LIBCXX:-0}" = 1 ] && cxxflags="$flags -stdlib=libc++"
  echo "=== fuzz build contract: $sanitizer: fuzz/build.sh"
  if ! env CC="$cc" CXX="$cxx" CFLAGS="$flags" CXXFLAGS="$cxxflags" LIB_FUZZING_ENGINE=-fsanitize=fuzzer \
         SRC="$repo" WORK="$base/work" OUT="$base/out" SANITIZER=$sanitizer FUZZING_ENGINE=libfuzzer \
         fuzz/build.sh >"$base/build.log" 2>&1; then
    echo "--- $sanitizer: build FAILED, log $base/build.log"
    tail -20 "$base/build.log"
    status=1
    continue
  fi
  for t in "${targets[@]}"; do
    for f in "$t" "$t.dict" "$t.options" "${t}_seed_corpus.zip"; do
      [ -s "$base/out/$f" ] || { echo "--- $sanitizer: \$OUT/$f missing"; status=1; }
    done
    [ -x "$base/out/$t" ] || continue
    corpus=$base/corpus/$t
    rm -rf "$corpus" && mkdir -p "$corpus" "$base/artifacts/$t"
    unzip -q -o "$base/out/${t}_seed_corpus.zip" -d "$corpus"
    seeds=$(ls "$corpus" | wc -l)
    timeout=$(sed -n 's/^timeout *= *//p' "$base/out/$t.options")
    dict=$(sed -n 's/^dict *= *//p' "$base/out/$t.options")
    log=$base/run-$t.log
    (cd "$base/out" && ./"$t" -max_total_time="$seconds" -timeout="${timeout:-25}" -rss_limit_mb=2560 \
        -dict="$dict" -artifact_prefix="$base/artifacts/$t/" -print_final_stats=1 "$corpus") >"$log" 2>&1
    run_report "$sanitizer $t" $? "$log" "$seeds seeds" || status=1
  done
done
exit $status
