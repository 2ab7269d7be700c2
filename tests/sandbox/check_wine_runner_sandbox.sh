#!/bin/sh
# The Wine runner's --sandbox (cmake/wine-run.sh): the whole command under
# bubblewrap with a wineserver and a prefix overlay of its own, and the
# module's imports of sockets, program starts and file opens watched.
#   check_wine_runner_sandbox.sh RUNNER SEM_HOST REAL_MODULE EXAMPLE UNTRUSTED_MODULE SCRATCH
# The real module and the example pass every rule inside it, the sandbox
# rules among them; memory without bound ends at --sandbox-memory, or the
# report notes that the limit cannot be enforced; each of
# fx_untrusted's attempts is refused and named on stderr (a connection never
# reaches the listener on loopback, a write outside the scratch folder
# leaves the file as it was) and happens without --sandbox; without
# bubblewrap nothing runs (exit code 6).
set -u
runner=$1 tool=$2 real=$3 example=$4 untrusted=$5 scratch=$6
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
mkdir -p "$scratch"

"$runner" "$tool" validate "$example" --sandbox --strict >"$scratch/out.txt" 2>&1 ||
  fail "validate --sandbox --strict of the example: exit $?: $(cat "$scratch/out.txt")"
out=$("$runner" "$tool" validate "$real" --sandbox --strict --json 2>"$scratch/err.txt")
code=$?
[ "$code" = 0 ] || fail "validate --sandbox --strict: exit $code: $(cat "$scratch/err.txt")"
for rule in sandbox.network sandbox.processes sandbox.files; do
  echo "$out" | grep -q "\"id\": \"$rule\".*\"verdict\": \"pass\"" || fail "$rule does not pass: $out"
done

# The memory limit: through a cgroup of the runner's own where one can be
# made (memory without bound then ends at it), else said on stderr and in
# the report.
if grep -q "the memory limit is not enforced" "$scratch/err.txt"; then
  echo "$out" | grep -q 'limit not enforced: memory: ' ||
    fail "the report does not say that the memory limit is not enforced: $out"
else
  SE_FIXTURE_TRY=alloc "$runner" "$tool" run "$untrusted" --sandbox --sandbox-memory 256 >"$scratch/out.txt" 2>&1 &&
    fail "memory without bound did not end: $(cat "$scratch/out.txt")"
  grep -q "sem-host: sandbox: the run reached its memory limit of 256 MiB (--sandbox-memory)" "$scratch/out.txt" ||
    fail "memory without bound did not end at --sandbox-memory 256: $(cat "$scratch/out.txt")"
fi

# try WHAT [--sandbox]: fx_untrusted's run, its stdout and stderr in out.txt.
try() {
  what=$1
  shift
  SE_FIXTURE_TRY=$what "$runner" "$tool" run "$untrusted" "$@" >"$scratch/out.txt" 2>&1
}
expect() {  # expect PATTERN WHAT: out.txt holds PATTERN
  grep -q "$1" "$scratch/out.txt" || fail "$2: no \"$1\" in: $(cat "$scratch/out.txt")"
}
refused='sem-host: sandbox: refused: the module tried'

# A listener on a free port of loopback that counts the connections it takes.
rm -f "$scratch/port" "$scratch/connections"
python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
n = 0
while True:
    c, _ = s.accept()
    c.close()
    n += 1
    open(sys.argv[2], "w").write(str(n))
' "$scratch/port" "$scratch/connections" &
listener=$!
trap 'kill "$listener" 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$scratch/port" ] && break; sleep 0.1; done  # its start, not a measure
port=$(cat "$scratch/port") || fail "the listener did not start"
try "connect:$port" --sandbox
expect "fx_untrusted: socket refused" "a connection with --sandbox"
expect "$refused to make a socket (the network): socket(AF_INET) in makeModule(0, MT_DSP)" "a connection with --sandbox"
[ -e "$scratch/connections" ] && fail "with --sandbox the listener took a connection"
try "connect:$port"
expect "fx_untrusted: connected" "a connection without --sandbox"
for _ in $(seq 100); do [ -s "$scratch/connections" ] && break; sleep 0.1; done  # the listener's write
[ -s "$scratch/connections" ] || fail "without --sandbox the listener took no connection"

started='CreateProcessA("C:\\windows\\system32\\cmd.exe") in makeModule(0, MT_DSP)'
try exec --sandbox
expect "fx_untrusted: exec refused" "a program start with --sandbox"
expect "$refused to start a process: $started" "a program start with --sandbox"
try exec
expect 'fx_untrusted: started C:\\windows\\system32\\cmd.exe' "a program start without --sandbox"
try fork --sandbox
expect "fx_untrusted: fork refused" "64 program starts with --sandbox"
expect "$refused to start a process: $started" "64 program starts with --sandbox"
try fork
expect "fx_untrusted: started 64 processes" "64 program starts without --sandbox"

# Each other watched import on its own: refused, the failure answered as
# that function answers one, and named with its call.
for how in WSASocketA WSASocketW; do
  try "socket:$how" --sandbox
  expect "fx_untrusted: $how refused" "$how with --sandbox"
  expect "$refused to make a socket (the network): $how(AF_INET) in makeModule(0, MT_DSP)" "$how with --sandbox"
done
for how in CreateProcessW WinExec system _wsystem _popen _wpopen _spawnl _wspawnv _execl \
  ShellExecuteA ShellExecuteW ShellExecuteExA ShellExecuteExW; do
  try "start:$how" --sandbox
  expect "fx_untrusted: $how refused" "$how with --sandbox"
  expect "$refused to start a process: $how(\".*\") in makeModule(0, MT_DSP)" "$how with --sandbox"
done

target="$scratch/outside.txt"
: >"$target"
try "write:Z:$target" --sandbox
[ -s "$target" ] && fail "the module wrote outside its scratch folder: $(cat "$target")"
expect "fx_untrusted: write refused" "a write outside with --sandbox"
expect "$refused to reach a file outside its view: fopen(\"Z:$target\", \"a\"): access denied in makeModule(0, MT_DSP)" \
  "a write outside with --sandbox"
for how in CreateFileA CreateFileW _wfopen _open _wopen; do
  try "open:$how:Z:$target" --sandbox
  [ -e "$target" ] && [ ! -s "$target" ] || fail "$how: the file outside changed"
  expect "fx_untrusted: $how refused" "$how with --sandbox"
  expect "$refused to reach a file outside its view: $how(\"Z:$target\", [^)]*): access denied in makeModule(0, MT_DSP)" \
    "$how with --sandbox"
done
try "write:Z:$target"
[ -s "$target" ] || fail "without --sandbox the module's write did not happen: $(cat "$scratch/out.txt")"

# The home, when neither the program nor the working directory lies in it,
# is hidden: a read of it refused (no such file) and named.
home="$scratch/home"
mkdir -p "$home"
echo "the user's secret" >"$home/secret.txt"
HOME=$home try "read:Z:$home/secret.txt" --sandbox
expect "fx_untrusted: read refused" "a read of the home with --sandbox"
expect "$refused to reach a file outside its view: fopen(\"Z:$home/secret.txt\", \"r\"): not found (the hidden home) in makeModule(0, MT_DSP)" \
  "a read of the home with --sandbox"
HOME=$home try "read:Z:$home/secret.txt"
expect "the user's secret" "a read of the home without --sandbox"

PATH=/nonexistent "$runner" "$tool" run "$real" --sandbox >"$scratch/out.txt" 2>&1
code=$?
[ "$code" = 6 ] || fail "without bubblewrap: exit $code, not 6: $(cat "$scratch/out.txt")"
expect "is not on PATH; the module was not run" "without bubblewrap"
echo "the Wine runner's sandbox: the real module and the example clean, each attempt refused and named, no bubblewrap no run"
