# shellcheck shell=sh
# Sourced by the scripts that run Windows programs under Wine; not a
# command of its own. The sourcing script sets `here` to the scripts
# folder.
: "${here:?the sourcing script sets here}"
export WINEDEBUG=-all
# No offer to install Mono or Gecko: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

# without_aslr SCRIPT [ARG...]: runs the calling script again with the
# kernel's address randomisation off, for it and everything it starts,
# unless that is done already; call it first. Debian's Wine has no
# preloader, which would keep the addresses Wine needs free, so now and
# then a randomly placed mapping takes the page of the shared user data
# at 0x7ffe0000: the program ends with status 1 before it starts ("failed
# to map the shared user data", seen once in about 400 starts of the
# 64-bit exe). Without randomisation the layout is the same every time.
without_aslr() {
  if [ -z "${CALCOLATRICE_NO_ASLR:-}" ]; then
    CALCOLATRICE_NO_ASLR=1 exec setarch "$(uname -m)" -R sh "$@"
  fi
}

# shellcheck source=at-exit.sh
. "$here/at-exit.sh"

# emulator_of BUILD_DIR: the command that runs that cross build's program
# here (a Windows build's Wine loader, say), as its toolchain file chose
# it (CMAKE_CROSSCOMPILING_EMULATOR).
emulator_of() {
  sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' "$1/CMakeCache.txt"
}

# wine_start FOLDER LOADER64 [LOADER32]: a new prefix in FOLDER/wineprefix
# and one wineserver kept alive until the calling script ends, whatever
# happens (each program would otherwise start a server of its own, which
# costs seconds). With LOADER32, the prefix runs 32-bit programs as well.
# The first program after the server starts, and the first 32-bit one,
# can stall for a minute, so each loader runs once here, before any test.
wine_start() {
  WINEPREFIX="$(cd "$1" && pwd)/wineprefix"
  export WINEPREFIX
  # A server left running by a run that was cut short would serve the new
  # prefix too, if it came to the same inode.
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
  fi
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineserver -p
  at_exit 'wineserver -k 2>/dev/null || true'
  if [ -n "${3:-}" ]; then
    # Booted by the 32-bit loader, which sets up the prefix's 32-bit half
    # too.
    "$3" wineboot.exe -i >/dev/null 2>&1
    "$3" 'C:\windows\syswow64\cmd.exe' /c exit </dev/null >/dev/null 2>&1 || true
  else
    "$2" wineboot.exe -i >/dev/null 2>&1
  fi
  "$2" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# wine_start_route NAME FOLDER WIN32_DIR WIN64_DIR: takes the 32-bit exe's
# route (win32_route NAME), then starts Wine in FOLDER (wine_start) for the
# exes that route runs. Sets wine64 and wine32 to the loaders of the two
# build folders; wine32 is empty where the route is none.
wine_start_route() {
  wine64=$(emulator_of "$4")
  wine32=
  win32_route "$1"
  if [ "$WIN32_ROUTE" != none ]; then
    wine32=$(emulator_of "$3")
  fi
  wine_start "$2" "$wine64" "$wine32"
}

# How the 32-bit exe runs here, as WIN32_RUNNER says:
#   native  32-bit Wine on a kernel that runs 32-bit programs;
#   qemu    32-bit Wine with each of its programs emulated by qemu-i386,
#           which binfmt_misc starts for every i386 ELF program while the
#           tests run;
#   none    not at all: the 64-bit exe alone is tested;
#   auto    (the default) native where the kernel runs 32-bit programs,
#           qemu elsewhere.
# win32_route NAME: sets the route up, says in one line which it took, and
# sets WIN32_ROUTE to native, qemu or none. Where the route asked for
# cannot work, it says why in one line and exits 1. The qemu route is
# undone when the calling script ends.
win32_route() {
  WIN32_ROUTE=${WIN32_RUNNER:-auto}
  if [ "$WIN32_ROUTE" = auto ]; then
    if sh "$here/runs-32bit.sh"; then WIN32_ROUTE=native; else WIN32_ROUTE=qemu; fi
  fi
  case "$WIN32_ROUTE" in
    none)
      echo "$1: WIN32_RUNNER=none: the 32-bit exe is not run; only the 64-bit one is tested"
      return
      ;;
    native)
      if ! sh "$here/runs-32bit.sh"; then
        echo "$1: WIN32_RUNNER=native, but this kernel runs no 32-bit programs" >&2
        exit 1
      fi
      sh "$here/ensure-deps.sh" wine32
      echo "$1: the 32-bit exe runs under 32-bit Wine, natively"
      ;;
    qemu)
      binfmt_register "$1"
      sh "$here/ensure-deps.sh" wine32
      # The harness's bounds for emulated programs.
      export CALCOLATRICE_EMULATED=qemu
      echo "$1: the 32-bit exe runs under 32-bit Wine, emulated by $QEMU_I386 through binfmt_misc"
      ;;
    *)
      echo "$1: WIN32_RUNNER=$WIN32_ROUTE: want native, qemu, none or auto" >&2
      exit 2
      ;;
  esac
}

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
  archive=$(debian_archive "$1")
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "$archive bookworm-backports main" >"$QEMU_DIR/sources.list"
  # The system's own package lists and cache are left alone.
  set -- -o Dir::Etc::SourceList="$QEMU_DIR/sources.list" -o Dir::Etc::SourceParts=- \
    -o Dir::State::Lists="$QEMU_DIR/lists" -o Dir::Cache="$QEMU_DIR/cache"
  if ! apt-get "$@" update -qq >"$QEMU_DIR/apt.log" 2>&1 ||
    ! (cd "$QEMU_DIR" && apt-get "$@" download qemu-user/bookworm-backports) \
      >>"$QEMU_DIR/apt.log" 2>&1 ||
    ! dpkg-deb -x "$QEMU_DIR"/qemu-user_*.deb "$QEMU_DIR"; then
    echo "$1: cannot fetch qemu-user from bookworm-backports (see $QEMU_DIR/apt.log)," \
      "so the 32-bit exe cannot be run" >&2
    exit 1
  fi
  QEMU_I386=$QEMU_DIR/usr/bin/qemu-i386
}

# binfmt_register NAME: registers QEMU_I386 for i386 ELF programs until
# the calling script ends, mounting binfmt_misc first if need be. An entry
# of another name is left as it was; the new one is tried before it.
binfmt_register() {
  if [ "$(id -u)" != 0 ]; then
    echo "$1: the qemu route registers qemu with binfmt_misc, which needs root" >&2
    exit 1
  fi
  qemu_fetch "$1"
  if [ ! -e "$BINFMT/register" ]; then
    if ! mount -t binfmt_misc binfmt_misc "$BINFMT" 2>/dev/null; then
      echo "$1: cannot mount binfmt_misc on $BINFMT, so the 32-bit exe cannot be run" >&2
      exit 1
    fi
    at_exit "umount $BINFMT"
  fi
  # One of ours that a run cut short by a kill left behind.
  if [ -e "$BINFMT/$BINFMT_ENTRY" ]; then
    echo -1 >"$BINFMT/$BINFMT_ENTRY"
  fi
  # F: the kernel opens qemu now, so it is found from any folder or root.
  if ! printf ':%s:M::%s:%s:%s:F\n' "$BINFMT_ENTRY" "$I386_MAGIC" "$I386_MASK" "$QEMU_I386" \
    >"$BINFMT/register" 2>/dev/null; then
    echo "$1: binfmt_misc refused the entry for qemu, so the 32-bit exe cannot be run" >&2
    exit 1
  fi
  at_exit "echo -1 >$BINFMT/$BINFMT_ENTRY"
}
