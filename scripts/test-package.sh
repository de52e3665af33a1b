#!/bin/sh
# test-package.sh DIST BUILD_DIR WIN32_DIR WIN64_DIR AGAIN_DIR: checks the
# release packages in DIST, which `make package` made from the three
# build folders, against a second build of the same sources in AGAIN_DIR
# (its native, win32, win64 and dist folders), for comparing bytes; checks
# the zips' exes as the Windows builds are checked, lints the man pages,
# and runs the end-to-end tests against the programs the packages hold,
# unpacked into empty folders: the .deb's natively, each zip's exe under
# Wine in a fresh prefix, with nothing beside it. The 32-bit exe runs by
# the route WIN32_RUNNER names (see wine.sh).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
dist=$1
native=$2
win32=$3
win64=$4
again=$5
# shellcheck source=wine.sh
. "$here/wine.sh"
without_aslr "$0" "$@"

echo "== the packages"
# Debian's own python3, which has python3-pefile.
/usr/bin/python3 "$here/../tests/package_test.py" "$dist" "$again/dist" \
  "$native/calcolatrice" "$again/native/calcolatrice" \
  "$win32/calcolatrice.exe" "$again/win32/calcolatrice.exe" \
  "$win64/calcolatrice.exe" "$again/win64/calcolatrice.exe"

work=$(mktemp -d)
at_exit "rm -rf '$work'"
wine_start_route test-package "$work" "$win32" "$win64"

dpkg-deb -x "$dist"/calcolatrice_*.deb "$work/deb"
echo "== the man pages in the .deb"
for page in "$work"/deb/usr/share/man/man1/calcolatrice.1.gz \
  "$work"/deb/usr/share/man/it/man1/calcolatrice.1.gz; do
  lint=$(gzip -dc "$page" | mandoc -T lint -W warning 2>&1) || true
  if [ -n "$lint" ]; then
    echo "FAIL mandoc -T lint -W warning ${page#"$work/deb"}:"
    echo "$lint"
    exit 1
  fi
  echo "ok   mandoc -T lint -W warning says nothing of ${page#"$work/deb"}"
done

echo "== the program in the .deb"
python3 "$here/../tests/dialogo_test.py" -- "$work/deb/usr/bin/calcolatrice"

for zip in "$dist"/calcolatrice-*-win64.zip "$dist"/calcolatrice-*-win32.zip; do
  name=$(basename "$zip" .zip)
  case "$name" in
    *-win32) loader=$wine32 format=pei-i386 built=$win32/calcolatrice.exe ;;
    *) loader=$wine64 format=pei-x86-64 built=$win64/calcolatrice.exe ;;
  esac
  mkdir "$work/$name"
  unzip -q "$zip" -d "$work/$name"
  exe=$work/$name/$name/calcolatrice.exe
  echo "== the exe in $name.zip"
  python3 "$here/../tests/windows_exe_test.py" x86_64-w64-mingw32-objdump "$exe:$format:$built"
  if [ -z "$loader" ]; then
    echo "test-package: WIN32_RUNNER=none, so $name.zip's exe is not run"
    continue
  fi
  python3 "$here/../tests/dialogo_test.py" --crlf -- "$loader" "$exe"
done
