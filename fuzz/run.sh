#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, ASan + UBSan) and runs
# each for a bounded time on a corpus seeded from the test fixtures.
# Usage: fuzz/run.sh [SECONDS per target, default 60] [TARGET...]
# A crash, leak, timeout or broken property stops that target, leaves the
# input in build-fuzz/artifacts/ and makes the script exit 1 at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
secs=${1:-60}
shift || true

export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}
CXX=${FUZZ_CXX:-clang++} cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVEL_FUZZ=ON -DCORVEL_TESTS=OFF -DCORVEL_BENCH=OFF >/dev/null

. fuzz/seeds.sh

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/*_fuzz.cc; do targets+=("$(basename "$src" .cc)"); done
fi

cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

mkdir -p build-fuzz/artifacts
failed=()
for t in "${targets[@]}"; do
  corpus=$root/build-fuzz/corpus/$t
  mkdir -p "$corpus"
  for f in $(seeds "$t" 2>/dev/null); do
    [ -f "$f" ] && cp -n "$f" "$corpus/seed-$(basename "$f")" || true
  done
  echo "== $t: ${secs}s"
  # Run in a folder of its own: whatever a target leaves by a relative name
  # stays in build-fuzz/. Memory: a reader may use a fixed multiple of its
  # input, never more.
  work=$root/build-fuzz/work/$t
  mkdir -p "$work"
  if ! (cd "$work" && "$root"/build-fuzz/"$t" -max_total_time="$secs" -timeout=10 \
    -rss_limit_mb=1024 -malloc_limit_mb=64 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$root"/build-fuzz/artifacts/"$t"- "$corpus") >build-fuzz/"$t".log 2>&1; then
    failed+=("$t")
    tail -40 build-fuzz/"$t".log
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' build-fuzz/"$t".log || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]} (inputs in build-fuzz/artifacts/)"
  exit 1
fi
echo "all fuzz targets ran clean"
