#!/bin/sh
# The fixture of the Windows builds' tests: a Wine prefix and its server.
#
#   wine.sh start 32|64 PREFIX EMULATOR...
#       makes a new Wine prefix in PREFIX and starts one Wine server for
#       it, kept running until `stop` (each program would otherwise start
#       a server of its own, which costs seconds); EMULATOR is the command
#       that runs the exe (the build's CMAKE_CROSSCOMPILING_EMULATOR),
#       which names PREFIX. For the 32-bit exe (32), it first takes the
#       route WIN32_RUNNER names (below). The first program after the
#       server starts, and the first 32-bit one, can stall for a minute,
#       so the loader runs once here, before any test.
#   wine.sh stop 32|64 PREFIX
#       stops that server, and undoes what the route set up.
#
# How the 32-bit exe runs here, as WIN32_RUNNER says:
#   native  32-bit Wine on a kernel that runs 32-bit programs;
#   qemu    32-bit Wine with each of its programs emulated by qemu-i386,
#           which binfmt_misc starts for every i386 ELF program from
#           `start` to `stop` (qemu-i386.sh);
#   auto    (the default) native where the kernel runs 32-bit programs,
#           qemu elsewhere.
# Where the route asked for cannot work, `start` says why in one line and
# exits 1, and every test of the exe fails for want of its fixture.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
action=${1:-}
bits=${2:-}
prefix=${3:-}
case "$action:$bits" in
  start:32 | start:64 | stop:32 | stop:64) [ -n "$prefix" ] ;;
  *) false ;;
esac || {
  echo "usage: wine.sh start 32|64 PREFIX EMULATOR... | wine.sh stop 32|64 PREFIX" >&2
  exit 2
}
shift 3
# What start set up that stop undoes, one shell line each.
undo=$prefix.undo

# win32_route: sets the 32-bit route up, as WIN32_RUNNER says, and says
# in one line which it took.
win32_route() {
  route=${WIN32_RUNNER:-auto}
  if [ "$route" = auto ]; then
    if sh "$here/runs-32bit.sh"; then route=native; else route=qemu; fi
  fi
  case "$route" in
    native)
      if ! sh "$here/runs-32bit.sh"; then
        echo "wine.sh: WIN32_RUNNER=native, but this kernel runs no 32-bit programs" >&2
        exit 1
      fi
      sh "$here/ensure-deps.sh" wine wine32
      echo "wine.sh: the 32-bit exe runs under 32-bit Wine, natively"
      ;;
    qemu)
      qemu=$(sh "$here/qemu-i386.sh" register "$undo")
      sh "$here/ensure-deps.sh" wine wine32
      echo "wine.sh: the 32-bit exe runs under 32-bit Wine, emulated by $qemu through binfmt_misc"
      ;;
    *)
      echo "wine.sh: WIN32_RUNNER=$route: want native, qemu or auto" >&2
      exit 2
      ;;
  esac
}

# stop_server: stops the prefix's server, and undoes the route.
stop_server() {
  if [ -d "$prefix" ]; then
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  fi
  if [ -f "$undo" ]; then
    # Last set up, first undone.
    tac "$undo" | while read -r line; do sh -c "$line" || true; done
    rm -f "$undo"
  fi
}

if [ "$action" = stop ]; then
  stop_server
  echo "wine.sh: the server of $prefix is stopped"
  exit 0
fi

# A server or route left by a run that was cut short goes first.
stop_server
rm -rf "$prefix"
mkdir -p "$prefix"
if [ "$bits" = 32 ]; then
  win32_route
else
  sh "$here/ensure-deps.sh" wine
fi
# Nothing the server or Wine's own programs keep running may hold the
# test's output open, or CTest would wait for them.
WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1
# Booted by the exe's own loader: the 32-bit one sets up the prefix's
# 32-bit half too.
if ! "$@" wineboot.exe -i </dev/null >"$prefix.boot.log" 2>&1; then
  cat "$prefix.boot.log"
  echo "wine.sh: wineboot failed in $prefix" >&2
  exit 1
fi
if [ "$bits" = 32 ]; then
  "$@" 'C:\windows\syswow64\cmd.exe' /c exit </dev/null >/dev/null 2>&1 || true
else
  "$@" cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
echo "wine.sh: a new prefix in $prefix, its server running"
