#!/bin/sh
# reprotest.sh [STORE]: builds the release packages twice with Debian's
# reprotest, from a copy of the sources (sources.sh), varying between the two
# builds everything reprotest can vary here, and compares the packages
# byte for byte. When they differ, it prints the start of diffoscope's
# text report, whose whole is in STORE/diffoscope.txt (STORE defaults to
# build-reprotest).
#
# Varied: the environment, the build path, the kernel's reported version,
# ASLR, the number of CPUs, the clock (faketime), the order of files in a
# folder (disorderfs), the host and domain names, HOME, the locale, PATH,
# the time zone and the umask. Left off:
# - user_group: it builds as another user, which needs users set up for
#   it (reprotest's user_group.available); these machines have none.
set -eu

store=${1:-build-reprotest}
variations=+all,-user_group
# How many lines of diffoscope's report to print: enough to see where the
# packages part, not a whole disassembly.
report_lines=150

here=$(cd "$(dirname "$0")" && pwd)

# The sources, dated as the release's packages are (release/epoch.cmake):
# the copy is no git checkout, so it would date them otherwise.
epoch=$(cmake -P "$here/../release/epoch.cmake")
rm -rf "$store"
mkdir -p "$store"
store=$(cd "$store" && pwd)
source=$(mktemp -d)
trap 'rm -rf "$source"' EXIT
sh "$here/../release/packaging/sources.sh" "$source"
# The C library the static programs are built from, as its record names
# it, and its source: chosen and fetched here where they are not yet, so
# that both builds take them from there and fetch nothing (apt would not
# work under reprotest's clock).
cache=$(cd "$here/.." && pwd)/build-sources
for arch in amd64 arm64; do
  sh "$here/../scripts/libc.sh" root "$cache" "$arch" >/dev/null
done

# The cache's path, quoted for the shell reprotest runs the build by.
quoted_cache="'$(printf '%s' "$cache" | sed "s/'/'\\\\''/g")'"

echo "reprotest: two builds of make package, varying $variations"
if reprotest --verbosity 0 --variations "$variations" --store-dir "$store/artifacts" \
  --diffoscope-arg=--exclude-directory-metadata=yes \
  --diffoscope-arg="--text=$store/diffoscope.txt" \
  -s "$source" \
  "SOURCE_DATE_EPOCH=$epoch SOURCES_CACHE=$quoted_cache make package TESTS=OFF" \
  'dist/*' >"$store/reprotest.log" 2>&1; then
  echo "ok   reprotest: the packages are the same, byte for byte"
  exit 0
fi
echo "FAIL reprotest: the two builds differ, or one failed (its log: $store/reprotest.log)"
if [ -s "$store/diffoscope.txt" ]; then
  echo "The start of diffoscope's report ($store/diffoscope.txt):"
  head -n "$report_lines" "$store/diffoscope.txt"
else
  tail -n 40 "$store/reprotest.log"
fi
exit 1
