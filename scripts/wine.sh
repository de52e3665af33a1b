# Sourced by the scripts that run Windows programs under Wine; not a
# command of its own.
#
# The 64-bit loader is named outright: `wine` prefers the 32-bit loader
# whenever 32-bit Wine is installed, and that one cannot even start where
# the kernel runs no 32-bit programs. WINE64 may point elsewhere.
WINE64=${WINE64:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
# No offer to install Mono or Gecko: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

# wine_start FOLDER [32]: a new prefix in FOLDER/wineprefix and one
# wineserver kept alive until the calling script ends, whatever happens
# (each program would otherwise start a server of its own, which costs
# seconds). With 32, the prefix runs 32-bit programs as well. The first
# program after the server starts, and the first 32-bit one, can stall
# for a minute, so each loader in use runs once here, before any test.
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
  if [ "${2:-}" = 32 ]; then
    # Through `wine`, which sets up the 32-bit half of the prefix too.
    wineboot -i >/dev/null 2>&1
    wine 'C:\windows\syswow64\cmd.exe' /c exit </dev/null >/dev/null 2>&1 || true
  else
    "$WINE64" wineboot.exe -i >/dev/null 2>&1
  fi
  "$WINE64" cmd /c exit </dev/null >/dev/null 2>&1 || true
}
