#!/bin/sh
# relink_test.sh DIST UNPACKED WORK: what the GNU C Library's licence lets
# a user do with a static program: build it again from the release's
# source archive in DIST alone, in a fresh folder in WORK, against another
# build of the C library, by the commands that the x86_64 tarball's
# NOTICES (unpacked in UNPACKED) give. The other build is the release's
# own, made as those NOTICES say: the amd64 packages that the record in
# DIST (libc.lock) names, from the cache they were fetched into
# (SOURCES_CACHE, build-sources/ by default), each unpacked into a new
# folder with dpkg-deb. The program so made must have taken the C library
# from that folder, and pass the end-to-end tests.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
dist=$1
unpacked=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
x86_64=$(basename "$dist"/calcolatrice-*-linux-"$(uname -m)".tar.gz .tar.gz)
libc=$work/another-libc
mkdir "$libc" "$work/relink"
cache=${SOURCES_CACHE:-$here/../build-sources}
awk '$2 == "amd64" { print $4 }' "$dist/libc.lock" | while read -r file; do
  dpkg-deb -x "$cache/$file" "$libc"
done
version=${x86_64#calcolatrice-}
version=${version%-linux-*}
cp "$dist/calcolatrice-$version.tar.gz" "$work/relink/"
notices=$unpacked/$x86_64/NOTICES
# FOLDER is the folder, quoted for the shell the commands are run by, as
# a user types a path that holds a blank.
quoted="'$(printf '%s' "$libc" | sed "s/'/'\\\\''/g")'"
commands=$(sed -n '/^To link the program against another build/,/^The program is then/p' "$notices" |
  sed -n 's/^    //p' | sed "s|FOLDER|$quoted|g")
relinked=$work/relink/calcolatrice-$version/$(sed -n '/^To link the program against another build/,$p' "$notices" |
  sed -n 's/^The program is then \(.*\)\.$/\1/p' | head -n 1)
echo "The x86_64 program built from the source archive against another C library:"
printf '%s\n' "$commands" | sed 's/^/     $ /'
if ! (cd "$work/relink" && sh -eu -c "$commands") >"$work/relink.log" 2>&1; then
  echo "FAIL the commands of $x86_64/NOTICES failed:"
  tail -n 30 "$work/relink.log"
  exit 1
fi
map=$(dirname "$relinked")/calcolatrice.map
if ! grep -q "^$libc/usr/lib/x86_64-linux-gnu/libc\.a(" "$map" ||
  grep -v "$libc/" "$map" | grep -q '/libc\.a('; then
  echo "FAIL $relinked did not take its C library from $libc alone (its map: $map)"
  exit 1
fi
echo "ok   $relinked took its C library from $libc"
exec python3 "$here/dialogo_test.py" -- "$relinked"
