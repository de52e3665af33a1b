#!/bin/sh
# test-setup.sh: runs the README's set-up as it stands on fresh Debian 12
# and Debian 13 roots: minimal systems made by debootstrap, with their
# package lists emptied as a new container's are. In each, as root, the
# README's apt-get line, then `make run` on a short session, which must
# end with the farewell and leave GoogleTest uninstalled, then `make
# test`, which must pass. The .deb that `make deb` then makes on Debian 12
# must install with apt on Debian 13 and pass the end-to-end tests there.
# The sources are a clone of this checkout's last commit. Needs root and
# the Debian archive apt is configured with.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
# shellcheck source=debian-root.sh
. "$here/debian-root.sh"

# The README's lines: the apt-get one, and the two commands.
setup=$(sed -n 's/^    \(apt-get update .*\)$/\1/p' "$top/README.md")
commands=$(sed -n 's/^    \(make [a-z]*\) *#.*$/\1/p' "$top/README.md")
if [ -z "$setup" ] || [ "$commands" != "$(printf 'make run\nmake test')" ]; then
  echo "FAIL test-setup: the README shows no apt-get update line, or not make run and make test" >&2
  exit 1
fi

# in_root COMMAND: runs COMMAND in the sources' clone in ROOT.
in_root() {
  chroot "$ROOT" /bin/sh -c "cd /root/calcolatrice && $1"
}

# readme SUITE RELEASE: the README's set-up on a fresh Debian RELEASE, in
# ROOT.
readme() {
  debian_root test-setup "$1"
  rm -f "$ROOT"/var/lib/apt/lists/*_*
  git clone -q "$top" "$ROOT/root/calcolatrice"
  echo "== Debian $2: $setup"
  in_root "$setup" >/dev/null
  echo "== Debian $2: make run, on a session"
  said=$(in_root "printf '7 2\nS\nU\n' | make run")
  case "$said" in
    *"La somma dei due numeri e' 9"*" sei uscito dal case")
      echo "ok   make run built and started the calculator on Debian $2"
      ;;
    *)
      printf '%s\n' "$said" | tail -n 20
      echo "FAIL test-setup: make run did not give the session's sum and farewell on Debian $2" >&2
      exit 1
      ;;
  esac
  if in_root "dpkg -s libgtest-dev" >/dev/null 2>&1; then
    echo "FAIL test-setup: make run installed GoogleTest on Debian $2, which only the tests need" >&2
    exit 1
  fi
  echo "ok   make run left GoogleTest uninstalled on Debian $2"
  echo "== Debian $2: make test"
  in_root "make test"
  echo "ok   the README's set-up works on a fresh Debian $2"
}

readme bookworm 12
echo "== Debian 12: make deb"
in_root "make deb" >/dev/null
deb=$(cd "$ROOT/root/calcolatrice/dist" && ls calcolatrice_*.deb)
work=$(mktemp -d)
at_exit "rm -rf '$work'"
cp "$ROOT/root/calcolatrice/dist/$deb" "$work/"

readme trixie 13
echo "== Debian 13: apt install the .deb Debian 12 made"
cp "$work/$deb" "$ROOT/root/"
chroot "$ROOT" apt-get install -y -qq "/root/$deb" >/dev/null
echo "== Debian 13: the end-to-end tests, against Debian 12's /usr/bin/calcolatrice"
in_root "python3 tests/dialogo_test.py -- /usr/bin/calcolatrice"
echo "ok   the .deb of Debian 12 installs and works on Debian 13"
