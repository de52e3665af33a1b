#!/bin/sh
# test-package.sh DIST BUILD_DIR WIN32_DIR WIN64_DIR LINUX_X86_64_DIR
# LINUX_AARCH64_DIR AGAIN_DIR: checks the release packages in DIST, which
# `make package` made from the five build folders, against a second
# build of the same sources in AGAIN_DIR (its native, win32, win64,
# linux-x86_64, linux-aarch64 and dist folders), for comparing bytes;
# checks the zips' exes as the Windows builds are checked, lints the man
# pages, and runs the end-to-end tests against the programs the packages
# hold, unpacked into empty folders: the .deb's and the x86_64 tarball's
# natively, the aarch64 tarball's under qemu, each zip's exe under Wine
# in a fresh prefix, with nothing beside it. The 32-bit exe runs by the
# route WIN32_RUNNER names (see wine.sh). Last, on a fresh Debian 11 root,
# the x86_64 tarball's program must pass the end-to-end tests, and the
# .deb's program must not even start, for want of Debian 12's libraries.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
dist=$1
native=$2
win32=$3
win64=$4
linux_x86_64=$5
linux_aarch64=$6
again=$7
# shellcheck source=wine.sh
. "$here/wine.sh"
without_aslr "$0" "$@"

echo "== the packages"
# Debian's own python3, which has python3-pefile.
/usr/bin/python3 "$here/../tests/package_test.py" "$dist" "$again/dist" \
  "$native/calcolatrice" "$again/native/calcolatrice" \
  "$win32/calcolatrice.exe" "$again/win32/calcolatrice.exe" \
  "$win64/calcolatrice.exe" "$again/win64/calcolatrice.exe" \
  "$linux_x86_64/calcolatrice" "$again/linux-x86_64/calcolatrice" \
  "$linux_aarch64/calcolatrice" "$again/linux-aarch64/calcolatrice"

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

for tarball in "$dist"/calcolatrice-*-linux-*.tar.gz; do
  name=$(basename "$tarball" .tar.gz)
  case "$name" in
    *-aarch64) emulator=$(emulator_of "$linux_aarch64") ;;
    *) emulator= ;;
  esac
  tar -xzf "$tarball" -C "$work"
  echo "== the program in $name.tar.gz${emulator:+, under $emulator}"
  # shellcheck disable=SC2086
  python3 "$here/../tests/dialogo_test.py" -- $emulator "$work/$name/calcolatrice"
done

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

# What the GNU C Library's licence lets a user do with a static program:
# build it again from the release's source archive alone, in a fresh
# folder, against another build of the C library, by the commands the
# x86_64 tarball's NOTICES give. The other build is a copy of this
# system's, kept elsewhere; libm.a, a linker script, is pointed at the
# copies of the archives it names. The program so made must have taken
# the C library from the copy, and pass the end-to-end tests.
x86_64=$(basename "$dist"/calcolatrice-*-linux-x86_64.tar.gz .tar.gz)
libc=$work/another-libc
mkdir "$libc" "$work/relink"
dpkg-query -L libc6-dev:amd64 | grep -E '^/usr/lib/x86_64-linux-gnu/[^/]+\.[ao]$' |
  while read -r file; do cp "$file" "$libc/"; done
sed -i "s,/usr/lib/x86_64-linux-gnu/,$libc/,g" "$libc/libm.a"
version=${x86_64#calcolatrice-}
version=${version%-linux-x86_64}
cp "$dist/calcolatrice-$version.tar.gz" "$work/relink/"
notices=$work/$x86_64/NOTICES
commands=$(sed -n '/^To link the program against another build/,/^The program is then/p' "$notices" |
  sed -n 's/^    //p' | sed "s,FOLDER,$libc,g")
relinked=$work/relink/calcolatrice-$version/$(sed -n '/^To link the program against another build/,$p' "$notices" |
  sed -n 's/^The program is then \(.*\)\.$/\1/p' | head -n 1)
echo "== the x86_64 program built from the source archive against another C library:"
printf '%s\n' "$commands" | sed 's/^/     $ /'
if ! (cd "$work/relink" && sh -eu -c "$commands") >"$work/relink.log" 2>&1; then
  echo "FAIL the commands of $x86_64/NOTICES failed:"
  tail -n 30 "$work/relink.log"
  exit 1
fi
map=$(dirname "$relinked")/calcolatrice.map
if ! grep -q "^$libc/libc\.a(" "$map" || grep -q '^/usr/lib/x86_64-linux-gnu/libc\.a(' "$map"; then
  echo "FAIL $relinked did not take its C library from $libc alone (its map: $map)"
  exit 1
fi
echo "ok   $relinked took its C library from $libc"
python3 "$here/../tests/dialogo_test.py" -- "$relinked"

# The reason for the tarballs: an older Linux, whose C and C++ libraries
# are older than those the .deb's program was linked against.
# shellcheck source=debian-root.sh
. "$here/debian-root.sh"
debian_root test-package bullseye
cp -R "$work/$x86_64" "$ROOT/$x86_64"
cp "$work/deb/usr/bin/calcolatrice" "$ROOT/calcolatrice-of-the-deb"
echo "== Debian 11: the program in $x86_64.tar.gz"
python3 "$here/../tests/dialogo_test.py" -- chroot "$ROOT" "/$x86_64/calcolatrice"
echo "== Debian 11: the program in the .deb"
said=$(chroot "$ROOT" /calcolatrice-of-the-deb --version 2>&1) && status=0 || status=$?
case "$status:$said" in
  *"version \`GLIBC_2."*"not found"*)
    echo "ok   the .deb's program does not start on Debian 11 (exit status $status):"
    printf '%s\n' "$said" | sed 's/^/       /'
    ;;
  *)
    echo "FAIL the .deb's program should not start on Debian 11, for want of its C library;" \
      "exit status $status:"
    printf '%s\n' "$said"
    exit 1
    ;;
esac
