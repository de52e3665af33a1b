# The README's set-up (ctest --preset setup), on fresh Debian 12 and 13
# roots with their package lists emptied, as a new container's are; then
# the .deb that make deb makes on Debian 12, installed with apt on Debian
# 13; and make linux first on a Debian 12 root that lags the security
# suite. Each root is a fixture of its own, removed after its last test.
set(setup ${CMAKE_CURRENT_BINARY_DIR}/setup)
# setup_root(NAME SUITE FOLDER [FROM=TO...]): the fixture NAME, a fresh
# root of Debian's SUITE in roots/FOLDER (tests/fixtures/debian-root.sh,
# which copies each FROM into the root as TO), and NAME-remove, which
# removes it after its last test.
function(setup_root name suite folder)
  release_test(${name} 1800 SETUP LABELS root archive FIXTURES setup.deps
               COMMAND sh ${top}/tests/fixtures/debian-root.sh make ${suite} ${roots}/${folder}
                       ${ARGN})
  release_test(${name}-remove 300 CLEANUP ${name} LABELS root
               COMMAND sh ${top}/tests/fixtures/debian-root.sh remove ${roots}/${folder})
endfunction()

setup_root(setup.debian12-root bookworm bookworm @sources=root/calcolatrice)
# The README's set-up leaves a root with the tools and package lists that
# the tests after it in the same root use: a fixture of theirs too.
release_test(setup.debian12.readme 3600 SETUP LABELS setup root archive
             FIXTURES setup.debian12-root
             COMMAND ${python} ${top}/tests/setup_test.py readme ${roots}/bookworm 12)
# It keeps the .deb that the Debian 13 root installs.
release_test(setup.debian12.make-deb 1800 SETUP LABELS setup root archive
             FIXTURES setup.debian12-root setup.debian12.readme
             COMMAND ${python} ${top}/tests/setup_test.py make-deb ${roots}/bookworm 12
                     ${setup}/deb)

setup_root(setup.debian13-root trixie trixie @sources=root/calcolatrice)
release_test(setup.debian13.readme 3600 SETUP LABELS setup root archive
             FIXTURES setup.debian13-root
             COMMAND ${python} ${top}/tests/setup_test.py readme ${roots}/trixie 13)
release_test(setup.debian13.deb-of-12 1800 LABELS setup root archive
             FIXTURES setup.debian13-root setup.debian13.readme setup.debian12.make-deb
             COMMAND ${python} ${top}/tests/setup_test.py install-deb ${roots}/trixie 13
                     ${setup}/deb)

# A Debian 12 machine as most are between two point releases, its C
# library older than the security suite's: make linux, run first, builds
# the static programs from the C library the release chooses, and leaves
# the machine's own as it was.
setup_root(setup.debian12-lagging-root bookworm bookworm-lagging @sources=root/calcolatrice)
release_test(setup.debian12-lagging.make-linux 3600 LABELS setup root archive
             FIXTURES setup.debian12-lagging-root
             COMMAND ${python} ${top}/tests/setup_test.py lagging-make-linux
                     ${roots}/bookworm-lagging 12 bookworm)

# The project's apt repository as Debian users take it, in roots of its
# own (tests/apt_test.py): the repositories, made once with a throwaway
# key; on Debian 12, the repository added as the README says in the
# one-line form, calcolatrice installed from it and upgraded to a later
# version; on Debian 13, in the deb822 form, first three repositories apt
# must refuse, then the same as on 12.
set(apt ${CMAKE_CURRENT_BINARY_DIR}/apt)
release_test(setup.apt-repositories 1800 SETUP
             FIXTURES release.package.native setup.deps.sign
             COMMAND ${python} ${top}/tests/apt_test.py repositories ${apt}
                     ${parts}/native)

setup_root(setup.debian12-apt-root bookworm bookworm-apt)
release_test(setup.debian12.apt-install 1800 LABELS package root archive
             FIXTURES setup.debian12-apt-root setup.apt-repositories
             COMMAND ${python} ${top}/tests/apt_test.py install ${roots}/bookworm-apt 12 bookworm
                     ${apt})

setup_root(setup.debian13-apt-root trixie trixie-apt)
release_test(setup.debian13.apt-refuse 1800 LABELS package root archive
             FIXTURES setup.debian13-apt-root setup.apt-repositories
             COMMAND ${python} ${top}/tests/apt_test.py refuse ${roots}/trixie-apt 13 trixie ${apt})
release_test(setup.debian13.apt-install 1800 LABELS package root archive
             FIXTURES setup.debian13-apt-root setup.apt-repositories
             DEPENDS setup.debian13.apt-refuse
             COMMAND ${python} ${top}/tests/apt_test.py install ${roots}/trixie-apt 13 trixie
                     ${apt})

# A configure that failed is configured again by the next make, in a copy
# of the sources (tests/configure_again_test.sh).
release_test(setup.configure-again 900 LABELS setup
             COMMAND sh ${top}/tests/configure_again_test.sh ${setup}/configure-again)
