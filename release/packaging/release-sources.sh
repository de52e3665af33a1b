#!/bin/sh
# release-sources.sh DIST CACHE VERSION BUILD_DIR...: puts beside the
# release in DIST the sources it must carry:
# - the project's own, calcolatrice-VERSION.tar.gz (VERSION as the
#   builds' record of the facts gives it): the sources, as
#   sources.sh takes them (files and symbolic links), under one folder of
#   that name; the archive is
#   then put in order and dated like the other tarballs;
# - the exact source of the C library that the static programs of the
#   BUILD_DIRs hold, as each build named it in libc-source.txt
#   ("glibc-source VERSION"): Debian's package of it, as the record
#   CACHE/libc.lock names it and scripts/libc.sh fetched and checked it
#   when the builds were configured, checked here again against the
#   record's SHA256; and the record itself, libc.lock. Nothing is fetched
#   here. Where that source is not the record's, or not there, the script
#   says which and why in one line and fails: no program leaves without
#   its source.
set -eu

dist=$1
cache=$(mkdir -p "$2" && cd "$2" && pwd)
version=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

name=calcolatrice-$version
# The sources (sources.sh), under one folder, in an archive put in order
# and dated like the other tarballs.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
sh "$here/sources.sh" "$tree/$name"
(cd "$tree" && find "$name" \( -type f -o -type l \) -print0 | LC_ALL=C sort -z |
  tar --null -T - -czf "$(cd "$dist" && pwd)/$name.tar.gz")

# cannot PACKAGE VERSION WHY: says the source cannot be had, and fails.
cannot() {
  echo "make package: $1 $2, the source of the C library in the static programs," \
    "cannot be had: $3" >&2
  exit 1
}

record=$cache/libc.lock
for build in "$@"; do
  [ ! -f "$build/libc-source.txt" ] || cat "$build/libc-source.txt"
done | sort -u | while read -r package wanted; do
  [ -f "$record" ] || cannot "$package" "$wanted" "there is no record $record"
  line=$(awk -v p="$package" -v v="$wanted" '$1 == p && $3 == v' "$record")
  [ -n "$line" ] || cannot "$package" "$wanted" \
    "$record names another version: build the static programs again (make linux)"
  file=$(echo "$line" | cut -d' ' -f4)
  want=$(echo "$line" | cut -d' ' -f5)
  got=$( (sha256sum <"$cache/$file" || true) 2>/dev/null | cut -d' ' -f1)
  [ "$got" = "$want" ] ||
    cannot "$package" "$wanted" "$cache/$file is missing or not the record's"
  cp "$cache/$file" "$dist/$file"
  cp "$record" "$dist/libc.lock"
done
