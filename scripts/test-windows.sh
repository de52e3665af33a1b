#!/bin/sh
# test-windows.sh NATIVE WIN32_DIR WIN64_DIR: runs every test against the
# Windows builds under Wine (the unit tests, and the end-to-end cases with
# CR LF line ends), then checks on random sessions that each exe behaves
# exactly as the native program NATIVE does. The 32-bit exe runs by the
# route WIN32_RUNNER names (see wine.sh); each exe runs under the loader
# its build folder names. CTEST names the ctest to run, ctest by default.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
native=$1
win32=$2
win64=$3
# shellcheck source=wine.sh
. "$here/wine.sh"
without_aslr "$0" "$@"

wine_start_route test-windows "$win64" "$win32" "$win64"
if [ -z "$wine32" ]; then
  presets="win64"
  set -- -- "$wine64" "$win64/calcolatrice.exe"
else
  presets="win32 win64"
  set -- -- "$wine32" "$win32/calcolatrice.exe" -- "$wine64" "$win64/calcolatrice.exe"
fi

# The faults test preloads a library into the program; an exe makes its
# system calls through Wine, where no preloaded library can pick them out.
echo "test-windows: the faults test runs against the native program only"
# Each build folder's tests, as its test preset runs them.
for preset in $presets; do
  if [ "$preset" = win32 ]; then folder=$win32; else folder=$win64; fi
  echo "== $folder"
  "${CTEST:-ctest}" --preset "$preset" --test-dir "$folder"
done
echo "== every build agrees"
python3 "$here/../tests/builds_agree_test.py" -- "$native" "$@"
