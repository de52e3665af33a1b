# The front door: every target drives CMake in a build folder of its own.
#   make          build (Release)
#   make run      build and start the calculator
#   make test     build and run every test
#   make install  install the program (PREFIX=/usr/local by default)
#   make bench    print the benchmark's figures
#   make windows       cross-build calcolatrice.exe for 32-bit and 64-bit Windows
#   make test-windows  run every test against both Windows builds under Wine
#   make package       the release packages in dist/: a zip for each Windows, a .deb
#   make test-package  check the packages and run the tests against what they hold

BUILD_DIR ?= build
BUILD_TYPE ?= Release
PREFIX ?= /usr/local
# Extra settings for CMake, such as -DCALCOLATRICE_WERROR=ON.
CMAKE_ARGS ?=
WIN32_DIR ?= build-win32
WIN64_DIR ?= build-win64
DIST_DIR ?= dist
# Where test-package builds everything a second time, to compare the bytes.
AGAIN_DIR ?= build-again

# Wine's 64-bit loader: plain `wine` starts the 32-bit one whenever 32-bit
# Wine is installed, and that one needs a kernel that runs 32-bit programs.
WINE64 ?= /usr/lib/wine/wine64
export WINE64

CMAKE ?= cmake
MAKEFLAGS += --no-print-directory
DEPS := sh scripts/ensure-deps.sh

.PHONY: all build configure run test install bench windows test-windows package test-package \
	clean

all: build

configure:
	@$(DEPS) build test
	@$(CMAKE) -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS) >/dev/null

build: configure
	@$(CMAKE) --build $(BUILD_DIR) --parallel

run: configure
	@$(CMAKE) --build $(BUILD_DIR) --parallel --target calcolatrice
	@$(BUILD_DIR)/calcolatrice

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure

install: build
	@$(CMAKE) --install $(BUILD_DIR) --prefix $(PREFIX)

bench: build
	@python3 bench/bench.py --peer $(BUILD_DIR)/calcolatrice_peer -- $(BUILD_DIR)/calcolatrice

# The 32-bit exe is what Windows users run; the 64-bit one comes from the
# same sources. Each build's tests run its exe under Wine.
# $(call cross-build,FOLDER,TRIPLET,EXTRA CMAKE SETTINGS)
define cross-build
	@$(CMAKE) -S . -B $(1) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$(2).cmake $(3) $(CMAKE_ARGS) >/dev/null
	@$(CMAKE) --build $(1) --parallel
endef

windows:
	@$(DEPS) build test windows
	$(call cross-build,$(WIN32_DIR),i686-w64-mingw32,-DCMAKE_CROSSCOMPILING_EMULATOR=wine)
	$(call cross-build,$(WIN64_DIR),x86_64-w64-mingw32,-DCMAKE_CROSSCOMPILING_EMULATOR=$(WINE64))

# Both exes, and every build agreeing with the native one.
test-windows: build windows
	@python3 tests/windows_exe_test.py x86_64-w64-mingw32-objdump \
	  $(WIN32_DIR)/calcolatrice.exe:pei-i386 $(WIN64_DIR)/calcolatrice.exe:pei-x86-64
	@sh scripts/test-windows.sh $(BUILD_DIR)/calcolatrice $(WIN32_DIR) $(WIN64_DIR)

# CPack works in each build folder and leaves only the packages in DIST_DIR.
# The files in them are dated SOURCE_DATE_EPOCH, and binutils' strip writes
# that time into the exes' PE headers: by default the last commit's time,
# or without a git checkout the changelog's, so the same commit always
# gives the same bytes.
# Worked out once: an exported variable set with ?= would run git again
# for every command make starts.
ifndef SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH := $(shell git log -1 --format=%ct 2>/dev/null || stat -c %Y CHANGELOG)
endif
export SOURCE_DATE_EPOCH

package: build windows
	@$(DEPS) package
	@rm -rf $(DIST_DIR)
	@for dir in $(BUILD_DIR) $(WIN32_DIR) $(WIN64_DIR); do \
	  (cd $$dir && cpack -D CPACK_OUTPUT_FILE_PREFIX=$(abspath $(DIST_DIR)) >/dev/null 2>&1) \
	    || exit 1; \
	done
	@ls $(DIST_DIR)

test-package: package
	@$(MAKE) package BUILD_DIR=$(AGAIN_DIR)/native WIN32_DIR=$(AGAIN_DIR)/win32 \
	  WIN64_DIR=$(AGAIN_DIR)/win64 DIST_DIR=$(AGAIN_DIR)/dist >/dev/null
	@sh scripts/test-package.sh $(DIST_DIR) $(AGAIN_DIR)/dist \
	  $(BUILD_DIR)/calcolatrice $(AGAIN_DIR)/native/calcolatrice \
	  $(WIN32_DIR)/calcolatrice.exe $(AGAIN_DIR)/win32/calcolatrice.exe \
	  $(WIN64_DIR)/calcolatrice.exe $(AGAIN_DIR)/win64/calcolatrice.exe

clean:
	@rm -rf $(BUILD_DIR) $(WIN32_DIR) $(WIN64_DIR) $(DIST_DIR) $(AGAIN_DIR)
