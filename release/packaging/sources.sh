#!/bin/sh
# sources.sh FOLDER: copies "the sources" into FOLDER, which every check
# of them takes: the files git tracks, as they are in the work tree (so
# what is not yet committed is tried too, and no build folder is taken);
# outside a git checkout of its own, every file and symbolic link but the
# build folders, dist/ and dist.parts/ (where make package makes each
# build's packages).
# The release's source archive holds the same files.
set -eu

top=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
dest=$(cd "$1" && pwd)
# A checkout is one whose top is the sources' own: a copy of the sources
# inside another checkout's ignored folders (the second build's) is none.
toplevel=$(git -C "$top" rev-parse --show-toplevel 2>/dev/null || true)
if [ -n "$toplevel" ] && [ "$(cd "$toplevel" && pwd -P)" = "$(cd "$top" && pwd -P)" ]; then
  git -C "$top" ls-files -z
else
  (cd "$top" && find . -path ./.git -prune -o -path './build*' -prune -o -path ./dist -prune \
    -o -path ./dist.parts -prune -o -name __pycache__ -prune \
    -o \( -type f -o -type l \) ! -name compile_commands.json -print0 |
    sed -z 's,^\./,,')
fi | (cd "$top" && tar --null -T - -cf -) | tar -xf - -C "$dest"
