#!/usr/bin/env bash
# The Debian package: cpack makes corvelline_<version>_<arch>.deb with the
# FHS layout and the control fields it should have, and lintian finds no
# error or warning in it. With --install (as root, as CI runs it) it is
# also installed with dpkg -i, the sample node is tossed by /usr/bin/corvel,
# the man pages and units are found, and dpkg -r leaves nothing behind.
# Usage: tests/package_test.sh BUILD_DIR [--install]
set -uo pipefail
build=$(cd "$1" && pwd)
install=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/package_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  [ $failures -eq 0 ] && echo "package: $1"
  exit $((failures > 0))
}

version=$("$build/corvel" --version | sed 's/.* v//')
deb=$work/corvelline_${version}_$(dpkg --print-architecture).deb
out=$(cd "$build" && cpack -G DEB -B "$work" 2>&1) || fail "cpack: $out"
[ -f "$deb" ] || {
  fail "no $(basename "$deb"): $(ls "$work")"
  finish ""
}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = corvelline ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the program says $version"
for dep in libc6 libstdc++6; do
  [[ "$(field Depends)" == *"$dep ("* ]] || fail "Depends lacks $dep: $(field Depends)"
done
[ "$(field Recommends)" = "zip, unzip, arj, lhasa, jlha-utils, p7zip-full" ] ||
  fail "Recommends: $(field Recommends)"
[ "$(field Suggests)" = binkd ] || fail "Suggests: $(field Suggests)"

dpkg-deb -c "$deb" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}' | sed 's#^\./#/#' >"$work/contents"
outside=$(grep -v '^/usr/' "$work/contents" | grep -vx '/')
[ -z "$outside" ] || fail "paths outside /usr: $outside"
for path in /usr/bin/corvel /usr/bin/fendrick /usr/libexec/corvelline/execute \
  "/usr/libexec/corvelline/corvel.ovl -> execute" \
  /usr/share/man/man1/corvel.1.gz /usr/share/man/man1/fendrick.1.gz \
  /usr/share/man/man1/execute.1.gz /usr/share/man/man1/corvel-import.1.gz \
  /usr/share/man/man5/corvel.cfg.5.gz \
  /usr/share/man/man5/nodes.cfg.5.gz /usr/share/man/man5/areas.cfg.5.gz \
  /usr/share/man/man5/compress.cfg.5.gz /usr/share/man/man5/killfile.cfg.5.gz \
  /usr/share/man/man5/corvel-templates.5.gz /usr/share/man/man1/corvel-check.1.gz \
  /usr/share/doc/corvelline/README.md /usr/share/doc/corvelline/copyright \
  /usr/share/doc/corvelline/changelog.gz /usr/share/doc/corvelline/docs/corvel.cfg.md \
  /usr/share/doc/corvelline/examples/node/corvel.cfg \
  /usr/share/doc/corvelline/contrib/systemd/corvel-toss.path \
  /usr/share/bash-completion/completions/corvel /usr/share/bash-completion/completions/fendrick; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done

lint=$(lintian "$deb" 2>/dev/null | grep -E '^[EW]: ')
[ -z "$lint" ] || fail "lintian: $lint"

[ "$install" = --install ] || finish "built and checked"

# --install: on this machine, as root.
if [ "$(id -u)" != 0 ]; then
  fail "--install needs root"
  finish ""
fi
if dpkg-query -W -f='${db:Status-Status}' corvelline 2>/dev/null | grep -q installed; then
  fail "corvelline is installed already; not touching it"
  finish ""
fi
out=$(dpkg -i "$deb" 2>&1) || fail "dpkg -i: $out"
[ "$(command -v corvel)" = /usr/bin/corvel ] || fail "corvel is not /usr/bin/corvel"

# The sample node, tossed by the installed program.
doc=/usr/share/doc/corvelline
cp -r "$doc/examples/node" "$work/node"
(cd "$work/node" && mkdir -p inbound/second outbound ticout filesout delayed flags templates \
  badtic dupes duperec netmail filebase/NODELIST filebase/SOFTDIST)
cp -r "$doc/examples/inbound/." "$work/node/inbound/"
out=$(cd "$work/node" && /usr/bin/corvel toss -a 2>&1)
code=$?
[ $code -eq 0 ] || fail "toss of the sample node: exit $code: $out"
grep -q 'Well done\.' "$work/node/corvel.log" || fail "no 'Well done.' in the log"
errors=$(grep 'ERROR' "$work/node/corvel.log")
[ -z "$errors" ] || fail "error lines in the log: $errors"
[ -n "$(ls "$work/node/filebase/NODELIST")" ] || fail "nothing stored in filebase/NODELIST"
grep -q '5f3a0001.cv0' "$work/node/corvel.log" || fail "the sample bundle was not unpacked"

for page in "corvel 1" "corvel-import 1" "fendrick 1" "execute 1" "corvel.cfg 5" "nodes.cfg 5" \
  "areas.cfg 5" "compress.cfg 5" "killfile.cfg 5" "corvel-templates 5" "corvel-check 1"; do
  read -r name section <<<"$page"
  where=$(man -w "$section" "$name" 2>&1)
  [ "$where" = "/usr/share/man/man$section/$name.$section.gz" ] || fail "man -w $section $name: $where"
done
out=$(SYSTEMD_LOG_COLOR=0 systemd-analyze verify "$doc"/contrib/systemd/corvel-* 2>&1)
[ $? -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify of the installed units: $out"
bash -c 'source /usr/share/bash-completion/completions/corvel && complete -p corvel fendrick' \
  >/dev/null 2>&1 || fail "the bash completion does not load"

out=$(dpkg -r corvelline 2>&1) || fail "dpkg -r: $out"
dpkg-query -W -f='${db:Status-Status}' corvelline 2>/dev/null | grep -q '^installed' &&
  fail "still installed after dpkg -r"
while read -r path _; do
  [ "$path" = / ] || [ "$path" = /usr/ ] && continue
  case $path in
  /usr/bin/ | /usr/libexec/ | /usr/share/ | /usr/share/doc/ | /usr/share/man/ | /usr/share/man/man?/ | \
    /usr/share/bash-completion/ | /usr/share/bash-completion/completions/) continue ;;
  esac
  [ -e "${path%/}" ] || [ -L "${path%/}" ] && fail "left after dpkg -r: $path"
done <"$work/contents"
finish "built, checked, installed, tossed from /usr/bin, removed"
