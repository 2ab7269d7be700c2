#!/usr/bin/env bash
# README's reference table of Debian packages is the one that
# scripts/install-deps.sh --table prints from its lists.
#
# Usage: tests/packaging/check_readme_packages.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
table=$(scripts/install-deps.sh --table) || exit 1
header=$(head -n1 <<<"$table")
readme=$(awk -v h="$header" '$0 == h { on = 1 } on && $0 == "" { exit } on' README.md)
if [ -z "$readme" ]; then
  echo "README.md has no table beginning with: $header"
  exit 1
fi
if [ "$readme" != "$table" ]; then
  echo "README.md's table of Debian packages differs from scripts/install-deps.sh --table:"
  diff <(echo "$readme") <(echo "$table")
  exit 1
fi
echo "README.md's table of Debian packages matches scripts/install-deps.sh"
