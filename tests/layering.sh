#!/usr/bin/env bash
# Checks the layering of src/: a folder includes only the folders below it
# (platform core ftn config store msg files reports fmgr app; src/tools may
# include any), the includes between files form no cycle, and no header
# declares an extern variable that is not const.
# Usage: tests/layering.sh [SRC_DIR]   check SRC_DIR (default: src/ of this tree)
#        tests/layering.sh --self-test  check that planted faults are found
# Without arguments (as ctest runs it) it does both.
set -euo pipefail

readonly ORDER="platform core ftn config store msg files reports fmgr app"

# The include lines of every file below the current directory: "file<TAB>line<TAB>path",
# a path beside the file given with its folder.
list_includes() {
  find . -type f \( -name '*.h' -o -name '*.cc' \) -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 -r awk 'match($0, /^[ \t]*#[ \t]*include[ \t]*"[^"]+"/) {
        s = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", s); sub(/"$/, "", s)
        beside = index(s, "/") == 0
        if (beside) { d = FILENAME; sub(/[^\/]*$/, "", d); s = d s }
        print FILENAME "\t" FNR "\t" s "\t" beside
      }'
}

# Prints one line per fault found in the tree below $1; exit code 1 when any.
check_tree() {
  local faults
  faults=$(
    cd "$1"
    includes=$(list_includes)
    # Upward includes.
    awk -F'\t' -v order="$ORDER" '
      BEGIN { n = split(order, o, " "); for (i = 1; i <= n; ++i) rank[o[i]] = i }
      $1 != "" && $4 == 0 {
        split($1, p, "/"); from = p[1]; split($3, q, "/"); to = q[1]
        if (from == "tools") next
        if (!(from in rank)) { print $1 ": folder " from " is not in the layer order"; next }
        if (!(to in rank)) {
          print $1 ":" $2 ": includes \"" $3 "\" from folder " to ", which is not in the layer order"
        } else if (rank[to] > rank[from]) {
          print $1 ":" $2 ": includes \"" $3 "\" from " to ", a layer above " from
        }
      }' <<<"$includes"
    # Cycles: every include as an edge for tsort, which names a loop it finds.
    loop=$(awk -F'\t' '$1 != "" && $1 != $3 { print $1 " " $3 }' <<<"$includes" |
      tsort 2>&1 >/dev/null || true)
    if [ -n "$loop" ]; then
      echo "include cycle:" $(grep -v 'loop' <<<"$loop" | sed 's/^tsort: //')
    fi
    # extern variables in headers: const when the declarator after the last
    # '*' is const, or, without a pointer, the type is.
    find . -type f -name '*.h' -printf '%P\0' | LC_ALL=C sort -z |
      xargs -0 -r awk '
        /^[ \t]*extern[ \t]/ && !/^[ \t]*extern[ \t]*"C"/ {
          d = $0; sub(/;.*/, "", d); sub(/\/\/.*/, "", d)
          if (d ~ /\(/) next  # a function
          if (index(d, "*") > 0) {
            t = d; sub(/.*\*/, "", t); c = (t ~ /^[ \t]*const[ \t]/)
          } else {
            c = (d ~ /[ \t]const(expr)?[ \t]/)
          }
          if (!c) print FILENAME ":" FNR ": extern variable that is not const: " $0
        }'
  )
  if [ -n "$faults" ]; then
    echo "$faults"
    return 1
  fi
  return 0
}

# Plants one fault at a time in a small tree and expects check_tree to find
# it; the tree without a fault must pass.
self_test() {
  local tmp
  tmp=$(mktemp -d)
  local failed=0
  plant() {  # name, then pairs of path and text
    local name=$1
    shift
    rm -rf "$tmp/src"
    mkdir -p "$tmp/src/core" "$tmp/src/files" "$tmp/src/tools"
    printf '#include "core/b.h"\n' >"$tmp/src/core/a.h"
    printf 'extern const char* const kName;\nextern const char kTable[];\nextern "C" int f(int);\n' \
      >"$tmp/src/core/b.h"
    printf '#include "core/a.h"\n#include "files/c.h"\n' >"$tmp/src/files/c.cc"
    printf '// nothing\n' >"$tmp/src/files/c.h"
    printf '#include "files/c.h"\n' >"$tmp/src/tools/t_main.cc"
    while [ $# -gt 0 ]; do
      mkdir -p "$(dirname "$tmp/src/$1")"
      printf '%b' "$2" >>"$tmp/src/$1"
      shift 2
    done
    echo "$name"
  }
  expect() {  # pass|fail, case name
    local out rc=0
    out=$(check_tree "$tmp/src") || rc=$?
    if { [ "$1" = pass ] && [ $rc -ne 0 ]; } || { [ "$1" = fail ] && [ $rc -eq 0 ]; }; then
      echo "self-test: expected $1 for: $2"
      echo "$out"
      failed=1
    fi
  }
  expect pass "$(plant 'clean tree')"
  expect fail "$(plant 'upward include' core/d.cc '#include "files/c.h"\n')"
  expect fail "$(plant 'upward include from a header' core/a.h '#  include "files/c.h"\n')"
  expect fail "$(plant 'unknown folder' core/d.cc '#include "extra/x.h"\n')"
  expect fail "$(plant 'cycle' core/b.h '#include "core/a.h"\n')"
  expect fail "$(plant 'cycle beside' core/b.h '#include "a.h"\n')"
  expect fail "$(plant 'extern variable' core/b.h 'extern int g_count;\n')"
  expect fail "$(plant 'extern pointer' core/b.h 'extern const char* g_name;\n')"
  expect pass "$(plant 'tools include anything' tools/t_main.cc '#include "files/c.h"\n')"
  rm -rf "$tmp"
  return $failed
}

root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  --self-test) self_test ;;
  "")
    self_test
    check_tree "$root/src"
    ;;
  *) check_tree "$1" ;;
esac
