# shellcheck shell=sh
# What the set-up's scripts share of apt (sourced, after set -eu):
#   apt_update       apt-get update, quiet; where another apt or dpkg at
#                    work holds the package lists' lock, waits for it a
#                    while (five minutes) rather than fail at once, as
#                    apt-get waits for dpkg's lock itself but not for that
#                    one; on failure, sets apt_said to what apt said and
#                    returns 1. Another build on the same machine may be
#                    running apt at that moment.
#   apt_wait_lock    the option that makes apt-get wait for dpkg's lock
apt_wait_lock="-o DPkg::Lock::Timeout=300"
apt_said=""

apt_update() {
  waited=0
  # shellcheck disable=SC2086
  until apt_said=$(apt-get $apt_wait_lock update -qq 2>&1); do
    case "$apt_said" in
      *"Could not get lock"*) [ $waited -lt 300 ] || return 1 ;;
      *) return 1 ;;
    esac
    sleep 5
    waited=$((waited + 5))
  done
}
