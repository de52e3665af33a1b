#!/bin/sh
# debian/upstream/signing-key.asc, the keyring against which Debian's
# uscan checks a release's source archive (debian/watch), is KEYS'
# certificates, in one armored block as uscan reads it:
#
#   upstream-key.sh write [TOP]
#       writes TOP/debian/upstream/signing-key.asc from TOP/KEYS: every
#       certificate KEYS holds, in its order, without the signatures of
#       others on them; where KEYS holds none, removes it
#   upstream-key.sh check [TOP]
#       exit status 0 where TOP/debian/upstream/signing-key.asc holds
#       KEYS' certificates and nothing else (or is absent where KEYS holds
#       none); else one line says how they differ and how to mend it
#
# TOP is the sources' top by default. The file is kept in the sources,
# which uscan reads as they stand, and this checks it against KEYS rather
# than making it in a build; lint.signing-key runs the check.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
case "${1:-}:$#" in
  write:1 | check:1) top=$(cd "$here/../.." && pwd) ;;
  write:2 | check:2) top=$(cd "$2" && pwd) ;;
  *)
    echo "usage: upstream-key.sh write|check [TOP]" >&2
    exit 2
    ;;
esac
keys=$top/KEYS
file=$top/debian/upstream/signing-key.asc

home=$(mktemp -d /tmp/calcolatrice-keys.XXXXXX)
trap 'GNUPGHOME=$home gpgconf --kill all 2>/dev/null || true; rm -rf "$home"' EXIT
trap 'exit 1' HUP INT TERM
export GNUPGHOME="$home"

# certificates FILE NAME: FILE's certificates, exported minimal and binary
# into $home/NAME (empty where it holds none), read in a folder of their own.
certificates() {
  mkdir -m 0700 "$home/$2.d"
  if [ -f "$1" ]; then
    GNUPGHOME=$home/$2.d gpg --batch --quiet --no-tty --import "$1" >/dev/null 2>&1 || true
  fi
  GNUPGHOME=$home/$2.d gpg --batch --export --export-options export-minimal >"$home/$2" 2>/dev/null
  GNUPGHOME=$home/$2.d gpgconf --kill all 2>/dev/null || true
}

[ -f "$keys" ] || { echo "upstream-key.sh: $keys: no such file" >&2; exit 1; }
certificates "$keys" keys
case $1 in
  write)
    if [ -s "$home/keys" ]; then
      mkdir -p "$(dirname "$file")"
      GNUPGHOME=$home/keys.d gpg --batch --armor --export --export-options export-minimal \
        >"$home/keys.asc"
      mv "$home/keys.asc" "$file"
    else
      rm -f "$file"
    fi
    ;;
  check)
    mend="sh release/signing/upstream-key.sh write makes it again"
    if [ ! -s "$home/keys" ]; then
      [ ! -e "$file" ] ||
        { echo "upstream-key.sh: $file holds certificates, and KEYS none: $mend" >&2; exit 1; }
      exit 0
    fi
    [ -f "$file" ] ||
      { echo "upstream-key.sh: KEYS holds certificates, and there is no $file: $mend" >&2; exit 1; }
    certificates "$file" file
    cmp -s "$home/keys" "$home/file" ||
      { echo "upstream-key.sh: $file does not hold KEYS' certificates: $mend" >&2; exit 1; }
    ;;
esac
