#!/usr/bin/env bash
# The bash completion in contrib/: what it offers for a table of command
# lines, and that each command's switches are the ones its help lists.
# Usage: tests/completion_test.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/completion_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=../contrib/bash-completion/corvel
source "$top/contrib/bash-completion/corvel"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# What completing the last word of the line offers, sorted, one line.
complete_line() {
  local line=$1 fn
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  fn=$(complete -p "${COMP_WORDS[0]}" | sed 's/.*-F \([^ ]*\).*/\1/')
  COMPREPLY=()
  "$fn"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

cd "$work" || exit 1
mkdir node
printf 'Address 2:5020/1000\nAreas node/my-areas.cfg ; comment\n' >node/corvel.cfg
printf 'FileEcho NODELIST\n Directory x\nEndFileEcho\n  fileecho NEWS\nFileEcho SOFTDIST\n' \
  >node/my-areas.cfg
printf 'FileEcho LOCAL\n' >areas.cfg
printf 'Address 2:5020/1000\n' >corvel.cfg # Areas: areas.cfg by default
: >upload.zip

# line | offered
cases=(
  "corvel |--help --version -c check clean fmgr help import notify report send stat toss"
  "corvel st|stat"
  "corvel -c |areas.cfg corvel.cfg node upload.zip"
  "corvel -c node/corvel.cfg re|report"
  "corvel -cnode/corvel.cfg toss -|-A -B -C -D -F -N -Q -S -U"
  "corvel TOSS -q|-q"
  "corvel stat -r|-r -rn"
  "corvel report -|-A -F -Q"
  "corvel clean |-Q ?"
  "corvel send up|upload.zip"
  "corvel -c node/corvel.cfg send upload.zip |NEWS NODELIST SOFTDIST"
  "corvel send upload.zip L|LOCAL"
  "corvel send upload.zip LOCAL -|-A -D -E -F -M -N -Q -R -U -W"
  "corvel send upload.zip LOCAL -D |"
  "corvel check -|--binkd -Q -c"
  "corvel check --binkd up|upload.zip"
  "corvel import |areas.cfg corvel.cfg node upload.zip"
  "corvel import node/corvel.cfg -|--force -o"
  "corvel import node/corvel.cfg -o |node"
  "fendrick -|-Q"
  "fendrick -q up|upload.zip"
)
for c in "${cases[@]}"; do
  line=${c%|*}
  want=${c##*|}
  got=$(complete_line "$line")
  [ "$got" = "$want" ] || fail "'$line': offered '$got', want '$want'"
done

# The switches each command's help lists ("-R[N]" is -R and -RN, "-M<m>" is -M).
for command in toss send fmgr notify help stat clean report; do
  listed=$("$build/corvel" "$command" ? | sed -n '/^<switches>/,$p' |
    sed -n 's/^\(-[A-Z]*\)\(\[N\]\)\{0,1\}.*/\1 \1\2/p' | tr ' ' '\n' |
    sed 's/\[N\]/N/' | sort -u | tr '\n' ' ' | sed 's/ $//')
  offered=$(_corvel_switches "$command" | tr ' ' '\n' | sort -u | tr '\n' ' ' | sed 's/ $//')
  [ -n "$listed" ] && [ "$listed" = "$offered" ] ||
    fail "$command: help lists '$listed', completion offers '$offered'"
done

[ $failures -eq 0 ] && echo "bash completion: all cases passed"
exit $((failures > 0))
