# The front door: every target drives CMake and CTest, by the presets of
# CMakePresets.json, which name each build once; each test
# target is the builds it needs and one `ctest --preset`, which lists its
# checks with -N and runs one again with -R NAME. make help prints the
# targets, as this list gives them:
#   make               build this machine's program (the native preset)
#   make run           build and start the calculator
#   make test          build, then run the native build's tests: the unit
#                      tests, the end-to-end tests, the random sessions,
#                      the faults test and the check of what the docs show
#                      (PRESET=clang or PRESET=sanitize: that build's;
#                      Clang's has the fuzz test too)
#   make install       install the program and its man pages (PREFIX, DESTDIR)
#   make uninstall     remove what make install installed
#   make bench         print the benchmark's figures
#   make format        format the C++ sources with .clang-format
#   make lint          check the formatting, shellcheck and pyflakes of what
#                      git tracks, and the paths CONTRIBUTING.md and
#                      RELEASING.md give (ctest --preset lint)
#   make windows       cross-build calcolatrice.exe for 32-bit and 64-bit Windows
#   make test-windows  both Windows builds' tests under Wine (the console
#                      test included), both exes from their code, and
#                      every build agreeing (ctest --preset windows)
#   make linux         build the static Linux programs for x86_64 and aarch64
#   make test-linux    both static builds' tests, the aarch64 one under
#                      qemu, and every build agreeing (ctest --preset linux)
#   make deb           the Debian package alone, in dist/ (refused where
#                      dist/ holds a signed release, as make package is)
#   make package       the release packages in dist/: a zip and a Windows
#                      Installer package for each Windows,
#                      a tarball for each Linux processor, a .deb, the
#                      project's source archive, the source of the C
#                      library the static programs hold, the records of
#                      that C library and of the toolchain, and SHA256SUMS
#                      (given in build-sources/, the release's records are
#                      rebuilt from); refused where dist/ holds a signed
#                      release, whose signatures it would lose
#   make sign          sign what make package made (making it first where
#                      dist/ holds no whole release) with the OpenPGP secret
#                      key in SIGNING_KEY=FILE: SHA256SUMS.asc, the source
#                      archive's own signature, and the apt
#                      repository dist/apt/ (APT_REPO=DIR adds the release
#                      to a copy of the one published before; KEYRING_EXTRA
#                      names more certificates for its keyring); all of it
#                      or nothing; refused where dist/ is signed already,
#                      but with RESIGN=yes, which signs it again
#   make manifests     write winget's and Scoop's manifests of the release in
#                      dist/ (dist/winget/, dist/scoop/, and dist/LATEST),
#                      for RELEASE_URL=https://.../VERSION/ (or GitHub's
#                      releases/download/vVERSION/), where it is published
#   make test-package  make the packages and check them, build them again
#                      to compare the bytes, run the tests against what
#                      they hold (ctest --preset release)
#   make test-setup    try the README's set-up on fresh Debian 12 and 13
#                      roots, and the .deb of 12 on 13 (ctest --preset setup)
#   make update-libc   choose the static programs' C library afresh: the
#                      newest glibc Debian serves, fetched and checked
#   make clean         remove every build folder and dist/, but the cache
#                      of the C library the static programs are built
#                      from (build-sources/)
#   make help          print this list of targets
#
# A build is configured only where its folder has not been configured
# yet, or where TESTS or CMAKE_ARGS ask for a setting it lacks; a change to
# a CMake file makes the build configure itself again.

# The build of make, run, test, install and uninstall: native, clang or
# sanitize.
PRESET ?= native
PREFIX ?= /usr/local
# Extra settings for CMake, such as -DCALCOLATRICE_WERROR=ON.
CMAKE_ARGS ?=
CMAKE ?= cmake
CTEST ?= ctest
MAKEFLAGS += --no-print-directory
DEPS := sh scripts/ensure-deps.sh
PRESETS := $(CMAKE) -P cmake/configure.cmake
# $(call folder,PRESET): that build's folder, as cmake/configure.cmake
# derives it from the preset's name, asked for as the recipe's line runs
# (make expands a recipe whole before its first line, which may install
# CMake).
folder = "$$($(PRESETS) folder $(1))"
# $(call builds,FACT=VALUE...): the names of the builds a release ships
# whose facts have those values (cmake/configure.cmake), asked for so too.
builds = $$($(PRESETS) builds $(1))

.PHONY: all help build run test install uninstall bench format lint windows test-windows linux \
	release-configured sign manifests \
	test-linux deb package test-package test-setup update-libc clean

all: build

# The list of targets above, from its first entry to its end.
help:
	@sed -n '/^#   make  /,/^#$$/{/^#$$/q;s/^#   //p;}' Makefile

# Building needs only a compiler and CMake; the tests need GoogleTest and
# python3 as well. By default (TESTS=auto) they are built where those are
# already here; make test installs them (TESTS=ON).
TESTS ?= auto
# Sets the shell's `tests` to ON or OFF, as TESTS says.
TESTS_SETTING = tests=$(TESTS); \
	if [ "$$tests" = auto ]; then \
	  if $(DEPS) --check test; then tests=ON; else tests=OFF; fi; \
	fi

# $(call configure,PRESET): configures that build where need be (above).
define configure
	@$(TESTS_SETTING); $(PRESETS) configure $(1) -DCALCOLATRICE_TESTS=$$tests $(CMAKE_ARGS)
endef
# $(call preset-build,PRESET): configures that build where need be, and
# builds it.
define preset-build
	$(call configure,$(1))
	@$(CMAKE) --build --preset $(1) --parallel
endef
# $(call preset-builds,FACT=VALUE...): so each of the release's builds
# whose facts have those values, in turn.
define preset-builds
	@$(TESTS_SETTING); builds=$(call builds,$(1)) || exit 1; for build in $$builds; do \
	  $(PRESETS) configure $$build -DCALCOLATRICE_TESTS=$$tests $(CMAKE_ARGS) && \
	  $(CMAKE) --build --preset $$build --parallel || exit 1; \
	done
endef

# The compilers of the clang preset, and the C compiler of the others.
DEPS_OF_PRESET = build $(if $(filter clang,$(PRESET)),clang)

build:
	@$(DEPS) $(DEPS_OF_PRESET) $(if $(filter ON,$(TESTS)),test)
	$(call preset-build,$(PRESET))

run:
	@$(DEPS) $(DEPS_OF_PRESET)
	$(call configure,$(PRESET))
	@$(CMAKE) --build --preset $(PRESET) --parallel --target calcolatrice
	@$(call folder,$(PRESET))/calcolatrice

test: TESTS = ON
test: build
	@$(CTEST) --preset $(PRESET)

# DESTDIR, from the command line or the environment, stages the install
# below it, as packagers do: make install DESTDIR=/tmp/stage PREFIX=/usr.
# CMake lists what it installed in the build folder, and uninstall removes
# just that, with the same DESTDIR.
install: build
	@$(CMAKE) --install $(call folder,$(PRESET)) --prefix $(PREFIX)

uninstall:
	@$(CMAKE) -D MANIFEST=$(call folder,$(PRESET))/install_manifest.txt -P cmake/uninstall.cmake

# Against the C peer: the dialogue of the native program, and whole
# sessions of the program the tarball for this machine's processor ships
# (the static build made here for here).
HOST_STATIC = static=true crosscompiling=false
bench: PRESET = native
bench: build
	@$(DEPS) bench linux
	$(call preset-builds,$(HOST_STATIC))
	@shipped=$(call builds,$(HOST_STATIC)); \
	  python3 bench/bench.py --peer $(call folder,native)/calcolatrice_peer \
	  --shipped "$$($(PRESETS) folder $$shipped)/calcolatrice" -- $(call folder,native)/calcolatrice

format:
	@$(DEPS) format
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The 32-bit exe is what Windows users run; the 64-bit one comes from the
# same sources. Each build's tests run its exe under the Wine loader its
# toolchain file names.
windows:
	@$(DEPS) build test windows
	$(call preset-builds,system=Windows)

# The programs of the Linux tarballs: static, for x86_64 (built natively)
# and for aarch64 (cross-built, its tests run under the qemu its toolchain
# file names).
linux:
	@$(DEPS) build test linux
	$(call preset-builds,system=Linux static=true)

# The release's project, whose tests are those across builds: configured,
# and configured again where a CMake file changed (which its build would
# do, but its build is every build). What its tests need beyond the
# builds, they install themselves (release/deps.cmake).
release-configured:
	@$(DEPS) build python $(if $(filter ON,$(TESTS)),test)
	$(call configure,release)
	@$(CMAKE) --build --preset release --target build.ninja

test-windows: PRESET = native
test-windows: TESTS = ON
test-windows: build windows release-configured
	@$(CTEST) --preset windows

test-linux: PRESET = native
test-linux: TESTS = ON
test-linux: build linux release-configured
	@$(CTEST) --preset linux

deb: PRESET = native
deb: build
	@sh release/signing/sign.sh unsigned dist
	@$(DEPS) deb
	@$(CMAKE) -P release/packages.cmake dist $(call folder,native)

# Every build, and their packages.
package: release-configured
	@sh release/signing/sign.sh unsigned dist
	@$(DEPS) windows linux deb msi
	@$(CMAKE) --build --preset release --parallel --target dist

# winget's and Scoop's manifests of the release in dist/, as it is now
# (after make sign, of the signed files), for the address RELEASE_URL it
# is published at; PROJECT_URL is the project's, where CMakeLists.txt
# names none.
RELEASE_URL ?=
PROJECT_URL ?=
manifests: release-configured
	@$(DEPS) msi
	@[ -f dist/SHA256SUMS ] || { echo "make manifests: dist/ holds no release: make package first" >&2; exit 1; }
	@python3 release/packaging/manifests.py dist $(call folder,release)/facts.json "$(RELEASE_URL)" "$(PROJECT_URL)"

# Signed whole or not at all (release/signing/sign-release.py): every check
# first, then every secret, asked once and checked, then the signed
# release made beside dist/ and put in its place by one rename; whatever
# stops it before, dist/ is as it was. With CODE_SIGNING_CERT and
# CODE_SIGNING_KEY (and PKCS11_MODULE for a key on a token, TIMESTAMP_URL
# for a time stamp), the exes and MSIs are signed with Authenticode
# first (release/signing/authenticode.sh, which reads them from the environment,
# so that no command line holds a PIN). A dist/ signed already is
# signed again only with RESIGN=yes.
SIGNING_KEY ?=
APT_REPO ?=
KEYRING_EXTRA ?=
CODE_SIGNING_CERT ?=
CODE_SIGNING_KEY ?=
PKCS11_MODULE ?=
TIMESTAMP_URL ?=
RESIGN ?=
export CODE_SIGNING_CERT CODE_SIGNING_KEY PKCS11_MODULE TIMESTAMP_URL RESIGN
AUTHENTICODE = $(if $(CODE_SIGNING_CERT)$(CODE_SIGNING_KEY),yes)
ifneq ($(filter sign,$(MAKECMDGOALS)),)
ifeq ($(SIGNING_KEY),)
$(error make sign: SIGNING_KEY=FILE names the OpenPGP secret key to sign with)
endif
endif
sign: release-configured
	@$(DEPS) sign $(if $(AUTHENTICODE),authenticode)
	@sh release/signing/sign.sh check "$(SIGNING_KEY)"
	$(if $(AUTHENTICODE),@sh release/signing/authenticode.sh check)
	@sh release/signing/sign.sh whole dist || $(MAKE) package
	@python3 release/signing/sign-release.py dist "$(SIGNING_KEY)" "$(APT_REPO)" $(KEYRING_EXTRA)

# Every set the release's tests install, first: a set installed between
# the two builds could upgrade a package the toolchain's record names
# (lintian's takes a newer perl), and the two records would differ.
test-package: TESTS = ON
test-package: release-configured
	@$(DEPS) windows linux msi deb package bom reprotest setup sign authenticode softhsm wine
	@$(CMAKE) --build --preset release --parallel
	@$(CTEST) --preset release

test-setup: release-configured
	@$(CTEST) --preset setup

lint: release-configured
	@$(CTEST) --preset lint

# The static programs are built from a C library that scripts/libc.sh
# chose once and keeps, with its record, in build-sources/ (the first
# configure of a static build chooses it): after a Debian security update,
# this chooses again, and the static builds configure themselves again.
update-libc:
	@sh scripts/libc.sh resolve build-sources

clean:
	@rm -rf build dist dist.parts $(filter-out build-sources,$(wildcard build-*))
