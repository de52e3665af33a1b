#!/bin/sh
# The Authenticode signatures of a release, for make sign
# (release/signing/sign-release.py), from the environment: CODE_SIGNING_CERT, the
# code-signing certificate and its intermediates (PEM, the code-signing
# one first; the root may be left out, as Windows' store holds it);
# CODE_SIGNING_KEY, a key file (PEM, or PKCS#12) or a PKCS#11 URI
# (pkcs11:token=...;object=...) of a key on a token whose library
# PKCS11_MODULE names; TIMESTAMP_URL, an RFC 3161 time-stamping authority.
#
#   authenticode.sh check
#       checks all that can be checked without a secret: the certificate
#       is for code signing, valid now, with the chain it needs, and of
#       the publisher the MSIs name; the key is there, and the
#       certificate's where it can be read without a secret; the token
#       is there, and its PIN not locked; the time-stamping authority
#       grants a time stamp. Where something is wrong, says what in one
#       line.
#   authenticode.sh needs
#       prints what unlocks the key: "none" (a key file without a
#       passphrase, or a URI that gives the PIN), "passphrase" or "pin"
#   authenticode.sh probe DIST
#       checks the secret, given as the first line of standard input:
#       opens the key file with it, or signs the 32-bit exe of the release
#       in DIST into a scratch file, without a time stamp, with the token
#   authenticode.sh sign DIST OUT
#       writes into OUT, which it makes, the release in DIST with its
#       Windows files signed, the secret given as the first line of
#       standard input, in the order that keeps every record true: each
#       exe (as its zip holds it), then the zips and MSIs made again with
#       the signed exes (release/packages.cmake, given the signatures as a
#       rebuild is given them), their bills naming the signed exes, then
#       each MSI; then SHA256SUMS afresh. Each signature is published
#       beside the release, NAME.exe.p7s and NAME.msi.p7s
#       (release/signing/authenticode.py), and listed in SHA256SUMS, so that make
#       package, given them in build-sources/, rebuilds the signed release
#       byte for byte. SHA-256, with the program's name and the project's
#       address, and a time stamp from TIMESTAMP_URL where one is given;
#       an authority that does not answer within 60 s ends it, in one
#       line. DIST is only read.
#
# The secret is handed to osslsigncode on a pipe (-readpass), never on a
# command line or in a file, and the URI loses any PIN it gives before
# osslsigncode sees it.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$here/signing.sh"

action=${1:-}
case "$action:$#" in
  check:1 | needs:1) ;;
  probe:2) dist=$2 ;;
  sign:3)
    dist=$2
    out=$3
    ;;
  *)
    echo "usage: authenticode.sh check | needs | probe DIST | sign DIST OUT" >&2
    exit 2
    ;;
esac
cert=${CODE_SIGNING_CERT:-}
key=${CODE_SIGNING_KEY:-}
module=${PKCS11_MODULE:-}
url=${TIMESTAMP_URL:-}
uri=""

[ -n "$cert" ] || fail "CODE_SIGNING_KEY names a key, but CODE_SIGNING_CERT=FILE no certificate"
[ -n "$key" ] || fail "CODE_SIGNING_CERT names a certificate, but CODE_SIGNING_KEY no key"

# The secret that unlocks the key: the URI's own PIN, or the first line
# of standard input where the key needs one and the URI gives none.
secret=""
given=false
needs=none
read_secret() {
  if ! $given && [ "$needs" != none ] && [ ! -t 0 ]; then
    IFS= read -r secret || true
  fi
}

case "$key" in
  pkcs11:*)
    [ -n "$module" ] || fail "CODE_SIGNING_KEY is a PKCS#11 URI: PKCS11_MODULE=FILE names the token's library"
    [ -f "$module" ] || fail "PKCS11_MODULE=$module: no such library"
    # The PIN, out of the URI: osslsigncode gets it on a pipe.
    uri=$(printf '%s' "$key" | sed -E 's/[;?](pin-value|pin-source)=[^;?]*//g')
    value=$(printf '%s' "$key" | sed -nE 's/.*[;?]pin-value=([^;?]*).*/\1/p')
    source=$(printf '%s' "$key" | sed -nE 's/.*[;?]pin-source=(file:)?([^;?]*).*/\2/p')
    needs=pin
    if [ -n "$value" ]; then
      secret=$value
      given=true
    elif [ -n "$source" ]; then
      [ -r "$source" ] || fail "the PIN's file $source cannot be read"
      secret=$(head -n 1 "$source")
      given=true
    fi
    ;;
  *)
    [ -f "$key" ] || fail "CODE_SIGNING_KEY=$key: no such file"
    [ -r "$key" ] || fail "CODE_SIGNING_KEY=$key: cannot be read"
    if ! head -c 64 "$key" | grep -q -- '-----BEGIN'; then
      key_kind=pkcs12
      openssl pkcs12 -in "$key" -info -noout -passin pass: >/dev/null 2>&1 ||
        openssl pkcs12 -in "$key" -info -noout -passin pass: 2>&1 | grep -q -i 'mac' ||
        fail "CODE_SIGNING_KEY=$key: not a private key (PEM or PKCS#12)"
      open_key() { openssl pkcs12 -in "$key" -nocerts -nodes -passin stdin 2>/dev/null; }
    else
      key_kind=pem
      grep -q 'PRIVATE KEY' "$key" || fail "CODE_SIGNING_KEY=$key: not a private key (PEM or PKCS#12)"
      open_key() { openssl pkey -in "$key" -passin stdin 2>/dev/null; }
    fi
    printf '\n' | open_key >/dev/null || needs=passphrase
    ;;
esac

if [ "$action" = needs ]; then
  if $given; then echo none; else echo "$needs"; fi
  exit 0
fi

# match: the key must be the certificate's: their public keys are compared.
match() {
  mine=$(printf '%s\n' "$secret" | open_key | openssl pkey -pubout 2>/dev/null) ||
    fail "$key: not a key that can be read (PEM or PKCS#12)"
  theirs=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null)
  [ "$mine" = "$theirs" ] || fail "CODE_SIGNING_KEY=$key is not the key of $cert's certificate"
}

# The release's record of the facts: the project's name, address and
# vendor.
record=$(cmake -P "$top/cmake/configure.cmake" folder release)/facts.json
[ -f "$record" ] || fail "no record of the project's facts ($record): make package first"
fact() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$record" "$1"; }
address=$(fact homepage)

# token_state: what the token says of its PIN (release/signing/pkcs11_token.py).
token_state() {
  python3 "$here/pkcs11_token.py" state "$module" "$uri" 2>&1 || true
}
locked() {
  fail "the token of $uri has locked its PIN: no PIN can unlock it now; its security officer unlocks it with the SO PIN (or PUK), by the token's own tool, or the token is reset and the key on it lost"
}

if [ "$action" = check ]; then
  # The publisher Windows shows is the certificate's subject, which the
  # MSIs and the manifests name too.
  publisher=$(python3 "$here/authenticode.py" check-certificate "$cert" 2>&1) ||
    fail "${publisher#authenticode.py: }"
  [ "$publisher" = "$(fact vendor_en)" ] ||
    fail "$cert's certificate is of $publisher, but the MSIs name $(fact vendor_en) (the project's CALCOLATRICE_VENDOR_EN)"
  case "$key" in
    pkcs11:*)
      case "$(token_state)" in
        ok | low | final) ;;
        locked) locked ;;
        missing) fail "no token of $uri is there (PKCS11_MODULE=$module)" ;;
        *) fail "$(token_state | sed 's/^pkcs11_token.py: //')" ;;
      esac
      ;;
    *) [ "$needs" = passphrase ] || match ;;
  esac
  if [ -n "$url" ]; then
    said=$(python3 "$here/authenticode.py" ask-tsa "$url" 2>&1) || fail "${said#authenticode.py: }"
  fi
  exit 0
fi

dist=$(cd "$dist" && pwd)
version=$(fact version)
# The release's Windows builds, each of whose downloads is named after it.
windows=$(cmake -P "$top/cmake/configure.cmake" builds system=Windows)
[ -n "$windows" ] || fail "cmake/configure.cmake names no Windows build"
work=$(mktemp -d)
cleanup_remove "$work"

# How long one signing with a time stamp may take, the authority's answer
# included, in seconds (as long as the check's request may wait).
tsa_timeout=60

# osslsigncode_sign IN OUT [unstamped]: signs IN into OUT, with a time
# stamp unless told otherwise; fails in one line where the key, the token
# or the time-stamping authority says no. Every argument is a word of
# its own, whatever the paths hold.
osslsigncode_sign() {
  input=$1
  signed=$2
  stamped=${3:-stamped}
  set -- sign
  case "$key" in
    pkcs11:*) set -- "$@" -pkcs11module "$module" -key "$uri" -certs "$cert" ;;
    *)
      if [ "$key_kind" = pkcs12 ]; then
        set -- "$@" -pkcs12 "$key"
      else
        set -- "$@" -certs "$cert" -key "$key"
      fi
      ;;
  esac
  set -- "$@" -readpass /dev/stdin -h sha256 -n calcolatrice
  [ -z "$address" ] || set -- "$@" -i "$address"
  bound=""
  if [ -n "$url" ] && [ "$stamped" = stamped ]; then
    set -- "$@" -ts "$url"
    bound=$tsa_timeout
  fi
  set -- "$@" -in "$input" -out "$signed"
  # With a time stamp, the whole signing is bounded in time, as
  # osslsigncode waits on the authority without one; timeout stays in the
  # run's process group (--foreground), so that a kill of the group ends
  # it too.
  status=0
  if [ -n "$bound" ]; then
    said=$(printf '%s\n' "$secret" | timeout --foreground -k 5 "$bound" osslsigncode "$@" 2>&1) ||
      status=$?
  else
    said=$(printf '%s\n' "$secret" | osslsigncode "$@" 2>&1) || status=$?
  fi
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    fail "TIMESTAMP_URL=$url gave no time stamp within $bound s (the authority is silent or down): try again later, or name another authority"
  fi
  if [ "$status" != 0 ]; then
    case "$said" in
      *"PIN locked"*) locked ;;
      *"PIN incorrect"* | *"Login failed"*)
        case "$(token_state)" in
          locked) fail "the token refused the PIN, and has locked it: no PIN can unlock it now; its security officer unlocks it with the SO PIN (or PUK), by the token's own tool" ;;
          final) fail "the token refused the PIN: one try is left, and a wrong PIN then locks it" ;;
          *) fail "the token refused the PIN" ;;
        esac
        ;;
      *mismatch*) fail "CODE_SIGNING_KEY is not the key of $cert's certificate" ;;
      *"No matching initialized token"*) fail "no token of $uri is there (PKCS11_MODULE=$module)" ;;
      *"private key was not found"*) fail "the token holds no key $uri" ;;
      *[Tt]imestamp* | *TSA* | *curl* | *onnect*)
        fail "TIMESTAMP_URL=$url does not answer with a time stamp" ;;
      *) fail "osslsigncode could not sign $(basename "$input"): $(printf '%s' "$said" | tail -n 1)" ;;
    esac
  fi
}

read_secret
if [ "$action" = probe ]; then
  case "$key" in
    pkcs11:*)
      name=calcolatrice-$version-${windows%% *}
      [ -f "$dist/$name.zip" ] || fail "$dist holds no $name.zip: make package first"
      (cd "$work" && unzip -q -o "$dist/$name.zip" "$name/calcolatrice.exe")
      osslsigncode_sign "$work/$name/calcolatrice.exe" "$work/probe.exe" unstamped
      ;;
    *)
      printf '%s\n' "$secret" | open_key >/dev/null || fail "$key: that is not its passphrase"
      match
      ;;
  esac
  exit 0
fi

cache=$work/cache
mkdir -p "$cache" "$work/rest"
cp "$dist/toolchain.buildinfo" "$cache/"
for kind in $windows; do
  name=calcolatrice-$version-$kind
  [ -f "$dist/$name.zip" ] || fail "$dist holds no $name.zip: make package first"
  folder=$(cmake -P "$top/cmake/configure.cmake" folder "$kind")
  [ -f "$folder/facts.json" ] || fail "no $kind build in $folder: make package first"
  (cd "$work" && unzip -q -o "$dist/$name.zip" "$name/calcolatrice.exe")
  osslsigncode_sign "$work/$name/calcolatrice.exe" "$work/$name.exe"
  python3 "$here/authenticode.py" signature "$work/$name.exe" "$cache/$name.exe.p7s"
done
# The zips and MSIs again, of the signed exes; then the MSIs signed, and
# made once more as a rebuild makes them, with both signatures.
for pass in exes msis; do
  for kind in $windows; do
    name=calcolatrice-$version-$kind
    folder=$(cmake -P "$top/cmake/configure.cmake" folder "$kind")
    SOURCES_CACHE=$cache cmake -P "$top/release/packages.cmake" part "$work/$kind" "$folder" \
      >"$work/$kind.log" 2>&1 || { cat "$work/$kind.log" >&2; fail "the $kind packages could not be made again"; }
    if [ "$pass" = exes ]; then
      osslsigncode_sign "$work/$kind/$name.msi" "$work/$name.msi"
      python3 "$here/authenticode.py" signature "$work/$name.msi" "$cache/$name.msi.p7s"
    fi
  done
done
# The rest of the release as it is, gathered with the Windows parts into
# OUT.
for file in "$dist"/*; do
  name=${file##*/}
  case "$name" in
    SHA256SUMS | SHA256SUMS.asc | toolchain.buildinfo) continue ;;
  esac
  for kind in $windows; do
    case "$name" in calcolatrice-*-"$kind".*) continue 2 ;; esac
  done
  [ -d "$file" ] || cp "$file" "$work/rest/"
done
set --
for kind in $windows; do
  set -- "$@" "$work/$kind"
done
SOURCES_CACHE=$cache cmake -P "$top/release/packages.cmake" gather "$out" "$work/rest" \
  "$@" >"$work/gather.log" 2>&1 ||
  { cat "$work/gather.log" >&2; fail "the signed release could not be gathered"; }
