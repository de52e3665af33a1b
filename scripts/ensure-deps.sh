#!/bin/sh
# Makes sure the tools a build or a test needs are on this machine:
#   ensure-deps.sh SET...          installs what is missing
#   ensure-deps.sh --check SET...  exit status 0 when nothing is missing,
#                                  1 otherwise; installs nothing
# Each SET names a set:
#   build      C and C++ compilers, make, and the packages the Debian
#              package's Build-Depends names (debian/control) that no
#              build profile restricts (CMake, Ninja), but debhelper
#   clang      Clang, and its sanitizers' and libFuzzer's runtimes, for the
#              clang preset
#   test       what Build-Depends restricts to <!nocheck>: GoogleTest,
#              python3
#   python     python3, which the release project's drivers run under
#   bench      python3, valgrind to count instructions
#   format     clang-format
#   lint       shellcheck, pyflakes for Debian's python3, git, and gpg to
#              read KEYS
#   deb        dpkg-dev, build-essential, debhelper, the rest of
#              debian/control's Build-Depends, and file, with which the
#              .deb is made from the source package (debian/), and python3
#              to order the zips
#   package    mandoc, unzip, lintian, devscripts' hardening-check,
#              autopkgtest, piuparts,
#              python3-pefile, python3-debian and python3-yaml, to check
#              the packages
#   bom        node and npm, for CycloneDX's library that checks the bills
#              of materials
#   setup      debootstrap, git, for a fresh system to try the README's
#              set-up in
#   reprotest  reprotest, diffoscope, faketime, disorderfs, and the locales'
#              sources, for the second build's Italian locale
#   uscan      devscripts' uscan, gpg and gpgv, to follow the releases as
#              debian/watch says and check their signatures
#   sign       gpg and its agent, to sign the release; apt-ftparchive
#              (apt-utils), to write its apt repository's indexes; gpgv
#              and sqv, to check the signatures
#   checklist  dch (devscripts), rsync and curl, which RELEASING.md's
#              checklist types to write the CHANGELOG's entry, publish the
#              release and fetch it back
#   windows    the MinGW-w64 cross compilers, GoogleTest's sources, and
#              python3, which draws the exes' icon
#   msi        msitools' wixl and msibuild, which make the Windows
#              Installer packages, faketime, which stops their clock, and
#              osslsigncode and openssl, which attach their signatures
#   authenticode
#              osslsigncode, openssl and the PKCS#11 engine, to sign the
#              exes and MSIs, from a key file or a token; sbsigntool's
#              sbverify, the second verifier of the signed exes
#   softhsm    SoftHSM2, the token the checks of the signatures keep their
#              throwaway key on, and the C compiler and PKCS#11 header
#              (p11-kit's) that build the token that locks in front of it
#   linux      the aarch64 cross compiler, qemu-aarch64-static to run what
#              it builds, and GoogleTest's sources (the C library the
#              static programs are built from is fetched apart, by
#              scripts/libc.sh, and never installed)
#   wine       64-bit Wine, and tmux for the console test
#   wine32     Wine's 32-bit half
# Anything missing is installed with apt-get when run as root on Debian;
# otherwise the script names the packages, and the commands that install
# them, in one line, and fails.
set -eu

check_only=false
if [ "${1:-}" = --check ]; then
  check_only=true
  shift
fi

missing=""
need() { # need PACKAGE: adds PACKAGE to what is missing, once
  case " $missing " in *" $1 "*) ;; *) missing="$missing $1" ;; esac
}
have() { command -v "$1" >/dev/null 2>&1; }

installed() { # installed PACKAGE: whether dpkg has PACKAGE installed
  dpkg-query -W -f '${Status}' "$1" 2>/dev/null | grep -q 'ok installed'
}

# build_depends [PROFILE]: the packages debian/control's Build-Depends
# names, one a line, without their versions: with no PROFILE, those no
# build profile restricts, but debhelper's, which only the Debian
# package's build needs; with PROFILE, those it restricts to <!PROFILE>
# (nocheck: what the tests need).
build_depends() {
  sed -n '/^Build-Depends:/,/^[^ ]/{s/^Build-Depends://;/^[^ ]/d;p;}' \
    "$(dirname "$0")/../debian/control" | tr '\n' ' ' | tr ',' '\n' |
    awk -v want="${1:-}" 'NF {
      restricted = match($0, /<[^>]*>/) ? substr($0, RSTART, RLENGTH) : ""
      if ($1 ~ /^debhelper/) next
      if ((want == "" && restricted == "") || (want != "" && restricted == "<!" want ">")) print $1
    }'
}

for set in "$@"; do
  case "$set" in
    build)
      have c++ || have g++ || need g++
      have cc || have gcc || need gcc
      have make || need make
      for package in $(build_depends); do
        installed "$package" || need "$package"
      done
      ;;
    clang)
      have clang++ || need clang
      # Recommended by clang only: the runtimes of -fsanitize=fuzzer.
      dpkg-query -W -f '${Status}' libclang-rt-dev 2>/dev/null | grep -q 'ok installed' ||
        need libclang-rt-dev
      ;;
    test)
      for package in $(build_depends nocheck); do
        installed "$package" || need "$package"
      done
      ;;
    windows)
      have i686-w64-mingw32-g++-posix || need g++-mingw-w64-i686-posix
      have x86_64-w64-mingw32-g++-posix || need g++-mingw-w64-x86-64-posix
      [ -f /usr/src/googletest/CMakeLists.txt ] || need googletest
      have python3 || need python3
      ;;
    msi)
      have wixl || need wixl
      { have msibuild && have msiinfo && have msiextract; } || need msitools
      have faketime || need faketime
      have osslsigncode || need osslsigncode
      have openssl || need openssl
      ;;
    authenticode)
      have osslsigncode || need osslsigncode
      have openssl || need openssl
      have unzip || need unzip
      have sbverify || need sbsigntool
      dpkg-query -W -f '${Status}' libengine-pkcs11-openssl 2>/dev/null | grep -q 'ok installed' ||
        need libengine-pkcs11-openssl
      ;;
    softhsm)
      have softhsm2-util || need softhsm2
      have cc || need gcc
      [ -f /usr/include/p11-kit-1/p11-kit/pkcs11.h ] || need libp11-kit-dev
      ;;
    linux)
      have aarch64-linux-gnu-g++ || need g++-aarch64-linux-gnu
      have qemu-aarch64-static || need qemu-user-static
      [ -f /usr/src/googletest/CMakeLists.txt ] || need googletest
      ;;
    wine)
      # The console test types at a terminal of tmux's.
      have tmux || need tmux
      # wine64 is the 64-bit loader; wine gives it the /usr/bin/wine command.
      { have wine && have wineserver && have wineboot; } || { need wine; need wine64; }
      ;;
    wine32)
      # The 32-bit loader, from the i386 architecture. Where the kernel
      # runs no 32-bit programs, install it only once qemu is registered
      # for them (tests/fixtures/wine.sh), as its packages may run some.
      [ -x /usr/lib/wine/wine ] || need wine32:i386
      ;;
    python)
      have python3 || need python3
      ;;
    bench)
      have python3 || need python3
      have valgrind || need valgrind
      ;;
    setup)
      have debootstrap || need debootstrap
      have git || need git
      ;;
    reprotest)
      # reprotest, diffoscope for its report, faketime and disorderfs for
      # the variations of the clock and of the order of files.
      have reprotest || need reprotest
      have diffoscope || need diffoscope
      have faketime || need faketime
      have disorderfs || need disorderfs
      # The locales' sources, from which the second build's Italian
      # locale is compiled.
      [ -f /usr/share/i18n/locales/it_IT ] || need locales
      ;;
    sign)
      have gpg || need gpg
      # Recommended by gpg only, and what holds the secret key while it signs.
      have gpg-agent || need gpg-agent
      have gpgv || need gpgv
      have sqv || need sqv
      have apt-ftparchive || need apt-utils
      ;;
    uscan)
      have uscan || need devscripts
      # What uscan fetches with, a Recommends of devscripts.
      /usr/bin/perl -MLWP::UserAgent -e 1 2>/dev/null || need libwww-perl
      have gpg || need gpg
      have gpgv || need gpgv
      ;;
    checklist)
      have dch || need devscripts
      have rsync || need rsync
      have curl || need curl
      ;;
    format)
      have clang-format || need clang-format
      ;;
    lint)
      have shellcheck || need shellcheck
      /usr/bin/python3 -m pyflakes --version >/dev/null 2>&1 || need python3-pyflakes
      # The lint takes the files git tracks.
      have git || need git
      have gpg || need gpg
      ;;
    deb)
      have dpkg-buildpackage || need dpkg-dev
      # Which dpkg-buildpackage takes as a build dependency of every
      # source package.
      installed build-essential || need build-essential
      have dh || need debhelper
      # The Debian package's build runs the build's tests.
      for package in $(build_depends) $(build_depends nocheck); do
        installed "$package" || need "$package"
      done
      have file || need file
      # The zips' members are put in order by a script of python3's.
      have python3 || need python3
      ;;
    bom)
      # node and npm, for CycloneDX's library that checks the bills of
      # materials (tests/bom/package.json).
      have node || need nodejs
      have npm || need npm
      ;;
    package)
      have mandoc || need mandoc
      have unzip || need unzip
      have lintian || need lintian
      have hardening-check || need devscripts
      # The source package's tests, as Debian's CI runs them, and its
      # installation, removal and upgrade tried in a fresh root.
      have autopkgtest || need autopkgtest
      have piuparts || need piuparts
      # Debian's own python3, whose modules the package test imports.
      /usr/bin/python3 -c 'import pefile' 2>/dev/null || need python3-pefile
      # The .deb's copyright file is read as Debian's format says.
      /usr/bin/python3 -c 'import debian.copyright' 2>/dev/null || need python3-debian
      # The winget manifests are read as YAML.
      /usr/bin/python3 -c 'import yaml' 2>/dev/null || need python3-yaml
      ;;
    *)
      echo "ensure-deps: unknown set '$set'" >&2
      exit 2
      ;;
  esac
done

[ -z "$missing" ] && exit 0
$check_only && exit 1
# The architectures other than this machine's that the missing packages
# are for (wine32:i386).
# shellcheck disable=SC2086
foreign=$(printf '%s\n' $missing | sed -n 's/^[^:]*:\([a-z0-9]*\).*/\1/p' | sort -u)

if [ "$(id -u)" = 0 ] && have apt-get; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  for arch in $foreign; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
  done
  # When another apt or dpkg at work holds a lock, wait for it a while
  # rather than fail at once (scripts/apt.sh). The package lists of a
  # fresh machine may be empty or old.
  # shellcheck source=scripts/apt.sh
  . "$(dirname "$0")/apt.sh"
  apt_update || {
    echo "$apt_said" >&2
    exit 1
  }
  if [ -n "$apt_said" ]; then
    echo "$apt_said" >&2
  fi
  # shellcheck disable=SC2086
  apt-get $apt_wait_lock install -y -qq --no-install-recommends $missing
else
  # One line: what is missing, and the commands that install it.
  how=""
  for arch in $foreign; do
    how="${how}sudo dpkg --add-architecture $arch && "
  done
  echo "ensure-deps: missing:$missing; install with: ${how}sudo apt-get update && sudo apt-get install$missing" >&2
  exit 1
fi
