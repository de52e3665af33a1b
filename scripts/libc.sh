#!/bin/sh
# The C library that the static programs are built from: one glibc, the
# same for every processor, chosen once, fetched from Debian's archive and
# checked, and never the build machine's own.
#
#   libc.sh root CACHE ARCH
#       makes sure of the record CACHE/libc.lock (choosing the C library
#       where there is none yet, as `resolve` does), of the packages it
#       names for the Debian architecture ARCH (amd64, arm64) and of
#       glibc-source, each in CACHE with the SHA256 the record gives
#       (fetched again where one is missing or differs), and of the
#       folder they are unpacked into; prints that folder. Where the record
#       and its packages are there, it asks apt nothing.
#   libc.sh resolve CACHE
#       chooses afresh: the newest glibc that apt serves for this machine's
#       Debian release, security updates included, one version for
#       libc6-dev and libc6 on amd64 and arm64 and for glibc-source, and
#       the newest linux-libc-dev (the kernel's headers) for both; fetches
#       those packages with `apt-get download` (no install, so nothing on
#       this machine changes), checks each against the SHA256 of apt's
#       signed lists, and writes the record: each package, architecture,
#       version, file and SHA256, a line each
#
# As root, resolve adds the arm64 architecture to apt where it lacks it,
# and updates apt's lists first; root does so too where the record's
# packages are neither in CACHE nor in apt's lists (a record given for a
# rebuild, on a fresh machine). Where a package cannot be had, it says
# which, at which version and why, in one line, and exits 1: nothing falls
# back to the machine's own C library.
set -eu
# shellcheck source=scripts/apt.sh
. "$(dirname "$0")/apt.sh"

usage() {
  echo "usage: libc.sh root CACHE ARCH | libc.sh resolve CACHE" >&2
  exit 2
}
case "${1:-}:$#" in
  root:3 | resolve:2) ;;
  *) usage ;;
esac
command=$1
mkdir -p "$2"
cache=$(cd "$2" && pwd)
record=$cache/libc.lock
# The architectures whose C library the static programs hold.
arches="amd64 arm64"

# cannot PACKAGE VERSION WHY: says that package cannot be had, and fails.
cannot() {
  echo "libc.sh: $1 $2, of the C library the static programs are built from, cannot be had: $3" >&2
  exit 1
}

# served PACKAGE[:ARCH]...: what apt's lists have of those packages, a
# line for each version: package, architecture, version, file, SHA256.
# One question for all: apt-cache reads every list each time it is asked.
served() {
  apt-cache show "$@" 2>/dev/null | awk '
    /^Package: / { package = $2 } /^Architecture: / { arch = $2 } /^Version: / { version = $2 }
    /^Filename: / { n = split($2, path, "/"); file = path[n] } /^SHA256: / { sum = $2 }
    /^$/ { if (package != "") print package, arch, version, file, sum; package = "" }
    END { if (package != "") print package, arch, version, file, sum }' | sort -u
}

# newest PACKAGE ARCH: the newest version of that package that the lines
# of `served` on standard input name.
newest() {
  best=""
  # shellcheck disable=SC2013
  for version in $(awk -v p="$1" -v a="$2" '$1 == p && $2 == a { print $3 }'); do
    if [ -z "$best" ] || dpkg --compare-versions "$version" gt "$best"; then
      best=$version
    fi
  done
  echo "$best"
}

# fetch: makes sure that each package of the lines on standard input
# (package, architecture, version, file, SHA256) is in CACHE as that file,
# with that SHA256: kept where it is, fetched where it is not, all in one
# download.
fetch() {
  missing=""
  while read -r package arch version file sum; do
    if [ ! -f "$cache/$file" ] || [ "$(sha256sum <"$cache/$file" | cut -d' ' -f1)" != "$sum" ]; then
      rm -f "$cache/$file"
      missing="$missing$package $arch $version $file $sum
"
    fi
  done
  [ -n "$missing" ] || return 0
  wanted=$(printf '%s' "$missing" | awk '{ print ($2 == "all" ? $1 : $1 ":" $2) "=" $3 }')
  # shellcheck disable=SC2086,SC2046
  have=$(served $(printf '%s\n' $wanted | sed 's/=.*//'))
  # A record given without its packages (a rebuild's), on a machine whose
  # apt has not been set up for them yet: as root, it is.
  unserved=$(printf '%s' "$missing" | while read -r package arch version _ _; do
    echo "$have" | grep -q "^$package $arch $version " || echo "$package"
  done)
  if [ -n "$unserved" ] && [ "$(id -u)" = 0 ]; then
    prepare_apt
    # shellcheck disable=SC2086,SC2046
    have=$(served $(printf '%s\n' $wanted | sed 's/=.*//'))
  fi
  printf '%s' "$missing" | while read -r package arch version file sum; do
    echo "$have" | grep -q "^$package $arch $version " || cannot "$package:$arch" "$version" \
      "apt's lists do not have that version (make update-libc chooses the newest)"
  done
  # shellcheck disable=SC2086
  said=$(cd "$cache" && apt-get download -q $wanted 2>&1 >/dev/null) || true
  printf '%s' "$missing" | while read -r package arch version file sum; do
    [ -f "$cache/$file" ] || cannot "$package:$arch" "$version" \
      "apt-get download: $(printf '%s' "$said" | grep -v unsandboxed | tr '\n' ' ')"
    got=$(sha256sum <"$cache/$file" | cut -d' ' -f1)
    if [ "$got" != "$sum" ]; then
      rm -f "$cache/$file"
      cannot "$package:$arch" "$version" "the file fetched has SHA256 $got, not $sum"
    fi
  done
}

# prepare_apt: as root, adds to apt the architectures of the record that
# it lacks, and updates apt's lists.
prepare_apt() {
  for foreign in $arches; do
    if ! dpkg --print-foreign-architectures | grep -qx "$foreign" &&
      [ "$(dpkg --print-architecture)" != "$foreign" ]; then
      dpkg --add-architecture "$foreign"
    fi
  done
  apt_update ||
    cannot glibc "(the newest)" "apt-get update failed: $(printf '%s' "$apt_said" | tr '\n' ' ')"
}

resolve() {
  if [ "$(id -u)" = 0 ]; then
    prepare_apt
  fi
  names="glibc-source"
  for arch in $arches; do
    names="$names libc6-dev:$arch libc6:$arch linux-libc-dev:$arch"
  done
  # shellcheck disable=SC2086
  lists=$(served $names)
  glibc=$(echo "$lists" | newest glibc-source all)
  [ -n "$glibc" ] || cannot glibc-source "(the newest)" "apt's lists have no version of it"
  linux=$(echo "$lists" | newest linux-libc-dev amd64)
  chosen=""
  for arch in $arches; do
    for package in libc6-dev libc6 linux-libc-dev; do
      want=$glibc
      [ "$package" != linux-libc-dev ] || want=$linux
      version=$(echo "$lists" | newest "$package" "$arch")
      [ -n "$version" ] || cannot "$package:$arch" "(the newest)" \
        "apt's lists have no version of it (as root: dpkg --add-architecture $arch && apt-get update)"
      [ "$version" = "$want" ] || cannot "$package:$arch" "$version" \
        "the newest served, where the others' is $want: choose again once the archive serves one version"
      chosen="$chosen$package $arch $version
"
    done
  done
  lines=""
  for entry in "glibc-source all $glibc" $(printf '%s' "$chosen" | tr ' ' ':'); do
    entry=$(echo "$entry" | tr ':' ' ')
    line=$(echo "$lists" | awk -v e="$entry" 'index($0, e " ") == 1' | head -n 1)
    # shellcheck disable=SC2086
    set -- $line
    [ $# = 5 ] || cannot "$entry" "" "apt's lists give no file or SHA256 for it"
    lines="$lines$line
"
  done
  printf '%s' "$lines" | fetch
  {
    echo "# The C library that the static programs are built from: each Debian"
    echo "# package, its architecture, version, file and SHA256, as apt's signed"
    echo "# lists gave them when it was chosen (scripts/libc.sh)."
    printf '%s' "$lines"
  } >"$record.new"
  mv "$record.new" "$record"
  # Folders unpacked from another choice go.
  for folder in "$cache"/*-glibc-*; do
    [ -d "$folder" ] || continue
    case "$folder" in
      */*-glibc-"$glibc"-linux-"$linux") ;;
      *) rm -rf "$folder" ;;
    esac
  done
  echo "libc.sh: the static programs' C library is glibc $glibc, with Linux $linux's headers ($record)"
}

# One at a time: two builds configured together share the cache.
exec 9>"$cache/.lock"
flock 9

if [ "$command" = resolve ] || [ ! -f "$record" ]; then
  resolve >&2
  [ "$command" = root ] || exit 0
fi

arch=$3
# The record's lines for ARCH, and glibc-source's.
entries=$(awk -v arch="$arch" '!/^#/ && ($2 == arch || $2 == "all")' "$record")
echo "$entries" | grep -q "^libc6-dev $arch " ||
  cannot "libc6-dev:$arch" "(any)" "$record names no such package"
glibc=$(echo "$entries" | awk '$1 == "libc6-dev" { print $3 }')
linux=$(echo "$entries" | awk '$1 == "linux-libc-dev" { print $3 }')
echo "$entries" | fetch

folder=$cache/$arch-glibc-$glibc-linux-$linux
if [ ! -f "$folder/.unpacked" ]; then
  rm -rf "$folder" "$folder.new"
  mkdir "$folder.new"
  echo "$entries" | while read -r package parch version file sum; do
    [ "$parch" = all ] || dpkg-deb -x "$cache/$file" "$folder.new"
  done
  echo "$entries" | grep -v ' all ' >"$folder.new/.unpacked"
  mv "$folder.new" "$folder"
fi
echo "$folder"
