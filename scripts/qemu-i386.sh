#!/bin/sh
# The 32-bit exe's qemu route, for a kernel that runs no 32-bit programs:
# qemu-i386 registered with binfmt_misc for every i386 ELF program, so
# that 32-bit Wine and the exe run emulated.
#
#   qemu-i386.sh register UNDO
#       fetches qemu-i386 (below) and registers it, mounting binfmt_misc
#       first if need be; appends to the file UNDO the shell lines that
#       undo it, last first to be undone, and prints the qemu-i386 it
#       registered. An entry of another name is left as it was; the new
#       one is tried before it. Needs root. Where it cannot, it says why
#       in one line and exits 1.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != register ] || [ -z "${2:-}" ]; then
  echo "usage: qemu-i386.sh register UNDO" >&2
  exit 2
fi
undo=$2

# The qemu route. 32-bit Wine reserves its address space with
# MAP_FIXED_NOREPLACE, which Debian 12's own qemu-user (7.2) does not
# honour: Wine then spends a minute and fails ("failed to map the shared
# user data"). QEMU 8.1 and later honour it, so the route takes qemu-i386
# from Debian's qemu-user of bookworm-backports, fetched by apt (which
# checks it against Debian's archive key) into QEMU_DIR and unpacked
# there, without installing it.
# shellcheck source=debian-archive.sh
. "$here/debian-archive.sh"
BINFMT=/proc/sys/fs/binfmt_misc
BINFMT_ENTRY=calcolatrice-i386
QEMU_DIR=${QEMU_DIR:-$here/../build-qemu}
# i386 ELF programs, executables and shared objects: qemu's own magic and
# mask, written out as binfmt_misc reads them.
I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# qemu_fetch: sets QEMU_I386 to a qemu-i386 that runs 32-bit Wine.
qemu_fetch() {
  mkdir -p "$QEMU_DIR/lists/partial" "$QEMU_DIR/cache/archives/partial"
  QEMU_DIR=$(cd "$QEMU_DIR" && pwd)
  QEMU_I386=$QEMU_DIR/usr/bin/qemu-i386
  [ -x "$QEMU_I386" ] && return
  archive=$(debian_archive qemu-i386.sh)
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "$archive bookworm-backports main" >"$QEMU_DIR/sources.list"
  # The system's own package lists and cache are left alone.
  set -- -o Dir::Etc::SourceList="$QEMU_DIR/sources.list" -o Dir::Etc::SourceParts=- \
    -o Dir::State::Lists="$QEMU_DIR/lists" -o Dir::Cache="$QEMU_DIR/cache"
  if ! apt-get "$@" update -qq >"$QEMU_DIR/apt.log" 2>&1 ||
    ! (cd "$QEMU_DIR" && apt-get "$@" download qemu-user/bookworm-backports) \
      >>"$QEMU_DIR/apt.log" 2>&1 ||
    ! dpkg-deb -x "$QEMU_DIR"/qemu-user_*.deb "$QEMU_DIR"; then
    echo "qemu-i386.sh: cannot fetch qemu-user from bookworm-backports (see $QEMU_DIR/apt.log)," \
      "so the 32-bit exe cannot be run" >&2
    exit 1
  fi
  QEMU_I386=$QEMU_DIR/usr/bin/qemu-i386
}

# binfmt_register: registers QEMU_I386 for i386 ELF programs, as
# `register` says.
binfmt_register() {
  if [ "$(id -u)" != 0 ]; then
    echo "qemu-i386.sh: the qemu route registers qemu with binfmt_misc, which needs root" >&2
    exit 1
  fi
  qemu_fetch
  if [ ! -e "$BINFMT/register" ]; then
    if ! mount -t binfmt_misc binfmt_misc "$BINFMT" 2>/dev/null; then
      echo "qemu-i386.sh: cannot mount binfmt_misc on $BINFMT, so the 32-bit exe cannot be run" >&2
      exit 1
    fi
    echo "umount $BINFMT" >>"$undo"
  fi
  # One of ours that a run cut short by a kill left behind.
  if [ -e "$BINFMT/$BINFMT_ENTRY" ]; then
    echo -1 >"$BINFMT/$BINFMT_ENTRY"
  fi
  # F: the kernel opens qemu now, so it is found from any folder or root.
  if ! printf ':%s:M::%s:%s:%s:F\n' "$BINFMT_ENTRY" "$I386_MAGIC" "$I386_MASK" "$QEMU_I386" \
    >"$BINFMT/register" 2>/dev/null; then
    echo "qemu-i386.sh: binfmt_misc refused the entry for qemu, so the 32-bit exe cannot be run" >&2
    exit 1
  fi
  echo "echo -1 >$BINFMT/$BINFMT_ENTRY" >>"$undo"
}

binfmt_register
echo "$QEMU_I386"
