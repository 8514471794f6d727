#!/usr/bin/env bash
# Replays the seeds of every fuzz target through its replay program (built
# with the tests as <target>_replay), so each property is checked on every
# build without libFuzzer. Usage: fuzz/replay.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
. fuzz/seeds.sh
failed=()
for src in fuzz/*_fuzz.cc; do
  t=$(basename "$src" .cc)
  mapfile -t inputs < <(seeds "$t" 2>/dev/null)
  if [ ${#inputs[@]} -eq 0 ]; then
    echo "$t: no seeds"
    failed+=("$t")
    continue
  fi
  if ! out=$("$build/${t}_replay" "${inputs[@]}" 2>&1); then
    echo "$out" | tail -40
    failed+=("$t")
  else
    echo "$t: ${out##*$'\n'}"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz replay failed: ${failed[*]}"
  exit 1
fi
