#!/bin/sh
# lint_test.sh format|shellcheck|pyflakes: one lint of the files git
# tracks, as they are in the work tree: "format", the C++ is as
# clang-format formats it with .clang-format (make format formats it);
# "shellcheck", it finds nothing in the shell scripts; "pyflakes", under
# Debian's own python3, it finds nothing in the Python.
# Each tool says what it found, file and line.
set -eu

cd "$(dirname "$0")/.."
# tracked PATTERN...: the files git tracks of those patterns, one a line;
# none is a failure, not a lint that passes untried.
tracked() {
  files=$(git ls-files -- "$@")
  if [ -z "$files" ]; then
    echo "lint_test.sh: git tracks no file of $*" >&2
    exit 1
  fi
  printf '%s\n' "$files"
}

case "${1:-}" in
  format) tracked '*.cpp' '*.h' | xargs clang-format --dry-run --Werror ;;
  shellcheck) tracked '*.sh' .ci/run | xargs shellcheck -x -P SCRIPTDIR ;;
  pyflakes) tracked '*.py' | xargs /usr/bin/python3 -m pyflakes ;;
  *)
    echo "usage: lint_test.sh format|shellcheck|pyflakes" >&2
    exit 2
    ;;
esac
echo "lint_test.sh: $1 finds nothing"
