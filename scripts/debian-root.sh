# shellcheck shell=sh
# Sourced by the scripts that try the program or the README on a fresh
# Debian system; not a command of its own. The sourcing script sets
# `here` to the scripts folder. Needs root and the archive apt uses.
: "${here:?the sourcing script sets here}"
# shellcheck source=debian-archive.sh
. "$here/debian-archive.sh"

# shellcheck source=at-exit.sh
. "$here/at-exit.sh"

# debian_root_remove ROOT: unmounts what debian_root mounted in ROOT and
# removes it; never while anything is still mounted in it, as /dev is the
# system's own.
debian_root_remove() {
  umount -R "$1/dev" 2>/dev/null || true
  umount "$1/proc" "$1/sys" 2>/dev/null || true
  if grep -q " $1/" /proc/mounts; then
    echo "left $1 in place: something is still mounted in it" >&2
    return
  fi
  rm -rf --one-file-system "$1"
}

# debian_root NAME SUITE: makes a minimal Debian of SUITE (bullseye,
# bookworm, trixie) with debootstrap, from the archive this system's apt
# uses, with /proc, /sys and /dev mounted in it, and sets ROOT to its
# folder, which is removed when the script ends. Where it cannot, it says
# so in one line, as NAME, and exits 1.
debian_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "$1: debootstrap and chroot need root" >&2
    exit 1
  fi
  sh "$here/ensure-deps.sh" setup
  archive=$(debian_archive "$1")
  ROOT=$(mktemp -d "/var/tmp/calcolatrice-$2.XXXXXX")
  at_exit "debian_root_remove '$ROOT'"
  echo "== debootstrap: a minimal Debian $2 in $ROOT, from $archive"
  if ! debootstrap --variant=minbase "$2" "$ROOT" "$archive" >"$ROOT.log" 2>&1; then
    tail -n 20 "$ROOT.log"
    rm -f "$ROOT.log"
    echo "FAIL $1: debootstrap could not make a Debian $2 root" >&2
    exit 1
  fi
  rm -f "$ROOT.log"
  cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
  mount -t proc proc "$ROOT/proc"
  mount -t sysfs sys "$ROOT/sys"
  mount --rbind /dev "$ROOT/dev"
}
