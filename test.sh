#!/usr/bin/env bash
# Builds and runs every test. With --sanitize: an ASan + UBSan build in
# build-san/. Usage: ./test.sh [--sanitize]
set -euo pipefail
cd "$(dirname "$0")"
dir=build
opts=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-san
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_SANITIZE=ON -DCORVEL_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
# The partner scripts (binkd, crashmail, archivers) live in shared/ beside the
# checkout; tests find them through CORVEL_PARTNERS.
if [ -z "${CORVEL_PARTNERS:-}" ] && [ -d ../shared/partners ]; then
  CORVEL_PARTNERS=$(cd ../shared/partners && pwd)
fi
if [ -n "${CORVEL_PARTNERS:-}" ]; then
  export CORVEL_PARTNERS CORVEL_PARTNERS_DIR=$CORVEL_PARTNERS
fi
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" --output-on-failure
