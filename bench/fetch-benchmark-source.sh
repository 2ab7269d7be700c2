#!/usr/bin/env bash
# Unpacks the source of Debian's Google Benchmark package (source package
# "benchmark", that of libbenchmark-dev) into DEST, default
# /usr/src/benchmark, for the win32 leg's sem_bench: the shared
# scripts/fetch-debian-source.sh does it. Usage: bench/fetch-benchmark-source.sh [DEST]
exec "$(dirname "$0")/../scripts/fetch-debian-source.sh" benchmark "$@"
