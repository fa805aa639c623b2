#!/bin/sh
# Runs every benchmark of the given build.
set -e
BUILD=${1:-build-bench}
for b in "$BUILD"/bench/bench_*; do [ -x "$b" ] && "$b"; done
