# The fixtures that install what the release project's tests need beyond
# the builds (whose own are in builds.cmake), each a set of
# scripts/ensure-deps.sh (cmake/add-test.cmake): every test that needs a
# set names its fixture, so that a test run alone installs it. Each is
# named for the preset of the tests that need it.
# dpkg-dev, build-essential, debhelper and the Build-Depends, with which
# dpkg-buildpackage makes the .deb, and file.
calcolatrice_deps_fixture(release.deps.deb deb)
# wixl, msitools and faketime, with which the Windows Installer packages
# are made and read.
calcolatrice_deps_fixture(release.deps.msi msi)
# What the package tests run and import.
calcolatrice_deps_fixture(release.deps.package package)
# node and npm, for CycloneDX's library.
calcolatrice_deps_fixture(release.deps.bom bom)
# reprotest, and what it varies with.
calcolatrice_deps_fixture(release.deps.reprotest reprotest)
# debootstrap and git, for the fresh Debian roots.
calcolatrice_deps_fixture(release.deps.setup setup)
calcolatrice_deps_fixture(setup.deps setup)
# gpg and its agent, apt-ftparchive, gpgv and sqv, for make sign and the
# checks of what it signs.
calcolatrice_deps_fixture(release.deps.sign sign)
# uscan (devscripts), gpg and gpgv, for the check that uscan follows the
# releases.
calcolatrice_deps_fixture(release.deps.uscan uscan)
# osslsigncode, openssl and the PKCS#11 engine, for the Authenticode
# signatures, sbverify, which checks them too, and SoftHSM2, the token of
# their checks.
calcolatrice_deps_fixture(release.deps.authenticode authenticode softhsm)
calcolatrice_deps_fixture(setup.deps.sign sign)
# dch, rsync and curl, which RELEASING.md's checklist types.
calcolatrice_deps_fixture(release.deps.checklist checklist)
# clang-format, shellcheck and pyflakes.
calcolatrice_deps_fixture(lint.deps format lint)
