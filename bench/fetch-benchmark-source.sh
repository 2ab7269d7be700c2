#!/usr/bin/env bash
# Unpacks the source of Debian's Google Benchmark package (source package
# "benchmark", the same version as libbenchmark-dev) into DEST, default
# /usr/src/benchmark. The win32 leg builds it from there with its own
# compiler, as it builds GoogleTest from /usr/src/googletest: Debian ships no
# mingw-w64 build of the library.
#
# The machine's apt sources usually list binary packages only. This script
# reads the source index of the same repositories into a private apt state
# (it leaves the machine's sources and lists as they are) and runs
# `apt-get source` against it. Needs dpkg-dev (dpkg-source) and root or a
# writable DEST. Usage: bench/fetch-benchmark-source.sh [DEST]
set -euo pipefail
dest=${1:-/usr/src/benchmark}
if [ -f "$dest/CMakeLists.txt" ]; then
  echo "Google Benchmark source already in $dest"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/parts" "$work/src"

# The binary repositories as configured, turned into source repositories.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed -e 's/^Types:.*$/Types: deb-src/' "$f" >>"$work/src.sources"
  echo >>"$work/src.sources"
done
: >"$work/src.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n -e 's/^deb \(.*\)$/deb-src \1/p' "$f" >>"$work/src.list"
done
[ -s "$work/src.sources" ] || [ -s "$work/src.list" ] || { echo "no apt sources found" >&2; exit 1; }
[ -s "$work/src.sources" ] && cp "$work/src.sources" "$work/parts/src.sources"

apt_opts=(-q -o "Dir::Etc::SourceList=$work/src.list" -o "Dir::Etc::SourceParts=$work/parts"
          -o "Dir::State::Lists=$work/lists" -o "APT::Sandbox::User=root")
# A repository without a source index (a third-party one) only warns here;
# the source download below fails if Debian's index did not come.
apt-get "${apt_opts[@]}" update >/dev/null || true
(cd "$work/src" && apt-get "${apt_opts[@]}" source benchmark >/dev/null)

unpacked=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'benchmark-*' | head -n1)
[ -n "$unpacked" ] && [ -f "$unpacked/CMakeLists.txt" ] || { echo "apt-get source benchmark unpacked nothing" >&2; exit 1; }
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$unpacked" "$dest"
echo "Google Benchmark source ($(basename "$unpacked")) in $dest"
