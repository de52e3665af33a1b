#!/bin/sh
# A fresh Debian system to try the program or the README in: the fixture
# of the release's checks on Debian 11 and of the set-up's on Debian 12
# and 13.
#
#   debian-root.sh make SUITE ROOT [FROM=TO...]
#       makes a minimal Debian of SUITE (bullseye, bookworm, trixie) in
#       ROOT with debootstrap, from the archive this system's apt uses,
#       with /proc, /sys and /dev mounted in it, and copies each FROM (a
#       file or a folder; @sources for the sources, as sources.sh takes
#       them) to ROOT/TO; a ROOT left by an earlier run goes first
#   debian-root.sh remove ROOT
#       unmounts what make mounted in ROOT and removes it; never while
#       anything is still mounted in it, as /dev is the system's own
#
# Needs root. Where it cannot make the root, it says so in one line and
# exits 1.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=debian-archive.sh
. "$here/debian-archive.sh"

# remove ROOT: as `remove` says.
remove() {
  umount -R "$1/dev" 2>/dev/null || true
  umount "$1/proc" "$1/sys" 2>/dev/null || true
  if grep -q " $1/" /proc/mounts; then
    echo "debian-root.sh: left $1 in place: something is still mounted in it" >&2
    exit 1
  fi
  rm -rf --one-file-system "$1" "$1.log"
}

case "${1:-}:$#" in
  remove:2)
    remove "$2"
    echo "debian-root.sh: removed $2"
    exit 0
    ;;
  make:[3-9] | make:[1-9][0-9]) ;;
  *)
    echo "usage: debian-root.sh make SUITE ROOT [FROM=TO...] | debian-root.sh remove ROOT" >&2
    exit 2
    ;;
esac
suite=$2
root=$3
shift 3
if [ "$(id -u)" != 0 ]; then
  echo "debian-root.sh: debootstrap and chroot need root" >&2
  exit 1
fi
archive=$(debian_archive debian-root.sh)
remove "$root"
mkdir -p "$root"
echo "debian-root.sh: a minimal Debian $suite in $root, from $archive"
if ! debootstrap --variant=minbase "$suite" "$root" "$archive" >"$root.log" 2>&1; then
  tail -n 20 "$root.log"
  echo "debian-root.sh: debootstrap could not make a Debian $suite root (its log: $root.log)" >&2
  exit 1
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --rbind /dev "$root/dev"
for pair in "$@"; do
  mkdir -p "$(dirname "$root/${pair#*=}")"
  if [ "${pair%%=*}" = @sources ]; then
    sh "$here/sources.sh" "$root/${pair#*=}"
  else
    cp -R "${pair%%=*}" "$root/${pair#*=}"
  fi
  echo "debian-root.sh: ${pair%%=*} is /${pair#*=} there"
done
