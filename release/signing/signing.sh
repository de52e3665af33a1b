# shellcheck shell=sh
# What the signing scripts share (sourced, after set -eu):
#   fail MESSAGE...        says "make sign: MESSAGE" on standard error, one
#                          line, and exits 1
#   cleanup_remove PATH    PATH is removed when the script ends, however it
#                          ends (an error, a signal, exit)
#   cleanup_run COMMAND    COMMAND (one word: a function) runs then too,
#                          before the paths are removed
# HUP, INT and TERM end the script, through the same cleanup.

fail() {
  echo "make sign: $*" >&2
  exit 1
}

signing_removed=""
signing_hooks=""
cleanup_remove() {
  signing_removed="$signing_removed
$1"
}
cleanup_run() {
  signing_hooks="$signing_hooks $1"
}
signing_cleanup() {
  for hook in $signing_hooks; do
    "$hook" || true
  done
  printf '%s\n' "$signing_removed" | while IFS= read -r path; do
    [ -z "$path" ] || rm -rf "$path"
  done
}
trap signing_cleanup EXIT
trap 'exit 1' HUP INT TERM
