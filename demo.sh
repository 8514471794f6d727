#!/usr/bin/env bash
# Builds Corvelline and tosses the sample node of examples/ in a scratch copy,
# announcing what arrived, then prints the log, what landed where and the
# announcement. Usage: ./demo.sh [workdir]
set -uo pipefail
top=$(cd "$(dirname "$0")" && pwd)
# The compiler, CMake and the sample node's archivers; as root it installs
# what is missing.
"$top/setup.sh" demo || exit 1
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build "$top/build" -j"$(nproc)" --target corvel fendrick execute >/dev/null || exit 1

work=${1:-$(mktemp -d /tmp/corvel-demo.XXXXXX)}
mkdir -p "$work"
rm -rf "$work/node"
cp -r "$top/examples/node" "$work/node"
cd "$work/node" || exit 1
mkdir -p inbound/second outbound ticout filesout delayed flags templates badtic dupes \
  duperec netmail filebase/NODELIST filebase/SOFTDIST
if [ -d "$top/examples/inbound" ]; then
  cp -r "$top/examples/inbound/." inbound/
fi

echo "== corvel toss -a (in $work/node)"
"$top/build/corvel" toss -a
rc=$?
echo "== exit code $rc"
echo "== corvel.log"
cat corvel.log 2>/dev/null
echo "== files"
find . -type f ! -name '*.cfg' | sort
echo "== the announcement (announce.txt, from templates/annfile.tpl)"
cat announce.txt 2>/dev/null || echo "(none)"
