#!/usr/bin/env bash
# Unpacks the source of a Debian package (with Debian's patches applied) into
# DEST, default /usr/src/SOURCE. The win32 leg builds such a library from
# there with its own compiler, as it builds GoogleTest from
# /usr/src/googletest, where Debian ships no mingw-w64 build of it: libsndfile
# (source package "libsndfile", the library of libsndfile1-dev) and Google
# Benchmark ("benchmark", that of libbenchmark-dev). scripts/install-deps.sh
# runs it for the legs and checks that need a source.
#
# The machine's apt sources usually list binary packages only. This script
# reads the source index of the same repositories into a private apt state
# (it leaves the machine's sources and lists as they are) and runs
# `apt-get source` against it: nothing but the machine's own package
# mirrors is asked. Needs dpkg-dev (dpkg-source) and root or a writable DEST.
# A DEST that already holds a CMakeLists.txt is left as it is.
#
# Usage: scripts/fetch-debian-source.sh SOURCE [DEST]
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/fetch-debian-source.sh SOURCE [DEST]" >&2
  exit 2
fi
source=$1
dest=${2:-/usr/src/$source}
if [ -f "$dest/CMakeLists.txt" ]; then
  echo "source of $source already in $dest"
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
# A repository without a source index (a third-party one) or out of reach
# only warns here, after at most 20 s without an answer; the source download
# below fails if Debian's index did not come.
apt-get "${apt_opts[@]}" -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20 -o Acquire::Retries=0 \
  update >/dev/null || true
(cd "$work/src" && apt-get "${apt_opts[@]}" source "$source" >/dev/null)

unpacked=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$source-*" | head -n1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/CMakeLists.txt" ]; then
  echo "apt-get source $source unpacked nothing" >&2
  exit 1
fi
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$unpacked" "$dest"
echo "source of $source ($(basename "$unpacked")) in $dest"
