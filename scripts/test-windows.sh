#!/bin/sh
# test-windows.sh NATIVE WIN32_DIR WIN64_DIR: runs every test against the
# Windows builds under Wine (the unit tests, and the end-to-end cases with
# CR LF line ends), then checks on random sessions that each exe behaves
# exactly as the native program NATIVE does. Both exes are tested where
# this machine runs 32-bit programs; elsewhere only the 64-bit one can be.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
native=$1
win32=$2
win64=$3
. "$here/wine.sh"

if sh "$here/runs-32bit.sh"; then
  wine_start "$win64" 32
  folders="$win32 $win64"
  set -- -- wine "$win32/calcolatrice.exe" -- "$WINE64" "$win64/calcolatrice.exe"
else
  echo "test-windows: this machine runs no 32-bit programs, so only the 64-bit exe is tested"
  wine_start "$win64"
  folders="$win64"
  set -- -- "$WINE64" "$win64/calcolatrice.exe"
fi

for folder in $folders; do
  echo "== $folder"
  (cd "$folder" && ctest --output-on-failure)
done
echo "== every build agrees"
python3 "$here/../tests/builds_agree_test.py" -- "$native" "$@"
