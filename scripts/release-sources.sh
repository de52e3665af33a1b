#!/bin/sh
# release-sources.sh DIST CACHE BUILD_DIR...: puts beside the release in
# DIST the sources it must carry:
# - the project's own, calcolatrice-VERSION.tar.gz: the sources, as
#   sources.sh takes them, under one folder of that name; the archive is
#   then put in order and dated like the other tarballs;
# - the exact source of each C library that a static program of the
#   BUILD_DIRs holds, as its build named it in libc-source.txt
#   ("glibc-source VERSION"): Debian's package of it, fetched by apt from
#   the archive this system is configured with, which checks it against
#   the archive's signed hashes. It is kept in CACHE, and a copy there
#   whose SHA256 is the one apt's lists give is used again without a
#   download. Where that source cannot be had, the script says which and
#   why in one line and fails: no program leaves without its source.
set -eu

dist=$1
cache=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

version=$(sed -n 's/^project(calcolatrice VERSION \([^ ]*\) .*/\1/p' "$top/CMakeLists.txt")
name=calcolatrice-$version
# The sources (sources.sh), under one folder, in an archive put in order
# and dated like the other tarballs.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
sh "$here/sources.sh" "$tree/$name"
(cd "$tree" && find "$name" -type f -print0 | LC_ALL=C sort -z |
  tar --null -T - -czf "$(cd "$dist" && pwd)/$name.tar.gz")

# sha256 PACKAGE VERSION: the SHA256 apt's lists give that package's file.
sha256() { apt-cache show "$1=$2" 2>/dev/null | sed -n 's/^SHA256: //p' | head -n 1; }
# cannot PACKAGE VERSION WHY: says the source cannot be had, and fails.
cannot() {
  echo "make package: $1 $2, the source of the C library in the static programs," \
    "cannot be had: $3" >&2
  exit 1
}

mkdir -p "$cache"
for build in "$@"; do
  [ ! -f "$build/libc-source.txt" ] || cat "$build/libc-source.txt"
done | sort -u | while read -r package wanted; do
  deb=${package}_${wanted#*:}_all.deb
  want=$(sha256 "$package" "$wanted")
  if [ -z "$want" ] && [ "$(id -u)" = 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || true
    want=$(sha256 "$package" "$wanted")
  fi
  [ -n "$want" ] || cannot "$package" "$wanted" "apt's lists do not have that version"
  if [ ! -f "$cache/$deb" ] || [ "$(sha256sum <"$cache/$deb" | cut -d' ' -f1)" != "$want" ]; then
    rm -f "$cache/$deb"
    said=$(cd "$cache" && apt-get download -q "$package=$wanted" 2>&1 >/dev/null) || true
    [ -f "$cache/$deb" ] ||
      cannot "$package" "$wanted" "$(printf '%s' "$said" | grep -v unsandboxed | tr '\n' ' ')"
  fi
  cp "$cache/$deb" "$dist/$deb"
done
