#!/bin/sh
# test-setup.sh: runs the README's set-up as it stands on a fresh Debian 12
# root: a minimal system made by debootstrap, with its package lists
# emptied as a new container's are. In it, as root, the README's
# apt-get line, then `make run` on a short session, which must end with
# the farewell and leave GoogleTest uninstalled, then `make test`, which
# must pass. The sources are a clone of this checkout's last commit. Needs
# root and Debian's package registry.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
# shellcheck source=debian-archive.sh
. "$here/debian-archive.sh"
mirror=$(debian_archive test-setup)

if [ "$(id -u)" != 0 ]; then
  echo "test-setup: debootstrap and chroot need root" >&2
  exit 1
fi
sh "$here/ensure-deps.sh" setup

# The README's lines: the apt-get one, and the two commands.
setup=$(sed -n 's/^    \(apt-get update .*\)$/\1/p' "$top/README.md")
commands=$(sed -n 's/^    \(make [a-z]*\) *#.*$/\1/p' "$top/README.md")
if [ -z "$setup" ] || [ "$commands" != "$(printf 'make run\nmake test')" ]; then
  echo "FAIL test-setup: the README shows no apt-get update line, or not make run and make test" >&2
  exit 1
fi

root=$(mktemp -d /var/tmp/calcolatrice-setup.XXXXXX)
cleanup() {
  umount -R "$root/dev" 2>/dev/null || true
  umount "$root/proc" "$root/sys" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "== debootstrap: a minimal Debian 12 in $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 || {
  tail -n 20 "$root.log"
  echo "FAIL test-setup: debootstrap could not make the root" >&2
  exit 1
}
rm -f "$root.log"
rm -f "$root"/var/lib/apt/lists/*_*
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --rbind /dev "$root/dev"
git clone -q "$top" "$root/root/calcolatrice"

in_root() {
  chroot "$root" /bin/sh -c "cd /root/calcolatrice && $1"
}
echo "== $setup"
in_root "$setup" >/dev/null
echo "== make run, on a session"
said=$(in_root "printf '7 2\nS\nU\n' | make run")
case "$said" in
  *"La somma dei due numeri e' 9"*" sei uscito dal case") echo "ok   make run built and started the calculator" ;;
  *)
    printf '%s\n' "$said" | tail -n 20
    echo "FAIL test-setup: make run did not give the session's sum and farewell" >&2
    exit 1
    ;;
esac
if in_root "dpkg -s libgtest-dev" >/dev/null 2>&1; then
  echo "FAIL test-setup: make run installed GoogleTest, which only the tests need" >&2
  exit 1
fi
echo "ok   make run left GoogleTest uninstalled"
echo "== make test"
in_root "make test"
echo "ok   the README's set-up works on a fresh Debian 12"
