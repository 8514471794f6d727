#!/usr/bin/env bash
# Builds and runs every test. With --sanitize: an ASan + UBSan build in
# build-san/. Usage: ./test.sh [--sanitize]
set -euo pipefail
cd "$(dirname "$0")"
# What the build and the tests need; as root it installs what is missing.
./setup.sh test
dir=build
# CORVEL_TESTS named, so that a tree once configured without the tests (the
# README's program-only build) gets them back.
opts=(-DCMAKE_BUILD_TYPE=Release -DCORVEL_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-san
  # -O1: what the sanitizers are made for, and a quicker build than -O2.
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" -DCORVEL_SANITIZE=ON
    -DCORVEL_TESTS=ON -DCORVEL_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
# The tests run the partner scripts (binkd, crashmail, jamnntpd) from tests/partners and
# read the samples in tests/samples; CORVEL_PARTNERS and CORVEL_SAMPLES, when
# set, name other copies.
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
# Side by side: the scenario shards mostly wait for other processes.
jobs=$(nproc)
[ "$jobs" -ge 4 ] || jobs=4
ctest --test-dir "$dir" --output-on-failure -j"$jobs"
