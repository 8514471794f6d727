#!/usr/bin/env bash
# The tests that need a pseudo-terminal: where one can be had they run (and
# pass), and on a machine without one (devpts hidden in a private mount
# namespace, as in a container) they are skipped with the reason, not failed.
# Usage: tests/no_pty_test.sh BUILD_DIR
set -uo pipefail
build=$1
tests=(
  "platform_tests ConsoleTest.ColoursOnATerminalUnlessNoColor"
  "scenario_tests ConsoleOutputTest.NoScreenClearingOnATerminal"
)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if python3 -c 'import os; os.openpty()' 2>/dev/null; then
  for t in "${tests[@]}"; do
    read -r binary name <<<"$t"
    out=$("$build/$binary" --gtest_filter="$name" 2>&1)
    [[ $? -eq 0 && "$out" == *"[  PASSED  ] 1 test"* && "$out" != *SKIPPED* ]] ||
      fail "$name did not run and pass with a pseudo-terminal at hand: $out"
  done
else
  echo "this machine has no pseudo-terminal: the run with one is left out"
fi

# An empty devpts: posix_openpt fails with ENODEV.
hide='mount -t tmpfs none /dev/pts && exec "$@"'
if ! unshare --mount sh -c "$hide" sh true 2>/dev/null; then
  echo "SKIPPED: hiding the pseudo-terminals needs root and unshare(1)"
  [ $failures -eq 0 ] && exit 77
  exit 1
fi
for t in "${tests[@]}"; do
  read -r binary name <<<"$t"
  out=$(unshare --mount sh -c "$hide" sh "$build/$binary" --gtest_filter="$name" 2>&1)
  code=$?
  [ $code -eq 0 ] || fail "$name without a pseudo-terminal: exit $code: $out"
  [[ "$out" == *"[  SKIPPED ] $name"* ]] || fail "$name not skipped: $out"
  [[ "$out" == *"no pseudo-terminal on this machine (posix_openpt: No such device)"* ]] ||
    fail "$name skipped without the reason: $out"
done
[ $failures -eq 0 ] && echo "pseudo-terminal tests: run where there is one, skipped where not"
exit $((failures > 0))
