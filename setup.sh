#!/usr/bin/env bash
# Installs the Debian packages that building, the demo, the tests or CI need.
# Usage: ./setup.sh [build|package|demo|test|ci]   (default: test)
#   build    the compiler and CMake
#   package  build + what the man pages and cpack's .deb are made with
#   demo     build + GoogleTest (the demo configures the tree the tests
#            share) + the archivers of the sample node
#   test     demo + binkd, crashmail, jamnntpd, the man page converter,
#            linter and reader, the package tools, systemd-analyze, logrotate
#   ci       what .ci/run needs: the same as test
# As root, what is missing is installed with apt-get. Otherwise the script
# prints the apt-get line that installs it and exits with 1. Nothing to do:
# exit 0, quietly. CORVEL_NO_SETUP=1 skips the check (another distribution,
# or the packages installed by other means).
set -euo pipefail

what=${1:-test}
build=(cmake make g++)
archivers=(zip unzip arj lhasa jlha-utils p7zip-full)
partners=(binkd crashmail jamnntpd python3)
# lowdown turns docs/*.md into man pages, mandoc lints them and man-db
# renders them; cpack's .deb takes its Depends from dpkg-shlibdeps
# (dpkg-dev, file), lintian checks it; systemd-analyze and logrotate check the units and the snippet in contrib/.
tests=(libgtest-dev lowdown mandoc man-db dpkg-dev file lintian systemd logrotate)
case "$what" in
build) want=("${build[@]}") ;;
package) want=("${build[@]}" lowdown dpkg-dev file) ;;
demo) want=("${build[@]}" libgtest-dev "${archivers[@]}") ;;
test) want=("${build[@]}" "${archivers[@]}" "${partners[@]}" "${tests[@]}") ;;
ci) want=("${build[@]}" "${archivers[@]}" "${partners[@]}" "${tests[@]}") ;;
*)
  echo "usage: $0 [build|package|demo|test|ci]" >&2
  exit 2
  ;;
esac

[ "${CORVEL_NO_SETUP:-}" = 1 ] && exit 0
if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup.sh: not a Debian system; make sure these (Debian names) are installed:" \
    "${want[*]}" >&2
  exit 0
fi

missing=()
for pkg in "${want[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" != 0 ]; then
  echo "setup.sh: missing packages for '$what': ${missing[*]}" >&2
  echo "Install them as root with:" >&2
  echo "  $line" >&2
  exit 1
fi
echo "setup.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
