#!/bin/sh
# test-package.sh DIST AGAIN_DIST [BUILT AGAIN_BUILT]...: checks the release
# packages in DIST (AGAIN_DIST and each AGAIN_BUILT come from a second
# build of the same sources, for comparing bytes), lints the man page, and
# runs the end-to-end tests against the programs the packages hold,
# unpacked into empty folders: the .deb's natively, each zip's exe under
# Wine in a fresh prefix, with nothing beside it. The 32-bit exe runs only
# where this machine runs 32-bit programs.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
dist=$1
. "$here/wine.sh"

echo "== the packages"
# Debian's own python3, which has python3-pefile.
/usr/bin/python3 "$here/../tests/package_test.py" "$@"

bits=64
if sh "$here/runs-32bit.sh"; then
  bits=32
fi
work=$(mktemp -d)
wine_start "$work" $bits
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

dpkg-deb -x "$dist"/calcolatrice_*.deb "$work/deb"
echo "== the man page in the .deb"
lint=$(gzip -dc "$work/deb/usr/share/man/man1/calcolatrice.1.gz" |
  mandoc -T lint -W warning 2>&1) || true
if [ -n "$lint" ]; then
  echo "$lint"
  exit 1
fi
echo "ok   mandoc -T lint -W warning says nothing"

echo "== the program in the .deb"
python3 "$here/../tests/dialogo_test.py" -- "$work/deb/usr/bin/calcolatrice"

for zip in "$dist"/calcolatrice-*-win64.zip "$dist"/calcolatrice-*-win32.zip; do
  name=$(basename "$zip" .zip)
  case "$name" in
    *-win32)
      if [ $bits != 32 ]; then
        echo "test-package: this machine runs no 32-bit programs, so $name.zip is not run"
        continue
      fi
      loader=wine
      ;;
    *) loader=$WINE64 ;;
  esac
  mkdir "$work/$name"
  unzip -q "$zip" -d "$work/$name"
  echo "== the exe in $name.zip"
  python3 "$here/../tests/dialogo_test.py" --crlf -- "$loader" "$work/$name/$name/calcolatrice.exe"
done
