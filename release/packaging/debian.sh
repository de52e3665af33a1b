#!/bin/sh
# debian.sh PART ARCHIVE CACHE: the Debian source package and the .deb it
# builds, made by Debian's own tools (dpkg-buildpackage, debhelper, by
# debian/) from the release's source archive ARCHIVE
# (calcolatrice-VERSION.tar.gz), and put in PART: the .dsc and the source
# tarball it names (the package is native: its version is the project's),
# the .deb, the .buildinfo that records its build, and the .changes of
# them all.
#
# The archive is unpacked under umask 022 in a folder of its own, and
# built there in the same environment on every machine, as the
# .buildinfo records the environment: Debian's own PATH, the C.UTF-8
# locale, UTC, one job, and SOURCE_DATE_EPOCH (the changelog's date,
# unless given). The .buildinfo is dated as the release's files are
# (SOURCE_DATE_EPOCH), not when it was built. Where CACHE holds the
# release's own .buildinfo (a rebuild's, given with its libc.lock) and
# that records the same files with the same sums, it is kept as it was
# given, and each line of this machine's that differs is said. The
# .changes is then written again, of the .buildinfo kept.
set -eu

part=$(cd "$1" && pwd)
archive=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
cache=$3
umask 022
name=$(basename "$archive" .tar.gz)
# dpkg-buildflags maps the build folder out of what the compiler writes
# (-ffile-prefix-map) only where its path holds no blank, which a
# clone's may: the build is made in a folder of /tmp's.
work=$(mktemp -d /tmp/calcolatrice-debian.XXXXXXXX)
trap 'rm -rf "$work"' EXIT
tar -xzf "$archive" -C "$work"
cd "$work/$name"

epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -S Timestamp)}
# debian_env COMMAND...: runs COMMAND in the build's environment.
debian_env() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work" LC_ALL=C.UTF-8 TZ=UTC0 \
    SOURCE_DATE_EPOCH="$epoch" "$@"
}
debian_env dpkg-buildpackage --no-sign -j1

buildinfo=$(ls ../*.buildinfo)
sed -i "s/^Build-Date: .*/Build-Date: $(date -u -R -d "@$epoch")/" "$buildinfo"
given=$cache/$(basename "$buildinfo")
if [ -f "$given" ]; then
  # sums FILE: the SHA-256 of the files it records.
  sums() { sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p;}' "$1"; }
  if [ "$(sums "$given")" = "$(sums "$buildinfo")" ]; then
    diff "$given" "$buildinfo" | sed -n "s/^> /make package: the build differs from the release's record $(basename "$given"): /p"
    cp "$given" "$buildinfo"
  else
    echo "make package: the .deb or the .dsc differs from those $given records" >&2
  fi
fi
debian_env dpkg-genchanges -O"$(ls ../*.changes)"
cp ../*.dsc ../*.tar.xz ../*.deb ../*.buildinfo ../*.changes "$part/"
