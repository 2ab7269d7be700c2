#!/usr/bin/env bash
# cmake/wine-run.sh against stand-ins for wine and wineboot that record the
# prefix they were given: WINEPREFIX when the caller sets it; else the
# prefix of the build tree that holds the program, else of the one that
# holds the working directory, made once with wineboot; outside any build
# tree it runs nothing and exits 125 naming the program, never using ~/.wine.
# And scripts/wine-session.sh start on a build folder not made yet (a fresh
# clone, before the tree is configured) makes it and its prefix.
#
# Usage: tests/packaging/test_wine_run.sh SOURCE_DIR
set -uo pipefail
runner=$1/cmake/wine-run.sh
work=$(mktemp -d)
[ -d "$work" ] || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/stubs" "$work/tree/sub" "$work/elsewhere" "$work/home"
: >"$work/tree/CMakeCache.txt"
log=$work/calls
cat >"$work/stubs/wine" <<EOF
#!/bin/sh
echo "wine \$WINEPREFIX \$*" >>"$log"
EOF
cat >"$work/stubs/wineserver" <<EOF
#!/bin/sh
echo "wineserver \$WINEPREFIX \$*" >>"$log"
EOF
cat >"$work/stubs/wineboot" <<EOF
#!/bin/sh
echo "wineboot \$WINEPREFIX" >>"$log"
: >"\$WINEPREFIX/system.reg"
EOF
chmod +x "$work/stubs/wine" "$work/stubs/wineserver" "$work/stubs/wineboot"
: >"$work/tree/sub/p.exe"
: >"$work/elsewhere/p.exe"

failures=0
# check NAME WANT_RC WANT_LOG [env...] -- DIR PROGRAM: runs the runner from DIR.
check() {
  local name=$1 want_rc=$2 want_log=$3
  shift 3
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  local dir=$2 program=$3
  rm -f "$log"
  out=$(cd "$dir" && env -u WINEPREFIX HOME="$work/home" PATH="$work/stubs:$PATH" "${envs[@]}" \
        "$runner" "$program" arg 2>&1)
  rc=$?
  got=$(cat "$log" 2>/dev/null)
  if [ "$rc" -ne "$want_rc" ] || [ "$got" != "$want_log" ]; then
    echo "FAIL [$name]: exit $rc (expected $want_rc), ran:"$'\n'"$got"$'\n'"expected:"$'\n'"$want_log"$'\n'"said: $out"
    failures=$((failures + 1))
  else
    echo "ok [$name]"
  fi
}

mkdir -p "$work/own" && : >"$work/own/system.reg"
check "WINEPREFIX given, in a build tree too" 0 "wine $work/own $work/tree/sub/p.exe arg" "WINEPREFIX=$work/own" -- \
  "$work/tree" "$work/tree/sub/p.exe"
check "the program's build tree, its prefix made first" 0 \
  "wineboot $work/tree/wineprefix"$'\n'"wine $work/tree/wineprefix $work/tree/sub/p.exe arg" -- \
  "$work/elsewhere" "$work/tree/sub/p.exe"
check "the prefix made once" 0 "wine $work/tree/wineprefix $work/tree/sub/p.exe arg" -- \
  "$work/elsewhere" "$work/tree/sub/p.exe"
check "the working directory's build tree" 0 "wine $work/tree/wineprefix $work/elsewhere/p.exe arg" -- \
  "$work/tree/sub" "$work/elsewhere/p.exe"
check "no build tree, no WINEPREFIX" 125 "" -- "$work/elsewhere" "$work/elsewhere/p.exe"
if ! grep -q "no Wine prefix for $work/elsewhere/p.exe" <<<"$out"; then
  echo "FAIL [no build tree, no WINEPREFIX]: the message does not name the program: $out"
  failures=$((failures + 1))
fi
rm -f "$log"
out=$(cd "$work" && env -u WINEPREFIX PATH="$work/stubs:$PATH" "$1/scripts/wine-session.sh" start fresh/win32 2>&1)
rc=$?
want="wineserver $work/fresh/win32/wineprefix -k"$'\n'"wineserver $work/fresh/win32/wineprefix -p"$'\n'"wineboot $work/fresh/win32/wineprefix"
if [ $rc -ne 0 ] || [ "$(cat "$log" 2>/dev/null)" != "$want" ]; then
  echo "FAIL [wine-session.sh start on a folder not made yet]: exit $rc, ran:"$'\n'"$(cat "$log" 2>/dev/null)"$'\n'"said: $out"
  failures=$((failures + 1))
else
  echo "ok [wine-session.sh start on a folder not made yet]"
fi
if [ -e "$work/home/.wine" ]; then
  echo "FAIL: ~/.wine was made"
  failures=$((failures + 1))
fi
[ $failures -eq 0 ]
