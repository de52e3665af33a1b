#!/bin/sh
# The Authenticode signatures of a release, for make sign, from the
# environment: CODE_SIGNING_CERT, the code-signing certificate and its
# chain (PEM); CODE_SIGNING_KEY, a key file (PEM, or PKCS#12) or a PKCS#11
# URI (pkcs11:token=...;object=...) of a key on a token whose library
# PKCS11_MODULE names; TIMESTAMP_URL, an RFC 3161 time-stamping authority.
#
#   authenticode.sh check
#       checks what signs, before anything is made: the certificate is
#       for code signing and valid now, and the key is there, and the
#       certificate's where it can be read without a secret. Where
#       something is wrong, says what in one line.
#   authenticode.sh sign DIST
#       signs the release in DIST, in the order that keeps every record
#       true: each exe (as its zip holds it), then the zips and MSIs made
#       again with the signed exes (release/packages.cmake, given the
#       signatures as a rebuild is given them), their bills naming the
#       signed exes, then each MSI; then SHA256SUMS afresh. Each signature
#       is published beside the release, NAME.exe.p7s and NAME.msi.p7s
#       (scripts/authenticode.py), and listed in SHA256SUMS, so that make
#       package, given them in build-sources/, rebuilds the signed release
#       byte for byte. SHA-256, with the program's name and the project's
#       address, and a time stamp from TIMESTAMP_URL where one is given.
#
# A passphrase or PIN is asked once, on the terminal, where the key has
# one and the URI gives none (pin-value, or pin-source=file:FILE); it is
# handed to osslsigncode on a pipe (-readpass), never on a command line
# or in a file, and the URI loses it before osslsigncode sees it. Nothing
# in DIST changes until every part is made.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

fail() {
  echo "make sign: $*" >&2
  exit 1
}

work=$(mktemp -d)
echo_off=false
cleanup() {
  if $echo_off; then stty echo </dev/tty 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

action=${1:-}
case "$action:$#" in
  check:1) dist="" ;;
  sign:2) dist=$2 ;;
  *)
    echo "usage: authenticode.sh check | authenticode.sh sign DIST" >&2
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
publisher=$(python3 "$here/authenticode.py" check-certificate "$cert" 2>&1) ||
  fail "${publisher#authenticode.py: }"

# The secret that unlocks the key, where it has one: asked once.
secret=""
# ask WHAT: asks for WHAT on the terminal, echo off, into secret.
ask() {
  { [ -t 0 ] && [ -r /dev/tty ]; } || fail "$1 is needed, and there is no terminal to ask it on"
  echo_off=true
  stty -echo </dev/tty
  printf 'make sign: %s: ' "$1" >/dev/tty
  IFS= read -r secret </dev/tty || secret=""
  stty echo </dev/tty
  echo_off=false
  printf '\n' >/dev/tty
}

case "$key" in
  pkcs11:*)
    [ -n "$module" ] || fail "CODE_SIGNING_KEY is a PKCS#11 URI: PKCS11_MODULE=FILE names the token's library"
    [ -f "$module" ] || fail "PKCS11_MODULE=$module: no such library"
    # The PIN, out of the URI: osslsigncode gets it on a pipe.
    uri=$(printf '%s' "$key" | sed -E 's/[;?](pin-value|pin-source)=[^;?]*//g')
    value=$(printf '%s' "$key" | sed -nE 's/.*[;?]pin-value=([^;?]*).*/\1/p')
    source=$(printf '%s' "$key" | sed -nE 's/.*[;?]pin-source=(file:)?([^;?]*).*/\2/p')
    if [ -n "$value" ]; then
      secret=$value
    elif [ -n "$source" ]; then
      [ -r "$source" ] || fail "the PIN's file $source cannot be read"
      secret=$(head -n 1 "$source")
    elif [ "$action" = sign ]; then
      ask "the PIN of the token of $uri"
    fi
    signing="-pkcs11module $module -key $uri -certs $cert"
    ;;
  *)
    [ -f "$key" ] || fail "CODE_SIGNING_KEY=$key: no such file"
    [ -r "$key" ] || fail "CODE_SIGNING_KEY=$key: cannot be read"
    if ! head -c 64 "$key" | grep -q -- '-----BEGIN'; then
      kind=pkcs12
      openssl pkcs12 -in "$key" -info -noout -passin pass: >/dev/null 2>&1 ||
        openssl pkcs12 -in "$key" -info -noout -passin pass: 2>&1 | grep -q -i 'mac' ||
        fail "CODE_SIGNING_KEY=$key: not a private key (PEM or PKCS#12)"
      open_key() { openssl pkcs12 -in "$key" -nocerts -nodes -passin stdin 2>/dev/null; }
    else
      kind=pem
      grep -q 'PRIVATE KEY' "$key" || fail "CODE_SIGNING_KEY=$key: not a private key (PEM or PKCS#12)"
      open_key() { openssl pkey -in "$key" -passin stdin 2>/dev/null; }
    fi
    if ! printf '\n' | open_key >/dev/null; then
      if [ "$action" = sign ]; then
        ask "the passphrase of $key"
        printf '%s\n' "$secret" | open_key >/dev/null || fail "$key: that is not its passphrase"
      fi
    fi
    # The key must be the certificate's: their public keys are compared.
    if [ "$action" = sign ] || printf '\n' | open_key >/dev/null; then
      mine=$(printf '%s\n' "$secret" | open_key | openssl pkey -pubout 2>/dev/null) ||
        fail "$key: not a key that can be read (PEM or PKCS#12)"
      theirs=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null)
      [ "$mine" = "$theirs" ] || fail "CODE_SIGNING_KEY=$key is not the key of $cert's certificate"
    fi
    if [ "$kind" = pkcs12 ]; then
      signing="-pkcs12 $key"
    else
      signing="-certs $cert -key $key"
    fi
    ;;
esac

[ "$action" = check ] && exit 0

dist=$(cd "$dist" && pwd)
if [ -n "$url" ]; then
  stamp="-ts $url"
else
  stamp=""
  echo "make sign: no TIMESTAMP_URL: the signatures lapse with the certificate ($(openssl x509 -in "$cert" -noout -enddate | cut -d= -f2))"
fi
# The release's record of the facts: the project's name and address.
record=$(cmake -P "$top/cmake/configure.cmake" folder release)/facts.json
[ -f "$record" ] || fail "no record of the project's facts ($record): make package first"
fact() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$record" "$1"; }
address=$(fact homepage)
# The publisher Windows shows is the certificate's subject, which the
# MSIs and the manifests name too.
[ "$publisher" = "$(fact vendor_en)" ] ||
  fail "$cert's certificate is of $publisher, but the MSIs name $(fact vendor_en) (the project's CALCOLATRICE_VENDOR_EN)"

# osslsigncode_sign IN OUT: signs IN into OUT; fails in one line where
# the key, the token or the time-stamping authority says no.
osslsigncode_sign() {
  # shellcheck disable=SC2086
  if ! said=$(printf '%s\n' "$secret" | osslsigncode sign $signing -readpass /dev/stdin \
    -h sha256 -n calcolatrice ${address:+-i "$address"} $stamp -in "$1" -out "$2" 2>&1); then
    case "$said" in
      *mismatch*) fail "CODE_SIGNING_KEY is not the key of $cert's certificate" ;;
      *"PIN incorrect"* | *"Login failed"*) fail "the token refused the PIN" ;;
      *"No matching initialized token"*) fail "no token of $uri is there (PKCS11_MODULE=$module)" ;;
      *"private key was not found"*) fail "the token holds no key $uri" ;;
      *[Tt]imestamp* | *TSA* | *curl* | *onnect*)
        fail "TIMESTAMP_URL=$url does not answer with a time stamp" ;;
      *) fail "osslsigncode could not sign $(basename "$1"): $(printf '%s' "$said" | tail -n 1)" ;;
    esac
  fi
}

version=$(fact version)
cache=$work/cache
mkdir -p "$cache" "$work/rest"
cp "$dist/toolchain.buildinfo" "$cache/"
for kind in win32 win64; do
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
  for kind in win32 win64; do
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
# The rest of the release as it is, gathered with the Windows parts.
for file in "$dist"/*; do
  name=${file##*/}
  case "$name" in
    SHA256SUMS | SHA256SUMS.asc | toolchain.buildinfo | calcolatrice-*-win32.* | calcolatrice-*-win64.*) ;;
    *) [ -d "$file" ] || cp "$file" "$work/rest/" ;;
  esac
done
SOURCES_CACHE=$cache cmake -P "$top/release/packages.cmake" gather "$work/dist" "$work/rest" \
  "$work/win32" "$work/win64" >"$work/gather.log" 2>&1 ||
  { cat "$work/gather.log" >&2; fail "the signed release could not be gathered"; }
# Every part is made: into DIST with them, what was signed before gone.
rm -rf "$dist/apt" "$dist/winget" "$dist/scoop"
find "$dist" -mindepth 1 -maxdepth 1 -type f -delete
cp "$work/dist"/* "$dist/"
echo "make sign: the exes and MSIs of $dist signed by $publisher, their signatures beside them"
