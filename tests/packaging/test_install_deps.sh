#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for apt-get, apt-cache, dpkg and
# scripts/fetch-debian-source.sh that record every call: dpkg-query is the
# real one, less the packages a case marks as missing, and the unpacked
# sources sit in a folder of the test's (INSTALL_DEPS_SOURCE_ROOT), less those
# a case marks as missing. Each case gives the commands the script must print
# with --dry-run (and then run nothing); run for real, it runs exactly those
# as root and, as another user, prints them and exits 1 with nothing run.
#
# Usage: tests/packaging/test_install_deps.sh SOURCE_DIR
set -uo pipefail
arch=$(dpkg --print-architecture)
real_dpkg=$(command -v dpkg)
real_query=$(command -v dpkg-query)

stubs=$(mktemp -d)
[ -d "$stubs" ] || exit 1
trap 'rm -rf "$stubs"' EXIT
log=$stubs/calls
# The script runs from a copy of the tree's scripts folder, next to the
# stand-in of the source fetch, which unpacks an empty tree.
mkdir -p "$stubs/tree/scripts"
cp "$1/scripts/install-deps.sh" "$stubs/tree/scripts/"
script=$stubs/tree/scripts/install-deps.sh
cat >"$stubs/tree/scripts/fetch-debian-source.sh" <<'EOF'
#!/bin/sh
echo "scripts/fetch-debian-source.sh $*" >>"$STUB_LOG"
mkdir -p "$2" && : >"$2/CMakeLists.txt"
EOF
chmod +x "$stubs/tree/scripts/fetch-debian-source.sh"
export INSTALL_DEPS_SOURCE_ROOT=$stubs/src
src=$INSTALL_DEPS_SOURCE_ROOT
# Every source of the list unpacked, less those named.
sources_present_but() {
  rm -rf "$src"
  local s
  for s in libsndfile benchmark; do
    case " $* " in *" $s "*) continue ;; esac
    mkdir -p "$src/$s" && : >"$src/$s/CMakeLists.txt"
  done
}
cat >"$stubs/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$STUB_LOG"
case "$*" in
  install*) [ -n "${STUB_INSTALL_FAILS:-}" ] && [ ! -e "$STUB_LOG.failed" ] && : >"$STUB_LOG.failed" && exit 100 ;;
esac
exit 0
EOF
# apt-cache policy: every package has a version, except those of STUB_UNOFFERED.
cat >"$stubs/apt-cache" <<'EOF'
#!/bin/sh
[ "$1" = policy ] || exit 1
shift
for p in "$@"; do
  case " $STUB_UNOFFERED " in *" $p "*) continue ;; esac
  printf '%s:\n  Installed: (none)\n  Candidate: 1.0-1\n' "$p"
done
EOF
cat >"$stubs/dpkg" <<EOF
#!/bin/sh
case "\$1" in
  --print-foreign-architectures) [ -n "\$STUB_FOREIGN" ] && echo "\$STUB_FOREIGN"; exit 0 ;;
  --add-architecture) echo "dpkg \$*" >>"\$STUB_LOG"; exit 0 ;;
esac
exec "$real_dpkg" "\$@"
EOF
# dpkg-query: the real answer without the lines of STUB_MISSING (name:arch).
cat >"$stubs/dpkg-query" <<EOF
#!/bin/bash
"$real_query" "\$@" | awk -v missing=" \$STUB_MISSING " 'index(missing, " " \$1 " ") == 0'
exit 0
EOF
chmod +x "$stubs"/*

failures=0
passes=0
fail() { echo "FAIL [$name]: $*"; failures=$((failures + 1)); }

fetch=scripts/fetch-debian-source.sh
# name | legs | missing (name:arch) | missing sources | foreign architectures | not in the lists | install fails once | expected commands (;-separated)
cases=(
  "all installed|all||||||"
  "only the legs asked for|native|wine32:i386 valgrind:$arch|libsndfile benchmark|i386||||"
  "arch-all package missing|native|libcli11-dev:all||i386|||apt-get install -y --no-install-recommends libcli11-dev"
  "i386 package, architecture not added|win32|g++-mingw-w64-i686:all wine32:i386|||||dpkg --add-architecture i386;apt-get update;apt-get install -y --no-install-recommends g++-mingw-w64-i686 wine32:i386"
  "i386 package, architecture there|valgrind|libc6-dbg:i386||i386|||apt-get install -y --no-install-recommends libc6-dbg:i386"
  "only the foreign one installed|benchmarks|libbenchmark-dev:$arch||i386|||apt-get install -y --no-install-recommends libbenchmark-dev"
  "not in the package lists|valgrind|valgrind:$arch||i386|valgrind||apt-get update;apt-get install -y --no-install-recommends valgrind"
  "stale lists|native|make:$arch||i386||1|apt-get install -y --no-install-recommends make;apt-get update;apt-get install -y --no-install-recommends make"
  "source missing|win32||libsndfile|i386|||$fetch libsndfile $src/libsndfile"
  "source after the packages that fetch it|win32|dpkg-dev:all|libsndfile|i386|||apt-get install -y --no-install-recommends dpkg-dev;$fetch libsndfile $src/libsndfile"
  "each source once, in the order of the list|benchmarks win32 all||benchmark libsndfile|i386|||$fetch libsndfile $src/libsndfile;$fetch benchmark $src/benchmark"
)

for c in "${cases[@]}"; do
  IFS='|' read -r name legs missing missing_sources foreign unoffered install_fails expected <<<"$c"
  # shellcheck disable=SC2206
  legv=($legs)
  IFS=';' read -r -a want <<<"$expected"
  export STUB_LOG=$log STUB_MISSING="$missing" STUB_FOREIGN="$foreign" STUB_UNOFFERED="$unoffered"
  export STUB_INSTALL_FAILS="$install_fails"
  failed_before=$failures

  # The retry after a failed install is seen only when installing for real.
  if [ -z "$install_fails" ]; then
    rm -f "$log" "$log.failed"
    # shellcheck disable=SC2086 # the names given
    sources_present_but $missing_sources
    out=$(PATH="$stubs:$PATH" "$script" --dry-run "${legv[@]}" 2>&1)
    rc=$?
    [ $rc -eq 0 ] || fail "--dry-run exit $rc: $out"
    [ ! -s "$log" ] || fail "--dry-run ran: $(cat "$log")"
    printed=$(sed -n 's/^  //p' <<<"$out")
    [ "$printed" = "$(printf '%s\n' "${want[@]}" | sed '/^$/d')" ] ||
      fail "--dry-run printed:"$'\n'"$out"$'\n'"expected:"$'\n'"$(printf '  %s\n' "${want[@]}")"
  fi

  rm -f "$log" "$log.failed"
  # shellcheck disable=SC2086
  sources_present_but $missing_sources
  out=$(PATH="$stubs:$PATH" "$script" "${legv[@]}" 2>&1)
  rc=$?
  if [ ${#want[@]} -eq 0 ]; then
    [ $rc -eq 0 ] || fail "exit $rc with nothing missing: $out"
    [ ! -s "$log" ] || fail "ran with nothing missing: $(cat "$log")"
  elif [ "$(id -u)" = 0 ]; then
    [ $rc -eq 0 ] || fail "exit $rc as root: $out"
    [ "$(cat "$log" 2>/dev/null)" = "$(printf '%s\n' "${want[@]}")" ] ||
      fail "as root ran:"$'\n'"$(cat "$log" 2>/dev/null)"$'\n'"expected:"$'\n'"$(printf '%s\n' "${want[@]}")"
  else
    [ $rc -eq 1 ] || fail "exit $rc as a user, expected 1: $out"
    [ ! -s "$log" ] || fail "ran as a user: $(cat "$log")"
    [ -n "$install_fails" ] || [ "$(sed -n 's/^  //p' <<<"$out")" = "$(printf '%s\n' "${want[@]}")" ] ||
      fail "as a user printed:"$'\n'"$out"
  fi
  [ $failures -ne $failed_before ] || passes=$((passes + 1))
done

# --missing names a missing source, and where it goes, after the packages.
name="--missing with a source"
failed_before=$failures
sources_present_but libsndfile
export STUB_MISSING="wine32:i386" STUB_FOREIGN=i386 STUB_UNOFFERED="" STUB_INSTALL_FAILS=""
out=$(PATH="$stubs:$PATH" "$script" --missing win32 2>&1)
[ "$out" = "wine32:i386"$'\n'"libsndfile (source, $src/libsndfile)" ] || fail "printed:"$'\n'"$out"
[ $failures -ne $failed_before ] || passes=$((passes + 1))

echo "install-deps: $passes passed, $failures failed"
[ $failures -eq 0 ]
