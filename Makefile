# The front door: every target drives CMake in a build folder of its own,
# each build named once, as a preset of CMakePresets.json (native, win32,
# win64, linux-x86_64, linux-aarch64), whose folder a *_DIR variable may
# move.
#   make               build (Release) into build/
#   make run           build and start the calculator
#   make test          build, then run against the native program the unit
#                      tests, the end-to-end tests, the random sessions,
#                      the faults test and the check of what the docs show
#   make install       install the program and its man pages (PREFIX, DESTDIR)
#   make uninstall     remove what make install installed
#   make bench         print the benchmark's figures
#   make format        format the C++ sources with .clang-format
#   make windows       cross-build calcolatrice.exe for 32-bit and 64-bit Windows
#   make test-windows  check both exes, run the tests (the console test
#                      included) against each under Wine, and check that
#                      every build agrees
#   make linux         build the static Linux programs for x86_64 and aarch64
#   make test-linux    run the tests against each, the aarch64 one under
#                      qemu, and check that every build agrees
#   make deb           the Debian package alone, in dist/
#   make package       the release packages in dist/: a zip for each Windows,
#                      a tarball for each Linux processor, a .deb, the
#                      project's source archive, the source of the C
#                      library the static programs hold, and SHA256SUMS
#   make test-package  check the packages, build them again to compare the
#                      bytes, run the tests against what they hold, and
#                      compare two builds made by reprotest
#   make test-setup    try the README's set-up on fresh Debian 12 and 13
#                      roots, and the .deb of 12 on 13
#   make clean         remove every build folder and dist/
#
# CXX=clang++ (and CC=clang) on the command line builds with that compiler,
# in a build folder named after it: make test CXX=clang++ builds in
# build-clang++/.

ifeq ($(origin CXX),command line)
BUILD_DIR ?= build-$(notdir $(CXX))
COMPILERS := -DCMAKE_CXX_COMPILER=$(CXX)
endif
ifeq ($(origin CC),command line)
COMPILERS += -DCMAKE_C_COMPILER=$(CC)
endif
BUILD_DIR ?= build
BUILD_TYPE ?= Release
PREFIX ?= /usr/local
# Extra settings for CMake, such as -DCALCOLATRICE_WERROR=ON.
CMAKE_ARGS ?=
WIN32_DIR ?= build-win32
WIN64_DIR ?= build-win64
LINUX_X86_64_DIR ?= build-linux-x86_64
LINUX_AARCH64_DIR ?= build-linux-aarch64
DIST_DIR ?= dist
# Where test-package builds everything a second time, to compare the bytes.
AGAIN_DIR ?= build-again
# Where reprotest keeps its log, its artefacts and diffoscope's report.
REPROTEST_DIR ?= build-reprotest

# How the 32-bit exe is run: native, qemu, none, or by default auto, the
# first that can work (scripts/wine.sh).
WIN32_RUNNER ?= auto
export WIN32_RUNNER
CMAKE ?= cmake
CTEST ?= ctest
CPACK ?= cpack
export CTEST
MAKEFLAGS += --no-print-directory
DEPS := sh scripts/ensure-deps.sh

.PHONY: all build configure run test install uninstall bench format windows test-windows linux \
	test-linux deb package test-package test-setup clean

all: build

# Building needs only a compiler and CMake; the tests need GoogleTest and
# python3 as well. By default (TESTS=auto) they are built where those are
# already here; make test installs them (TESTS=ON).
TESTS ?= auto
# Sets the shell's `tests` to ON or OFF, as TESTS says.
TESTS_SETTING = tests=$(TESTS); \
	if [ "$$tests" = auto ]; then \
	  if $(DEPS) --check test; then tests=ON; else tests=OFF; fi; \
	fi
configure:
	@$(DEPS) build $(if $(filter ON,$(TESTS)),test)
	@$(TESTS_SETTING); \
	$(CMAKE) --preset native -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(COMPILERS) \
	  -DCALCOLATRICE_TESTS=$$tests $(CMAKE_ARGS) >/dev/null

build: configure
	@$(CMAKE) --build $(BUILD_DIR) --parallel

run: configure
	@$(CMAKE) --build $(BUILD_DIR) --parallel --target calcolatrice
	@$(BUILD_DIR)/calcolatrice

test: TESTS = ON
test: build
	@$(CTEST) --preset native --test-dir $(BUILD_DIR)

# DESTDIR, from the command line or the environment, stages the install
# below it, as packagers do: make install DESTDIR=/tmp/stage PREFIX=/usr.
# CMake lists what it installed in the build folder, and uninstall removes
# just that, with the same DESTDIR.
install: build
	@$(CMAKE) --install $(BUILD_DIR) --prefix $(PREFIX)

uninstall:
	@$(CMAKE) -D MANIFEST=$(abspath $(BUILD_DIR))/install_manifest.txt -P cmake/uninstall.cmake

# Against the C peer: the dialogue of the native program, and whole
# sessions of the program the x86_64 tarball ships.
bench: build
	@$(DEPS) bench
	$(call preset-build,$(LINUX_X86_64_DIR),linux-x86_64)
	@python3 bench/bench.py --peer $(BUILD_DIR)/calcolatrice_peer \
	  --shipped $(LINUX_X86_64_DIR)/calcolatrice -- $(BUILD_DIR)/calcolatrice

format:
	@$(DEPS) format
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# $(call preset-build,FOLDER,PRESET): configures that preset's build in
# FOLDER, with its tests as TESTS says, and builds it.
define preset-build
	@$(TESTS_SETTING); \
	$(CMAKE) --preset $(2) -B $(1) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DCALCOLATRICE_TESTS=$$tests $(CMAKE_ARGS) >/dev/null
	@$(CMAKE) --build $(1) --parallel
endef

# The 32-bit exe is what Windows users run; the 64-bit one comes from the
# same sources. Each build's tests run its exe under the Wine loader its
# toolchain file names.
windows:
	@$(DEPS) build test windows
	$(call preset-build,$(WIN32_DIR),win32)
	$(call preset-build,$(WIN64_DIR),win64)

# The programs of the Linux tarballs: static, for x86_64 (built natively)
# and for aarch64 (cross-built, its tests run under the qemu its toolchain
# file names).
linux:
	@$(DEPS) build test linux
	$(call preset-build,$(LINUX_X86_64_DIR),linux-x86_64)
	$(call preset-build,$(LINUX_AARCH64_DIR),linux-aarch64)

test-linux: build linux
	@$(CTEST) --preset linux-x86_64 --test-dir $(LINUX_X86_64_DIR)
	@$(CTEST) --preset linux-aarch64 --test-dir $(LINUX_AARCH64_DIR)
	@python3 tests/builds_agree_test.py -- $(BUILD_DIR)/calcolatrice \
	  -- $(LINUX_X86_64_DIR)/calcolatrice \
	  -- $$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' $(LINUX_AARCH64_DIR)/CMakeCache.txt) \
	     $(LINUX_AARCH64_DIR)/calcolatrice

# Both exes, and every build agreeing with the native one.
test-windows: build windows
	@$(DEPS) wine
	@python3 tests/windows_exe_test.py x86_64-w64-mingw32-objdump \
	  $(WIN32_DIR)/calcolatrice.exe:pei-i386 $(WIN64_DIR)/calcolatrice.exe:pei-x86-64
	@sh scripts/test-windows.sh $(BUILD_DIR)/calcolatrice $(WIN32_DIR) $(WIN64_DIR)

# CPack works in each build folder and leaves only the packages in DIST_DIR.
# The files in them are dated SOURCE_DATE_EPOCH, and binutils' strip writes
# that time into the exes' PE headers: by default the last commit's time,
# or without a git checkout the date of the changelog's top entry, so the
# same sources always give the same bytes. CPack runs in UTC, as a zip
# holds its files' times in local time, and under umask 022, as the .deb's
# members and the folders it stages take their modes from it.
# Worked out once: an exported variable set with ?= would run git again
# for every command make starts.
ifndef SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH := $(shell git log -1 --format=%ct 2>/dev/null || \
  dpkg-parsechangelog -l CHANGELOG -STimestamp 2>/dev/null)
endif
export SOURCE_DATE_EPOCH

# Where make package keeps the C library's source it fetched, so that it
# fetches it once.
SOURCES_CACHE ?= $(abspath build-sources)

# $(call cpack,FOLDER...[,STATIC FOLDER...]): the packages of those build
# folders, in DIST_DIR; with static Linux builds, the sources the release
# carries as well (scripts/release-sources.sh).
define cpack
	@$(DEPS) deb
	@test -n "$(SOURCE_DATE_EPOCH)" || \
	  { echo "make $@: no git log or dpkg-parsechangelog to date the packages" >&2; exit 1; }
	@rm -rf $(DIST_DIR)
	@for dir in $(1); do \
	  (umask 022 && cd $$dir && TZ=UTC0 $(CPACK) \
	    -D CPACK_OUTPUT_FILE_PREFIX=$(abspath $(DIST_DIR)) >/dev/null) || exit 1; \
	done
	$(if $(2),@sh scripts/release-sources.sh $(DIST_DIR) $(SOURCES_CACHE) $(2))
	@for archive in $(DIST_DIR)/*.zip $(DIST_DIR)/*.tar.gz; do \
	  [ ! -e "$$archive" ] || python3 scripts/archives-in-order.py "$$archive" || exit 1; \
	done
	@cd $(DIST_DIR) && sha256sum -- * >SHA256SUMS
	@ls $(DIST_DIR)
endef

deb: build
	$(call cpack,$(BUILD_DIR))

package: build windows linux
	$(call cpack,$(BUILD_DIR) $(WIN32_DIR) $(WIN64_DIR) $(LINUX_X86_64_DIR) $(LINUX_AARCH64_DIR),\
	  $(LINUX_X86_64_DIR) $(LINUX_AARCH64_DIR))

# The second build needs the programs only, not their tests; it is made
# under another umask, time zone and locale, in other folders, so that
# the comparison shows the packages depend on none of them.
test-package: package
	@$(DEPS) wine package
	@(umask 077 && TZ=Asia/Tokyo LANG=it_IT.UTF-8 LC_ALL= \
	  $(MAKE) package BUILD_DIR=$(AGAIN_DIR)/native WIN32_DIR=$(AGAIN_DIR)/win32 \
	  WIN64_DIR=$(AGAIN_DIR)/win64 LINUX_X86_64_DIR=$(AGAIN_DIR)/linux-x86_64 \
	  LINUX_AARCH64_DIR=$(AGAIN_DIR)/linux-aarch64 DIST_DIR=$(AGAIN_DIR)/dist \
	  CMAKE_ARGS="$(CMAKE_ARGS) -DCALCOLATRICE_TESTS=OFF" >/dev/null)
	@sh scripts/test-package.sh $(DIST_DIR) $(BUILD_DIR) $(WIN32_DIR) $(WIN64_DIR) \
	  $(LINUX_X86_64_DIR) $(LINUX_AARCH64_DIR) $(AGAIN_DIR)
	@sh scripts/reprotest.sh $(REPROTEST_DIR)

# The README's set-up, on fresh Debian 12 and 13 roots made by debootstrap.
test-setup:
	@sh scripts/test-setup.sh

clean:
	@rm -rf build build-* $(BUILD_DIR) $(WIN32_DIR) $(WIN64_DIR) $(DIST_DIR) $(AGAIN_DIR)
