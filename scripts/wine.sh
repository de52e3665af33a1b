# shellcheck shell=sh
# Sourced by the scripts that run Windows programs under Wine; not a
# command of its own.
export WINEDEBUG=-all
# No offer to install Mono or Gecko: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

# wine_loader BUILD_DIR: the command that runs that Windows build's exe,
# as its toolchain file chose it (CMAKE_CROSSCOMPILING_EMULATOR).
wine_loader() {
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
  trap 'wineserver -k 2>/dev/null || true' EXIT
  trap 'exit 130' INT TERM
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
