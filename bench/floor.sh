#!/usr/bin/env bash
# The toss as a whole process beside its I/O floor (build/floor): each
# workload is tossed by corvel and by the floor in turns (corvel, floor,
# corvel, floor, ...), every run on a fresh tree made by `floor gen`, and the
# medians are printed with the ratio to the floor, user and system time, peak
# memory and system calls per outgoing TIC (strace -c -f, when installed).
# Each workload runs with syncing on (corvel's default, beside the floor's
# own batch sync: one syncfs per batch before the inbound TICs go) and off
# (SyncFiles No, beside the floor without syncs), and the cost of syncing is
# printed as on/off for both. W2 is also run with hard links: corvel with
# UseHardLinks Yes beside the floor's link variant. Then the time of corvel
# over four sizes, fitted to a + b * files * links.
#
# Usage: bench/floor.sh [build-dir]    (default build/, a Release build)
#   PAIRS=5          pairs per workload
#   WORKLOADS="W1 W2 W3"  (or FILES:KIB:LINKS, e.g. 500:10:50)
#   METHODS=1        also the two ways to sync: SyncFiles EachFile (fdatasync of
#                    every file, fsync of every directory) beside the floor's
#                    "each", and SyncFiles FileSystem (syncfs) beside its "sync"
#   FIT=0            leaves out the fit; FIT_SCALE=4 divides its file counts
# Works below $TMPDIR (or /tmp) and removes its trees.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
corvel=$build/corvel
floor=$build/floor
for p in "$corvel" "$floor"; do
  [ -x "$p" ] || { echo "missing $p (cmake --build $build --target corvel floor)" >&2; exit 1; }
done
pairs=${PAIRS:-5}
workloads=${WORKLOADS:-W1 W2 W3}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvel-floor.XXXXXX")
trap 'rm -rf "$work"' EXIT

# files KiB links of a workload
shape() {
  case $1 in
    W1) echo "2000 10 50" ;;
    W2) echo "200 1024 50" ;;
    W3) echo "2000 10 1" ;;
    *:*:*) echo "${1//:/ }" ;;
    *) echo "unknown workload $1" >&2; exit 1 ;;
  esac
}

median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

fresh() {  # fresh DIR FILES KIB LINKS [variant]
  rm -rf "$1"
  "$floor" gen "$1" "$2" "$3" "$4"
  case ${5:-} in
    corvel-link) echo "UseHardLinks Yes" >>"$1/corvel.cfg" ;;
    corvel-nosync) echo "SyncFiles No" >>"$1/corvel.cfg" ;;
    corvel-each) echo "SyncFiles EachFile" >>"$1/corvel.cfg" ;;
    corvel-fs) echo "SyncFiles FileSystem" >>"$1/corvel.cfg" ;;
  esac
}

# The floor's arguments after DIR LINKS for a variant.
floor_args() {
  case $1 in
    floor) echo sync ;;
    floor-nosync) echo ;;
    link) echo link sync ;;
    floor-each) echo each ;;
  esac
}

# Runs one program on a fresh tree; prints "wall user sys rss". corvel-*
# are corvel's variants (fresh), the others the floor's (floor_args).
one() {  # one VARIANT FILES KIB LINKS
  local t=$work/tree
  fresh "$t" "$2" "$3" "$4" "$1"
  sync
  local out
  case $1 in
    corvel*) out=$(cd "$t" && "$floor" time "$corvel" toss -q) ;;
    *) out=$(cd "$t" && "$floor" time "$floor" run . "$4" $(floor_args "$1")) ;;
  esac
  local tics
  tics=$(find "$t/ticout" -type f | wc -l)
  if [ "$tics" -ne $(($2 * $4)) ]; then
    echo "$1: $tics outgoing TICs, expected $(($2 * $4))" >&2
    exit 1
  fi
  echo "$out"
}

# System calls per outgoing TIC ("calls failed"), or "- -" without strace.
calls() {  # calls VARIANT FILES KIB LINKS
  if ! command -v strace >/dev/null; then
    echo "- -"
    return
  fi
  local t=$work/tree
  fresh "$t" "$2" "$3" "$4" "$1"
  case $1 in
    corvel*) (cd "$t" && strace -c -f -o "$work/strace" "$corvel" toss -q >/dev/null) ;;
    *) (cd "$t" && strace -c -f -o "$work/strace" "$floor" run . "$4" $(floor_args "$1")) ;;
  esac
  awk -v n=$(($2 * $4)) '$NF == "total" {
      c = $(NF - 1); e = 0
      if (NF == 6) { c = $(NF - 2); e = $(NF - 1) }
      printf "%.2f %d\n", c / n, e }' "$work/strace"
}

col() { awk -v i="$1" '{print $i}'; }

# One line of the table: corvel's runs in FILE_A, the floor's in FILE_B
# ("wall user sys rss" each), and their calls ("per-TIC failed").
row() {  # row LABEL TITLE FILE_A FILE_B CALLS_A CALLS_B
  local a b
  a=$(col 1 <"$3" | median)
  b=$(col 1 <"$4" | median)
  printf '%-4.4s %-22s %8.2f %8.2f %6.2f %6.2f/%-7.2f %6.2f/%-7.2f %9d %9d %5s (%s) %5s (%s)\n' \
    "$1" "$2" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN {print a / b}')" \
    "$(col 2 <"$3" | median)" "$(col 3 <"$3" | median)" \
    "$(col 2 <"$4" | median)" "$(col 3 <"$4" | median)" \
    "$(col 4 <"$3" | median)" "$(col 4 <"$4" | median)" \
    "$(echo "$5" | col 1)" "$(echo "$5" | col 2)" "$(echo "$6" | col 1)" "$(echo "$6" | col 2)"
}

printf '%-4.4s %-22s %8s %8s %6s %14s %14s %9s %9s %11s %11s\n' \
  "" "workload" "corvel s" "floor s" "ratio" "corvel usr/sys" "floor usr/sys" \
  "corvel KB" "floor KB" "corvel c/T" "floor c/T"
for w in $workloads; do
  read -r files kib links <<<"$(shape "$w")"
  label=$w
  [[ $w == W* ]] || label=-
  variants="corvel floor corvel-nosync floor-nosync"
  [ "$w" = W2 ] && variants="$variants corvel-link link"
  [ "${METHODS:-0}" != 0 ] && variants="$variants corvel-each floor-each corvel-fs"
  for v in $variants; do : >"$work/$v"; done
  for ((i = 0; i < pairs; i++)); do
    for v in $variants; do one "$v" "$files" "$kib" "$links" >>"$work/$v"; done
  done
  row "$label" "$files x $kib KiB to $links" "$work/corvel" "$work/floor" \
    "$(calls corvel "$files" "$kib" "$links")" "$(calls floor "$files" "$kib" "$links")"
  row "" "  sync off" "$work/corvel-nosync" "$work/floor-nosync" \
    "$(calls corvel-nosync "$files" "$kib" "$links")" \
    "$(calls floor-nosync "$files" "$kib" "$links")"
  if [ "$w" = W2 ]; then
    row "" "  hard links" "$work/corvel-link" "$work/link" \
      "$(calls corvel-link "$files" "$kib" "$links")" "$(calls link "$files" "$kib" "$links")"
  fi
  if [ "${METHODS:-0}" != 0 ]; then
    row "" "  fdatasync each" "$work/corvel-each" "$work/floor-each" "- -" "- -"
    row "" "  syncfs" "$work/corvel-fs" "$work/floor" "- -" "- -"
  fi
  on=$(col 1 <"$work/corvel" | median)
  off=$(col 1 <"$work/corvel-nosync" | median)
  fon=$(col 1 <"$work/floor" | median)
  foff=$(col 1 <"$work/floor-nosync" | median)
  printf '%-4.4s %-22s corvel %.2f, floor %.2f\n' "" "  sync on / off" \
    "$(awk -v a="$on" -v b="$off" 'BEGIN {print a / b}')" \
    "$(awk -v a="$fon" -v b="$foff" 'BEGIN {print a / b}')"
done
echo "(medians of $pairs interleaved runs; sync on: corvel's default beside the floor's batch sync;"
echo " c/T: system calls per outgoing TIC, failed calls in brackets)"

if [ "${FIT:-1}" != 0 ]; then
  echo
  echo "corvel over files x links (10 KiB files, median of 3):"
  : >"$work/fit"
  for size in "500 10" "1000 20" "2000 20" "2000 40"; do
    read -r files links <<<"$size"
    files=$((files / ${FIT_SCALE:-1}))
    : >"$work/f"
    for ((i = 0; i < 3; i++)); do one corvel "$files" 10 "$links" | col 1 >>"$work/f"; done
    t=$(median <"$work/f")
    n=$((files * links))
    printf '  %5d x %2d = %6d TICs: %6.2f s, %5.1f us per TIC\n' "$files" "$links" "$n" "$t" \
      "$(awk -v t="$t" -v n="$n" 'BEGIN {print t / n * 1e6}')"
    echo "$n $t" >>"$work/fit"
  done
  awk '{x[NR] = $1; y[NR] = $2; sx += $1; sy += $2} END {
      mx = sx / NR; my = sy / NR
      for (i = 1; i <= NR; i++) { sxy += (x[i] - mx) * (y[i] - my); sxx += (x[i] - mx) ^ 2; syy += (y[i] - my) ^ 2 }
      b = sxy / sxx; a = my - b * mx
      r2 = syy > 0 ? sxy * sxy / (sxx * syy) : 1
      printf "  fit: %.3f s + %.2f us x files x links, R^2 = %.4f\n", a, b * 1e6, r2 }' "$work/fit"
fi
