#!/usr/bin/env bash
# The man pages made from docs/: each is there (also compressed), passes
# mandoc's lint, renders with man-db at 80 columns without an error, and has
# a NAME line whatis can read. A broken page and a reference without its
# "# name: what it is" line must fail.
# Usage: tests/man_test.sh BUILD_DIR 'name(section)' ...
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/man_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MAN_DISABLE_SECCOMP=1 MANWIDTH=80 LC_ALL=C.UTF-8
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Lints and renders one page; prints what is wrong, exit 1 if anything is.
check_page() {
  local page=$1 lint render
  lint=$(mandoc -Tlint -Wwarning "$page" 2>&1) || {
    echo "mandoc: $lint"
    return 1
  }
  [ -z "$lint" ] || {
    echo "mandoc: $lint"
    return 1
  }
  # Words too long for a narrow table column are no fault of the page.
  render=$(man --warnings -l "$page" 2>&1 >/dev/null | grep -v "can't break line\|cannot adjust line")
  [ -z "$render" ] || {
    echo "man: $render"
    return 1
  }
  man -l "$page" 2>/dev/null | grep -q '^NAME' || {
    echo "man: no NAME section rendered"
    return 1
  }
}

[ $# -gt 0 ] || fail "no pages named"
for ref in "$@"; do
  name=${ref%(*}
  section=${ref#*(}
  section=${section%)}
  page=$build/man/$name.$section
  [ -f "$page" ] || {
    fail "$ref: $page not made"
    continue
  }
  cmp -s "$page" <(gzip -dc "$page.gz") || fail "$ref: $page.gz is not the page"
  why=$(check_page "$page") || fail "$ref: $why"
  whatis=$(lexgrog "$page" 2>&1)
  [[ "$whatis" == *": \"$name - "?* ]] || fail "$ref: whatis reads $whatis"
  grep -q '\\fC' "$page" && fail "$ref: a \\fC font escape is left"
done

# The checker itself: a page with an unclosed table and an unknown macro.
printf '.TH BROKEN 1\n.SH NAME\nbroken \\- a broken page\n.SH DESCRIPTION\n.TS\nl.\nT{\ntext\n.XY\n' \
  >"$work/broken.1"
check_page "$work/broken.1" >/dev/null && fail "a broken page passes the check"

# The converter refuses a reference that does not start with its title.
printf 'Some text\n\n## Section\n' >"$work/nohead.md"
out=$(cmake -DLOWDOWN="$(command -v lowdown)" -DMD="$work/nohead.md" -DMAN="$work/nohead.1" \
  -DNAME=nohead -DSECTION=1 -DVERSION=0 -DDATE=2000-01-01 -P "$top/cmake/man_page.cmake" 2>&1)
[ $? -ne 0 ] && [[ "$out" == *"nohead.md: the first line must be a title"* ]] ||
  fail "a reference without its name line converts: $out"
[ -e "$work/nohead.1" ] && fail "a page was written for it"

# A plain title says what the page is.
printf '# Message templates\n\nText.\n\n## Macros\n\nMore.\n' >"$work/plain.md"
cmake -DLOWDOWN="$(command -v lowdown)" -DMD="$work/plain.md" -DMAN="$work/corvel-tpl.5" \
  -DNAME=corvel-tpl -DSECTION=5 -DVERSION=0 -DDATE=2000-01-01 -DSEE_ALSO="corvel(1)" \
  -P "$top/cmake/man_page.cmake" >/dev/null 2>&1 || fail "a plain title does not convert"
[ "$(lexgrog "$work/corvel-tpl.5" 2>&1)" = "$work/corvel-tpl.5: \"corvel-tpl - Message templates\"" ] ||
  fail "plain title: whatis reads $(lexgrog "$work/corvel-tpl.5" 2>&1)"
check_page "$work/corvel-tpl.5" >/dev/null || fail "plain title: $(check_page "$work/corvel-tpl.5")"

[ $failures -eq 0 ] && echo "man pages: $* checked"
exit $((failures > 0))
