#!/usr/bin/env bash
# Runs the host layer, core and toss tests many times in a row while a helper
# process creates, renames and removes files, so that look-ups meet changes
# other programs make at the same moment. The helper works in /tmp, where
# every test makes its directory, and in a directory of its own (the tests'
# own directories must hold only their fixtures); the same-folder race is
# the ListingCacheTest.NoMiss... test, which runs its own helper process in
# every round. Stops at the first failing run. With SCENARIOS=1 each run
# also runs the toss scenario tests (about a minute more per run).
# Usage: ./stress.sh [runs (50)] [build dir (build)]
set -euo pipefail
cd "$(dirname "$0")"
runs=${1:-50}
dir=${2:-build}
tests=(platform_tests core_tests files_tests)
targets=("${tests[@]}")
if [ "${SCENARIOS:-0}" = 1 ]; then
  tests+=("scenario_tests --gtest_filter=Toss*")
  targets+=(scenario_tests)
fi
cmake -S . -B "$dir" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"

work=$(mktemp -d /tmp/corvel-stress-XXXXXX)
(
  n=0
  while :; do
    n=$((n + 1))
    : >"$work/New$n.TIC"
    : >"$work.$n.tmp"
    mv "$work/New$n.TIC" "$work/new$n.tic"
    mv "$work.$n.tmp" "$work.$n.TMP"
    rm -f "$work.$n.TMP"
    [ $((n % 200)) -ne 0 ] || rm -f "$work"/*
  done
) &
helper=$!
trap 'kill "$helper" 2>/dev/null; wait "$helper" 2>/dev/null || true; rm -rf "$work" "$work".*' EXIT

log=$(mktemp /tmp/corvel-stress-log-XXXXXX)
for run in $(seq 1 "$runs"); do
  for t in "${tests[@]}"; do
    if ! (cd "$dir" && ./$t) >"$log" 2>&1; then
      tail -n 40 "$log"
      echo "run $run of $runs: $t FAILED (log: $log)"
      exit 1
    fi
  done
  echo "run $run of $runs: passed"
done
rm -f "$log"
echo "all $runs runs passed"
