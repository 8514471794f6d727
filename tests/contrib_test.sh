#!/usr/bin/env bash
# contrib/: the systemd units pass systemd-analyze verify (a broken one would
# not), the logrotate snippet rotates the log, and binkd's exec masks start a
# toss for every TIC and bundle name, binkd's renamed bundles included. The
# README shows the same exec line.
# Usage: tests/contrib_test.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/contrib_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The units as installed: corvel where the build has it, its man page on MANPATH.
mkdir -p "$work/units" "$work/man/man1"
cp "$top"/contrib/systemd/corvel-* "$work/units/"
sed -i "s#/usr/bin/corvel#$build/corvel#" "$work"/units/*.service
cp "$build/man/corvel.1.gz" "$work/man/man1/"
verify() {
  MANPATH="$work/man" SYSTEMD_LOG_COLOR=0 systemd-analyze verify "$@" 2>&1
}
out=$(verify "$work"/units/*)
[ $? -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify: $out"
sed 's/^Type=oneshot/Type=oneshot-please/' "$work/units/corvel-toss.service" >"$work/broken.service"
[ -n "$(verify "$work/broken.service")" ] || fail "a broken unit passes verify"
grep -q '^PathChanged=/var/lib/fido/node/inbound$' "$top/contrib/systemd/corvel-toss.path" ||
  fail "corvel-toss.path does not watch the inbound"

# logrotate, on a copy that names a log here and the user running the test.
me=$(id -un)
group=$(id -gn)
mkdir "$work/node"
printf 'a log line\n' >"$work/node/corvel.log"
sed -e "s#/var/lib/fido/node#$work/node#" -e "s/ ftn ftn/ $me $group/" \
  "$top/contrib/logrotate/corvelline" >"$work/logrotate.conf"
out=$(logrotate -f -s "$work/state" "$work/logrotate.conf" 2>&1)
[ $? -eq 0 ] && [ -z "$out" ] || fail "logrotate: $out"
[ -f "$work/node/corvel.log.1" ] && [ -f "$work/node/corvel.log" ] ||
  fail "logrotate did not rotate corvel.log: $(ls "$work/node")"

# binkd's exec masks, matched as binkd does: the lower-cased name against
# each mask with sh patterns.
exec_line=$(grep '^exec ' "$top/contrib/binkd/binkd-corvelline.conf")
read -ra masks <<<"${exec_line##*\" }"
[ ${#masks[@]} -gt 0 ] || fail "no exec line in contrib/binkd"
starts_toss() {
  local name=${1,,} mask
  for mask in "${masks[@]}"; do
    # shellcheck disable=SC2053
    [[ $name == $mask ]] && return 0
  done
  return 1
}
for name in 5f3a0001.tic E3537C33.TIC e3537c33.cv0 e3537c33.cvz e3537c33.cv0.1 E3537C33.CV0.12 \
  e3537c33.c00 e3537c33.c0a.3 e3537c33.z1c e3537c33.z1c.2; do
  starts_toss "$name" || fail "$name does not start a toss"
done
for name in NODELIST.123 00000001.pkt e3537c33.su0 readme.txt; do
  starts_toss "$name" && fail "$name starts a toss"
done
grep -qF "$exec_line" "$top/README.md" || fail "README.md lacks the exec line: $exec_line"

[ $failures -eq 0 ] && echo "contrib: units, logrotate and binkd masks checked"
exit $((failures > 0))
