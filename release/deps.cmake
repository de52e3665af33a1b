# The fixtures that install what the release project's tests need beyond
# the builds, each a set of scripts/ensure-deps.sh (cmake/add-test.cmake):
# every test that needs a set names its fixture, so that a test run alone
# installs it.
# dpkg-dev and file, with which CPack makes the .deb.
calcolatrice_deps_fixture(deps.deb deb)
# What the package test runs and imports.
calcolatrice_deps_fixture(deps.package package)
# node and npm, for CycloneDX's library.
calcolatrice_deps_fixture(deps.bom bom)
# reprotest, and what it varies with.
calcolatrice_deps_fixture(deps.reprotest reprotest)
# debootstrap and git, for the fresh Debian roots.
calcolatrice_deps_fixture(deps.setup setup)
# clang-format, shellcheck and pyflakes.
calcolatrice_deps_fixture(deps.lint format lint)
