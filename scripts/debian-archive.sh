# shellcheck shell=sh
# Sourced by the scripts that fetch from Debian's package archive; not a
# command of its own. No archive's address is written into the project:
# it is the one this system's apt is configured with, be it Debian's own
# host, a mirror or a proxy cache.

# debian_archive NAME [security]: prints the address of the archive that
# holds this system's Debian release (not its security updates), or with
# `security` the archive of its security updates, as apt uses it.
# apt names only the archives whose package lists it has, so with none
# it updates them once (as root) and asks again. Where no archive is
# configured, it says so in one line, as NAME, and exits 1.
debian_archive() {
  archive=$(debian_archive_listed "${2:-}")
  if [ -z "$archive" ] && [ "$(id -u)" = 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || true
    archive=$(debian_archive_listed "${2:-}")
  fi
  if [ -z "$archive" ]; then
    echo "$1: apt is configured with no Debian ${2:+$2 }archive (apt-get indextargets names none)" >&2
    exit 1
  fi
  echo "${archive%/}"
}

# debian_archive_listed [security]: the first archive of packages apt has
# lists of, but the security suite's (with `security`, the first of that
# suite); nothing where it has none.
debian_archive_listed() {
  # The dollars are apt's fields, not the shell's.
  # shellcheck disable=SC2016
  apt-get indextargets --format '$(TARGET_OF) $(RELEASE) $(REPO_URI)' 2>/dev/null |
    awk -v security="${1:-}" '$1 == "deb" && ($2 ~ /-security$/) == (security == "security") {
      print $3; exit }'
}
