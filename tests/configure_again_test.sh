#!/bin/sh
# configure_again_test.sh WORK: a configure that failed is configured
# again by the next make. In a copy of the sources in WORK, the native
# build's first configure is made to fail (a CMake file broken), which
# leaves a cache and no build.ninja; once the file is mended, make must
# configure the build again and build it, where it once took the folder
# for configured and stopped at "ninja: error: loading 'build.ninja'".
set -eu

work=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
sh "$here/../release/packaging/sources.sh" "$work/src"
cd "$work/src"
cp src/CMakeLists.txt "$work/CMakeLists.txt.good"
echo 'message(FATAL_ERROR "broken on purpose by configure_again_test.sh")' >>src/CMakeLists.txt
if make TESTS=OFF >"$work/first.log" 2>&1; then
  echo "FAIL the broken configure passed"
  exit 1
fi
if [ ! -f build/CMakeCache.txt ] || [ -f build/build.ninja ]; then
  echo "FAIL the failed configure did not leave a cache without build.ninja, as this test expects"
  exit 1
fi
echo "ok   the first configure failed, leaving a cache and no build.ninja"
cp "$work/CMakeLists.txt.good" src/CMakeLists.txt
if ! make TESTS=OFF >"$work/second.log" 2>&1; then
  tail -n 20 "$work/second.log"
  echo "FAIL make did not configure the build again once mended"
  exit 1
fi
[ -x build/calcolatrice ] || {
  echo "FAIL make passed, but built no program"
  exit 1
}
echo "ok   the next make configured it again and built the program"
