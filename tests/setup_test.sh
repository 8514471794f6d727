#!/usr/bin/env bash
# setup.sh against stand-ins for dpkg-query, apt-get and id: what it installs
# as root, the apt-get line it prints otherwise, and its exit codes.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/setup_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# dpkg-query -W -f=... PKG: "installed" when PKG is in $FAKE_INSTALLED.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
pkg=$(eval echo \${$#})
case " $FAKE_INSTALLED " in *" $pkg "*) printf installed ;; *) exit 1 ;; esac
EOF
# apt-get: logs its arguments; an install fails when $FAKE_APT_FAILS is set.
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "$*" >>"$FAKE_LOG"
[ "$1" != install ] || [ -z "$FAKE_APT_FAILS" ]
EOF
printf '#!/bin/sh\necho "$FAKE_UID"\n' >"$work/bin/id"
chmod +x "$work/bin/"*

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

all_test="cmake make g++ zip unzip arj lhasa jlha-utils p7zip-full binkd crashmail jamnntpd python3"
all_test+=" libgtest-dev lowdown mandoc man-db dpkg-dev file lintian systemd logrotate"
# name | group | uid | installed | apt fails | exit code | text on stderr | apt-get log
cases=(
  "all there|test|1000|$all_test||0||"
  "missing, not root|test|1000|${all_test/binkd /}||1|apt-get install -y --no-install-recommends binkd|"
  "missing, root|demo|0|cmake make g++ libgtest-dev zip unzip arj lhasa||0|installing jlha-utils p7zip-full|install -y -qq --no-install-recommends jlha-utils p7zip-full"
  "apt-get fails|build|0|cmake|x|100||install -y -qq --no-install-recommends make g++"
  "ci wants the tests' packages|ci|1000|${all_test/lintian /}||1|no-install-recommends lintian|"
  "package tools|package|1000|cmake make g++ file||1|no-install-recommends lowdown dpkg-dev|"
  "unknown group|other|1000|||2|usage:|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name group uid installed aptfails code text log <<<"$c"
  : >"$work/log"
  err=$(FAKE_INSTALLED="$installed" FAKE_UID=$uid FAKE_APT_FAILS=$aptfails \
    FAKE_LOG="$work/log" PATH="$work/bin:$PATH" "$top/setup.sh" "$group" 2>&1 >/dev/null)
  got=$?
  if [ "$code" = 100 ]; then
    [ $got -ne 0 ] || fail "$name: exit 0 after apt-get failed"
  elif [ $got -ne "$code" ]; then
    fail "$name: exit $got, want $code ($err)"
  fi
  if [ -n "$text" ]; then
    [[ "$err" == *"$text"* ]] || fail "$name: stderr lacks '$text': $err"
  elif [ "$code" = 0 ] && [ -n "$err" ]; then
    fail "$name: unexpected output: $err"
  fi
  if [ -n "$log" ]; then
    grep -qx -- "$log" "$work/log" || fail "$name: apt-get not run as '$log': $(cat "$work/log")"
    grep -qx "update -qq" "$work/log" || fail "$name: no apt-get update"
  elif [ -s "$work/log" ]; then
    fail "$name: apt-get run: $(cat "$work/log")"
  fi
done

# Not a Debian system: nothing to check against, the build goes on.
mkdir "$work/bare"
for tool in bash dirname; do ln -s "$(command -v $tool)" "$work/bare/$tool"; done
err=$(PATH="$work/bare" "$top/setup.sh" test 2>&1)
[ $? -eq 0 ] || fail "no dpkg-query: non-zero exit"
[[ "$err" == *"not a Debian system"*"libgtest-dev"* ]] || fail "no dpkg-query: $err"

[ $failures -eq 0 ] && echo "setup.sh: all cases passed"
exit $((failures > 0))
