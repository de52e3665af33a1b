#!/bin/sh
# Signs a release, and makes the apt repository that serves its .deb:
#
#   sign.sh check KEY
#       checks that the file KEY holds one OpenPGP secret key that can
#       sign; where it does not, says in one line which file and why
#   sign.sh whole DIST
#       exit status 0 where DIST holds a whole release (below); else one
#       line says what it lacks, and make sign makes the release first
#   sign.sh DIST KEY [APT_REPO] [EXTRA...]
#       with that key, signs the release in DIST (what make package made,
#       with its SHA256SUMS) and writes beside it:
#       - DIST/SHA256SUMS.asc, a detached ASCII-armored signature of
#         SHA256SUMS;
#       - DIST/apt/, the repository: the .deb under
#         pool/main/c/calcolatrice/, the keyring package under
#         pool/main/c/calcolatrice-archive-keyring/, dists/stable/ (suite
#         and codename stable, component main) with its indexes, each
#         also under by-hash/SHA256/, and Release, InRelease and
#         Release.gpg, all written afresh, Release listing the MD5 and
#         SHA256 sums alone (apt asks by-hash/ for the strongest sum it
#         lists, which must be one that by-hash/ serves); and the keyring,
#         calcolatrice-archive-keyring.pgp: the signing key's certificate
#         and each EXTRA file's certificates (a key rotation's), binary,
#         as apt's signed-by takes it.
#       With APT_REPO, a copy of the repository published before, the
#       release is added to it: its earlier packages and by-hash indexes
#       stay, and its Release is dated after the one it replaces.
#
# The Release is dated the release's own date (SOURCE_DATE_EPOCH, or
# release/epoch.cmake's), so signing twice gives the same Release; a date
# in the future, which apt refuses as not valid yet, is refused here. The
# key is imported into a private folder made for this run and removed
# after it, with the agent that held the key: nothing of the secret key
# is written anywhere else. A passphrase, where the key has one, is asked
# once on the terminal, however much is signed. Nothing in DIST changes
# until every part is made.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

fail() {
  echo "make sign: $*" >&2
  exit 1
}

home=$(mktemp -d)
staging=""
echo_off=false
cleanup() {
  if $echo_off; then stty echo </dev/tty 2>/dev/null || true; fi
  GNUPGHOME=$home gpgconf --kill all 2>/dev/null || true
  rm -rf "$home" ${staging:+"$staging"}
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
export GNUPGHOME="$home"
# The key's passphrase, where it has one: asked once (unlock, below) and
# handed to each gpg on a pipe, never on a command line or in a file.
passphrase=""
# signer ARG...: gpg with the signing key, in batch mode, given the
# passphrase on its standard input.
signer() {
  printf '%s\n' "$passphrase" |
    gpg --batch --quiet --no-tty --pinentry-mode loopback --passphrase-fd 0 "$@"
}

# unlock: where the key has a passphrase, asks for it once on the
# terminal, and checks it by a signature of a scrap; fails where it is
# wrong or there is no terminal to ask on.
unlock() {
  probe=$home/probe
  printf 'probe\n' >"$probe"
  if signer --yes --local-user "$fpr" --output "$probe.sig" --detach-sign "$probe" 2>/dev/null; then
    return 0
  fi
  { [ -t 0 ] && [ -r /dev/tty ]; } ||
    fail "$key: the key has a passphrase, and there is no terminal to ask it on"
  # Echo goes off before the prompt shows, so that nothing typed at it
  # is ever echoed.
  echo_off=true
  stty -echo </dev/tty
  printf 'make sign: the passphrase of the OpenPGP key %s: ' "$fpr" >/dev/tty
  IFS= read -r passphrase </dev/tty || passphrase=""
  stty echo </dev/tty
  echo_off=false
  printf '\n' >/dev/tty
  signer --yes --local-user "$fpr" --output "$probe.sig" --detach-sign "$probe" 2>/dev/null ||
    fail "$key: that is not the key's passphrase"
}

# load KEY: imports the secret key of KEY, or fails saying why; sets fpr
# to its fingerprint.
load() {
  key=$1
  [ -n "$key" ] || fail "SIGNING_KEY=FILE names the OpenPGP secret key to sign with"
  [ -e "$key" ] || fail "$key: no such file"
  [ -f "$key" ] || fail "$key: not a file"
  head -c 1 "$key" >/dev/null 2>&1 || fail "$key: cannot be read"
  gpg --batch --quiet --no-tty --import "$key" >/dev/null 2>&1 || true
  secret=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null || true)
  if ! printf '%s\n' "$secret" | grep -q '^sec:'; then
    if gpg --batch --with-colons --list-keys 2>/dev/null | grep -q '^pub:'; then
      fail "$key: only a certificate (a public key), not a secret key"
    fi
    fail "$key: not an OpenPGP secret key"
  fi
  [ "$(printf '%s\n' "$secret" | grep -c '^sec:')" = 1 ] ||
    fail "$key: holds more than one secret key; give one"
  sec=$(printf '%s\n' "$secret" | grep '^sec:')
  case "$(echo "$sec" | cut -d: -f2)" in
    r) fail "$key: the key is revoked" ;;
    e) fail "$key: the key has expired" ;;
  esac
  case "$(echo "$sec" | cut -d: -f12)" in
    *S*) ;;
    *) fail "$key: the key has no key that can sign (its signing subkeys expired or revoked)" ;;
  esac
  fpr=$(printf '%s\n' "$secret" | awk -F: '$1 == "fpr" { print $10; exit }')
}

# whole DIST: whether DIST holds a whole release, which make sign signs:
# its SHA256SUMS, every file that lists there with its sum, and among
# them every download and record a release has; where not, one line says
# what is missing, and make sign makes the release first.
if [ "${1:-}" = whole ]; then
  [ $# = 2 ] || fail "usage: sign.sh whole DIST"
  whole=$2
  [ -f "$whole/SHA256SUMS" ] || fail "$whole holds no release (no SHA256SUMS): making it first"
  (cd "$whole" && sha256sum --quiet --strict -c SHA256SUMS >/dev/null 2>&1) ||
    fail "$whole: a file SHA256SUMS lists is missing or changed: making the release again"
  listed=$(sed 's/^[0-9a-f]*  //' "$whole/SHA256SUMS")
  for kind in 'calcolatrice-*-win32.zip' 'calcolatrice-*-win64.zip' 'calcolatrice-*-win32.msi' \
    'calcolatrice-*-win64.msi' 'calcolatrice-*-linux-x86_64.tar.gz' \
    'calcolatrice-*-linux-aarch64.tar.gz' 'calcolatrice_*.deb' 'calcolatrice-[0-9.]*.tar.gz' \
    'glibc-source_*_all.deb' libc.lock toolchain.buildinfo; do
    found=false
    for name in $listed; do
      # shellcheck disable=SC2254
      case "$name" in $kind) found=true ;; esac
    done
    $found || fail "$whole holds part of a release only (no $kind): making the whole first"
  done
  exit 0
fi

if [ "${1:-}" = check ]; then
  [ $# = 2 ] || fail "usage: sign.sh check KEY"
  load "$2"
  exit 0
fi
[ $# -ge 2 ] || {
  echo "usage: sign.sh check KEY | sign.sh whole DIST | sign.sh DIST KEY [APT_REPO] [EXTRA...]" >&2
  exit 2
}
dist=$(cd "$1" && pwd)
key=$2
repo_before=${3:-}
shift 2
[ $# = 0 ] || shift
load "$key"
unlock
[ -f "$dist/SHA256SUMS" ] || fail "$dist holds no release (no SHA256SUMS): make package makes it"
deb=$(find "$dist" -maxdepth 1 -name 'calcolatrice_*.deb' | head -n 1)
[ -n "$deb" ] || fail "$dist holds no .deb to serve: make package makes it"
if [ -n "$repo_before" ]; then
  [ -f "$repo_before/dists/stable/Release" ] ||
    fail "APT_REPO=$repo_before: no repository there (no dists/stable/Release)"
fi

version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
maintainer=$(dpkg-deb -f "$deb" Maintainer)

# The date of the release, which its files have, and of its Release: the
# same, or a second after the Release it replaces.
epoch=${SOURCE_DATE_EPOCH:-$(cmake -P "$top/release/epoch.cmake")}
dated=$epoch
if [ -n "$repo_before" ]; then
  before=$(sed -n 's/^Date: //p' "$repo_before/dists/stable/Release")
  before=$(date -u -d "$before" +%s) || fail "APT_REPO=$repo_before: its Release has no date"
  [ "$dated" -gt "$before" ] || dated=$((before + 1))
fi
[ "$dated" -le "$(date +%s)" ] ||
  fail "the release is dated $(date -u -d "@$dated"), in the future: apt would refuse its repository as not valid yet"
release_date=$(LC_ALL=C date -u -d "@$dated" '+%a, %d %b %Y %H:%M:%S UTC')

staging=$(mktemp -d "$dist/.sign.XXXXXX")
signer --yes --local-user "$fpr" --armor --detach-sign --output "$staging/SHA256SUMS.asc" \
  "$dist/SHA256SUMS" || fail "gpg could not sign $dist/SHA256SUMS with $key"

# The keyring: the signing key's certificate, then each EXTRA's, read in a
# folder of their own so that only certificates come of them.
keyring=$staging/calcolatrice-archive-keyring.pgp
gpg --batch --export --export-options export-minimal "$fpr" >"$keyring"
for extra in "$@"; do
  [ -r "$extra" ] || fail "KEYRING_EXTRA=$extra: no such file, or it cannot be read"
  others=$(mktemp -d "$home/extra.XXXXXX")
  GNUPGHOME=$others gpg --batch --quiet --import "$extra" >/dev/null 2>&1 || true
  certificates=$(GNUPGHOME=$others gpg --batch --with-colons --list-keys 2>/dev/null |
    awk -F: '$1 == "pub"' | wc -l)
  GNUPGHOME=$others gpg --batch --export --export-options export-minimal >>"$keyring"
  GNUPGHOME=$others gpgconf --kill all 2>/dev/null || true
  [ "$certificates" -gt 0 ] || fail "KEYRING_EXTRA=$extra: holds no OpenPGP certificate"
done

repo=$staging/apt
mkdir -p "$repo"
if [ -n "$repo_before" ]; then
  cp -R "$repo_before/." "$repo/"
fi
# What a repository's clients have fetched must not change under them: a
# package of a version it holds already must be the same file.
# put FILE FOLDER: copies FILE into the repository's FOLDER.
put() {
  mkdir -p "$repo/$2"
  if [ -f "$repo/$2/${1##*/}" ] && ! cmp -s "$1" "$repo/$2/${1##*/}"; then
    fail "APT_REPO=$repo_before already serves another ${1##*/}: raise the version"
  fi
  cp "$1" "$repo/$2/"
}
put "$deb" pool/main/c/calcolatrice

# The keyring package, which installs the keyring where signed-by names
# it, so that a new keyring reaches every system through apt.
package=$staging/keyring-package
name=calcolatrice-archive-keyring
mkdir -p "$package/DEBIAN" "$package/usr/share/keyrings" "$package/usr/share/doc/$name"
cp "$keyring" "$package/usr/share/keyrings/$name.pgp"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/calcolatrice/copyright \
  >"$package/usr/share/doc/$name/copyright"
cat >"$package/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: all
Maintainer: $maintainer
Section: misc
Priority: optional
Multi-Arch: foreign
Description: OpenPGP keyring of the calcolatrice apt repository
 The certificates of the keys that sign the calcolatrice repository,
 which apt checks its indexes against, in
 /usr/share/keyrings/$name.pgp. A new key comes as a new version of
 this package, signed by the old one.
EOF
find "$package" -type d -exec chmod 0755 {} +
find "$package" -type f -exec chmod 0644 {} +
find "$package" -exec touch -h -d "@$epoch" {} +
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$package" \
  "$staging/${name}_${version}_all.deb" >/dev/null
put "$staging/${name}_${version}_all.deb" "pool/main/c/$name"
cp "$keyring" "$repo/$name.pgp"

# dists/stable afresh, keeping the by-hash indexes of the releases before.
index=dists/stable/main/binary-$arch
mkdir -p "$staging/by-hash"
if [ -d "$repo/$index/by-hash/SHA256" ]; then
  cp -R "$repo/$index/by-hash/SHA256/." "$staging/by-hash/"
fi
rm -rf "$repo/dists"
mkdir -p "$repo/$index/by-hash/SHA256"
(cd "$repo" && apt-ftparchive packages pool) >"$repo/$index/Packages"
gzip -9n <"$repo/$index/Packages" >"$repo/$index/Packages.gz"
cp -R "$staging/by-hash/." "$repo/$index/by-hash/SHA256/"
for file in Packages Packages.gz; do
  sum=$(sha256sum <"$repo/$index/$file" | cut -d' ' -f1)
  cp "$repo/$index/$file" "$repo/$index/by-hash/SHA256/$sum"
done
option=APT::FTPArchive::Release
apt-ftparchive -o "$option::Origin=calcolatrice" -o "$option::Label=calcolatrice" \
  -o "$option::Suite=stable" -o "$option::Codename=stable" -o "$option::Components=main" \
  -o "$option::Architectures=$arch" -o "$option::Date=$release_date" \
  -o "$option::Acquire-By-Hash=yes" -o "$option::SHA1=false" -o "$option::SHA512=false" \
  -o "$option::Description=calcolatrice, an interactive console calculator" \
  release "$repo/dists/stable" >"$staging/Release"
mv "$staging/Release" "$repo/dists/stable/Release"
signer --yes --local-user "$fpr" --clearsign --output "$repo/dists/stable/InRelease" \
  "$repo/dists/stable/Release"
signer --yes --local-user "$fpr" --armor --detach-sign --output "$repo/dists/stable/Release.gpg" \
  "$repo/dists/stable/Release"
chmod -R u+rwX,go+rX,go-w "$repo"

# Every part is made: into DIST with them. Package managers' manifests
# written before (make manifests) named the files as they were, so they
# go: make manifests writes them again of the signed release.
rm -rf "$dist/apt" "$dist/SHA256SUMS.asc" "$dist/winget" "$dist/scoop"
mv "$staging/SHA256SUMS.asc" "$dist/SHA256SUMS.asc"
mv "$repo" "$dist/apt"
echo "make sign: $dist/SHA256SUMS.asc and the repository $dist/apt, signed by $fpr"
