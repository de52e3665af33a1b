#!/bin/sh
# Signs a release, and makes the apt repository that serves its .deb; for
# make sign (release/signing/sign-release.py), which checks every step first and
# puts the signed release in place:
#
#   sign.sh check KEY
#       checks that the file KEY holds one OpenPGP secret key that can
#       sign; where it does not, says in one line which file and why
#   sign.sh needs-passphrase KEY
#       prints "yes" where the key has a passphrase, else "no", then
#       the key's fingerprint
#   sign.sh unlock KEY
#       checks the key's passphrase, given as the first line of standard
#       input, by a signature of a scrap; where it is wrong, says so in
#       one line
#   sign.sh whole DIST
#       exit status 0 where DIST holds a whole release (below); else one
#       line says what it lacks, and make sign makes the release first
#   sign.sh ready DIST [APT_REPO]
#       checks what the sign of DIST needs beyond the key: its .deb, the
#       repository APT_REPO where one is given, and a date apt takes
#   sign.sh unsigned DIST
#       exit status 0 where DIST holds no signed release, which make
#       package would replace; else one line says how to go on
#   sign.sh DIST KEY [APT_REPO] [EXTRA...]
#       with that key, its passphrase (where it has one) the first line of
#       standard input, signs the release in DIST (what make package made,
#       with its SHA256SUMS) and writes beside it:
#       - DIST/SHA256SUMS.asc, a detached ASCII-armored signature of
#         SHA256SUMS, and DIST/calcolatrice-VERSION.tar.gz.asc, one of the
#         source archive, which Debian's uscan checks (debian/watch);
#       - DIST/apt/, the repository: the .deb under
#         pool/main/c/calcolatrice/, the keyring package under
#         pool/main/c/calcolatrice-archive-keyring/ (and a copy of it at
#         the top, calcolatrice-archive-keyring.deb, which a system
#         installs first), dists/calcolatrice/ (suite and codename
#         calcolatrice, the project's own, so that no Debian suite's pin
#         takes it, component main) with its indexes, each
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
# The Release has no Valid-Until: RELEASING.md says why.
# The Release is dated the release's own date (SOURCE_DATE_EPOCH, or
# release/epoch.cmake's), so signing twice gives the same Release; a date
# in the future, which apt refuses as not valid yet, is refused here. The
# key is imported into a private folder made for this run and removed
# after it, with the agent that held the key (a child of the script, so
# that it ends with the run): nothing of the secret key is written
# anywhere else. The passphrase is handed to each gpg on a
# pipe, never on a command line or in a file. Nothing in DIST changes
# until every part is made.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$here/signing.sh"

home=$(mktemp -d)
# gpg-agent's sockets are made in the key's folder, and gpg takes a
# socket's path of at most 106 bytes (its longest socket here is
# S.gpg-agent.browser): where TMPDIR is too deep for that, /tmp, named
# by a link in the folder made in TMPDIR, so that whoever removes what a
# killed run left in TMPDIR finds it (make sign's next run does).
if [ "$(printf '%s' "$home/S.gpg-agent.browser" | wc -c)" -gt 106 ]; then
  link=$home
  cleanup_remove "$link"
  home=$(mktemp -d /tmp/calcolatrice-sign.XXXXXX)
  ln -s "$home" "$link/key"
fi
staging=""
agent=""
stop_agent() {
  GNUPGHOME=$home gpgconf --kill all 2>/dev/null || true
  [ -z "$agent" ] || kill "$agent" 2>/dev/null || true
}
cleanup_run stop_agent
cleanup_remove "$home"
export GNUPGHOME="$home"
# start_agent: the agent that holds the key, started here rather than by
# gpg, which would detach it into a session of its own: a child of this
# script, in its process group, it ends with the run however the run
# ends, a kill of the group (SIGKILL too) included. whole and unsigned,
# which make package runs where no gpg may be installed, end before it is
# started.
start_agent() {
  gpg-agent --homedir "$home" --daemon --no-detach </dev/null >/dev/null 2>&1 &
  agent=$!
  socket=$(gpgconf --list-dirs agent-socket)
  waited=0
  until [ -S "$socket" ]; do
    kill -0 "$agent" 2>/dev/null || fail "gpg-agent did not start in $home, so no secret key can be read"
    [ "$waited" -lt 100 ] || fail "gpg-agent did not start in $home within 10 s"
    waited=$((waited + 1))
    sleep 0.1
  done
}
# The repository's suite and codename, the project's own: a pin on one of
# Debian's (a=stable, n=trixie) never takes its packages, nor its pin
# Debian's.
suite=calcolatrice
# The key's passphrase, where it has one: read once (unlock, below) and
# handed to each gpg on a pipe, never on a command line or in a file.
passphrase=""
# signer ARG...: gpg with the signing key, in batch mode, given the
# passphrase on its standard input.
signer() {
  printf '%s\n' "$passphrase" |
    gpg --batch --quiet --no-tty --pinentry-mode loopback --passphrase-fd 0 "$@"
}

# probe: whether the key signs a scrap with the passphrase as it is now.
probe() {
  printf 'probe\n' >"$home/probe"
  signer --yes --local-user "$fpr" --output "$home/probe.sig" --detach-sign "$home/probe" 2>/dev/null
}

# unlock: where the key has a passphrase, reads it from standard input
# and checks it by a signature of a scrap; fails where it is wrong.
unlock() {
  probe && return 0
  [ ! -t 0 ] || fail "$key: the key has a passphrase, and make sign asks for it"
  IFS= read -r passphrase || passphrase=""
  probe || fail "$key: that is not the key's passphrase"
}

# load KEY: imports the secret key of KEY, or fails saying why; sets fpr
# to its fingerprint.
load() {
  key=$1
  [ -n "$key" ] || fail "SIGNING_KEY=FILE names the OpenPGP secret key to sign with"
  [ -e "$key" ] || fail "$key: no such file"
  [ -f "$key" ] || fail "$key: not a file"
  head -c 1 "$key" >/dev/null 2>&1 || fail "$key: cannot be read"
  imported=$(gpg --batch --quiet --no-tty --import "$key" 2>&1 >/dev/null || true)
  case $imported in
    *"No agent running"* | *"connect to the agent"*)
      fail "$key: gpg-agent did not start in $home, so no secret key can be read" ;;
  esac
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
# them every download and record a release has (the programs' downloads
# of the release's builds, as cmake/configure.cmake names them); where
# not, one line says what is missing, and make sign makes the release
# first.
if [ "${1:-}" = whole ]; then
  [ $# = 2 ] || fail "usage: sign.sh whole DIST"
  whole=$2
  [ -f "$whole/SHA256SUMS" ] || fail "$whole holds no release (no SHA256SUMS): making it first"
  (cd "$whole" && sha256sum --quiet --strict -c SHA256SUMS >/dev/null 2>&1) ||
    fail "$whole: a file SHA256SUMS lists is missing or changed: making the release again"
  listed=$(sed 's/^[0-9a-f]*  //' "$whole/SHA256SUMS")
  downloads=$("${CMAKE:-cmake}" -P "$top/cmake/configure.cmake" downloads) ||
    fail "the names of the release's downloads could not be had (cmake/configure.cmake)"
  [ -n "$downloads" ] || fail "cmake/configure.cmake names no download of the release's builds"
  # The first pattern, of those one a line, that no file listed matches.
  missing=$(printf '%s\n' "$downloads" 'calcolatrice-[0-9.]*.tar.gz' 'glibc-source_*_all.deb' \
    libc.lock toolchain.buildinfo | while IFS= read -r kind; do
    found=false
    for name in $listed; do
      # shellcheck disable=SC2254
      case "$name" in $kind) found=true ;; esac
    done
    $found || { printf '%s\n' "$kind"; break; }
  done)
  [ -z "$missing" ] || fail "$whole holds part of a release only (no $missing): making the whole first"
  exit 0
fi

# unsigned DIST: whether DIST holds no signed release.
if [ "${1:-}" = unsigned ]; then
  [ $# = 2 ] || fail "usage: sign.sh unsigned DIST"
  for signed in "$2/SHA256SUMS.asc" "$2/apt" "$2"/*.p7s "$2"/calcolatrice-*.tar.gz.asc; do
    [ ! -e "$signed" ] || {
      echo "make package: $2 holds a signed release (${signed#"$2"/}), whose signatures only the keys and a new time stamp can make again: move it away (mv $2 $2-signed) or remove it (make clean) first" >&2
      exit 1
    }
  done
  exit 0
fi

start_agent
case "${1:-}:$#" in
  check:2 | needs-passphrase:2 | unlock:2)
    load "$2"
    case "$1" in
      needs-passphrase) if probe; then echo "no $fpr"; else echo "yes $fpr"; fi ;;
      unlock) unlock ;;
    esac
    exit 0
    ;;
  ready:2 | ready:3)
    mode=ready
    dist=$(cd "$2" && pwd)
    repo_before=${3:-}
    ;;
  check:* | needs-passphrase:* | unlock:* | ready:*)
    fail "usage: sign.sh $1 KEY (ready: DIST [APT_REPO])"
    ;;
  *)
    [ $# -ge 2 ] || {
      echo "usage: sign.sh check KEY | needs-passphrase KEY | unlock KEY | whole DIST | ready DIST [APT_REPO] | unsigned DIST | sign.sh DIST KEY [APT_REPO] [EXTRA...]" >&2
      exit 2
    }
    mode=sign
    dist=$(cd "$1" && pwd)
    key=$2
    repo_before=${3:-}
    shift 2
    [ $# = 0 ] || shift
    ;;
esac
[ -f "$dist/SHA256SUMS" ] || fail "$dist holds no release (no SHA256SUMS): make package makes it"
deb=$(find "$dist" -maxdepth 1 -name 'calcolatrice_*.deb' | head -n 1)
[ -n "$deb" ] || fail "$dist holds no .deb to serve: make package makes it"
if [ -n "$repo_before" ] && [ ! -f "$repo_before/dists/$suite/Release" ]; then
  [ ! -f "$repo_before/dists/stable/Release" ] ||
    fail "APT_REPO=$repo_before: a repository of the suite stable, Debian's own, which no release serves now: no dists/$suite/Release there"
  fail "APT_REPO=$repo_before: no repository there (no dists/$suite/Release)"
fi
# The source archive, whose signature uscan checks.
source_archive=$(sed -n 's/^[0-9a-f]*  \(calcolatrice-[0-9.]*\.tar\.gz\)$/\1/p' "$dist/SHA256SUMS" | head -n 1)

version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
maintainer=$(dpkg-deb -f "$deb" Maintainer)

# The date of the release, which its files have, and of its Release: the
# same, or a second after the Release it replaces.
epoch=${SOURCE_DATE_EPOCH:-$(cmake -P "$top/release/epoch.cmake")}
dated=$epoch
if [ -n "$repo_before" ]; then
  before=$(sed -n 's/^Date: //p' "$repo_before/dists/$suite/Release")
  before=$(date -u -d "$before" +%s) || fail "APT_REPO=$repo_before: its Release has no date"
  [ "$dated" -gt "$before" ] || dated=$((before + 1))
fi
[ "$dated" -le "$(date +%s)" ] ||
  fail "the release is dated $(date -u -d "@$dated"), in the future: apt would refuse its repository as not valid yet"
release_date=$(LC_ALL=C date -u -d "@$dated" '+%a, %d %b %Y %H:%M:%S UTC')
[ "$mode" != ready ] || exit 0
load "$key"
unlock

staging=$(mktemp -d "$dist/.sign.XXXXXX")
cleanup_remove "$staging"
signer --yes --local-user "$fpr" --armor --detach-sign --output "$staging/SHA256SUMS.asc" \
  "$dist/SHA256SUMS" || fail "gpg could not sign $dist/SHA256SUMS with $key"
if [ -n "$source_archive" ]; then
  signer --yes --local-user "$fpr" --armor --detach-sign --output "$staging/$source_archive.asc" \
    "$dist/$source_archive" || fail "gpg could not sign $dist/$source_archive with $key"
fi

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
 The certificates of the keys that sign the calcolatrice apt
 repository, in /usr/share/keyrings/$name.pgp,
 which apt checks the repository's indexes against. A new key comes
 as a new version of this package, signed by the old one.
EOF
# Its changelog: this version's entry, naming the keyring's certificates,
# then the entries of the newest earlier version that the repository
# serves, so that a version signed again gets the same package.
{
  printf '%s (%s) unstable; urgency=medium\n\n' "$name" "$version"
  printf "  * The repository's keyring for calcolatrice %s, its certificates:\n" "$version"
  gpg --batch --with-colons --show-keys "$keyring" 2>/dev/null |
    awk -F: '$1 == "pub" { want = 1 } $1 == "fpr" && want { print "    " $10; want = 0 }'
  printf '\n -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "@$epoch")"
  earlier=""
  for other in "$repo/pool/main/c/$name"/*.deb; do
    [ -f "$other" ] || continue
    was=$(dpkg-deb -f "$other" Version)
    if dpkg --compare-versions "$was" lt "$version" &&
      { [ -z "$earlier" ] || dpkg --compare-versions "$was" gt "$(dpkg-deb -f "$earlier" Version)"; }; then
      earlier=$other
    fi
  done
  if [ -n "$earlier" ]; then
    dpkg-deb --fsys-tarfile "$earlier" |
      tar -xOf - "./usr/share/doc/$name/changelog.gz" 2>/dev/null | gzip -dc 2>/dev/null |
      sed '1s/^/\n/' || true
  fi
} | gzip -9n >"$package/usr/share/doc/$name/changelog.gz"
find "$package" -type d -exec chmod 0755 {} +
find "$package" -type f -exec chmod 0644 {} +
(cd "$package" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$package/DEBIAN/md5sums"
chmod 0644 "$package/DEBIAN/md5sums"
find "$package" -exec touch -h -d "@$epoch" {} +
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$package" \
  "$staging/${name}_${version}_all.deb" >/dev/null
put "$staging/${name}_${version}_all.deb" "pool/main/c/$name"
cp "$keyring" "$repo/$name.pgp"
# The newest keyring package at the top too, by a name that no version
# changes: what a system installs first, before apt can check the
# repository (the README says how).
cp "$staging/${name}_${version}_all.deb" "$repo/$name.deb"

# dists/$suite afresh, keeping the by-hash indexes of the releases before.
index=dists/$suite/main/binary-$arch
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
  -o "$option::Suite=$suite" -o "$option::Codename=$suite" -o "$option::Components=main" \
  -o "$option::Architectures=$arch" -o "$option::Date=$release_date" \
  -o "$option::Acquire-By-Hash=yes" -o "$option::SHA1=false" -o "$option::SHA512=false" \
  -o "$option::Description=calcolatrice, an interactive console calculator" \
  release "$repo/dists/$suite" >"$staging/Release"
mv "$staging/Release" "$repo/dists/$suite/Release"
signer --yes --local-user "$fpr" --clearsign --output "$repo/dists/$suite/InRelease" \
  "$repo/dists/$suite/Release"
signer --yes --local-user "$fpr" --armor --detach-sign --output "$repo/dists/$suite/Release.gpg" \
  "$repo/dists/$suite/Release"
chmod -R u+rwX,go+rX,go-w "$repo"

# Every part is made: into DIST with them. Package managers' manifests
# written before (make manifests) named the files as they were, so they
# go: make manifests writes them again of the signed release.
rm -rf "$dist/apt" "$dist/SHA256SUMS.asc" "$dist"/calcolatrice-*.tar.gz.asc "$dist/winget" \
  "$dist/scoop"
mv "$staging/SHA256SUMS.asc" "$dist/SHA256SUMS.asc"
if [ -n "$source_archive" ]; then
  mv "$staging/$source_archive.asc" "$dist/$source_archive.asc"
fi
mv "$repo" "$dist/apt"
