# The front door: every target drives CMake in a build folder of its own.
#   make          build (Release)
#   make run      build and start the calculator
#   make test     build and run every test
#   make install  install the program (PREFIX=/usr/local by default)
#   make bench    print the benchmark's figures

BUILD_DIR ?= build
BUILD_TYPE ?= Release
PREFIX ?= /usr/local
# Extra settings for CMake, such as -DCALCOLATRICE_WERROR=ON.
CMAKE_ARGS ?=

CMAKE ?= cmake
MAKEFLAGS += --no-print-directory
DEPS := sh scripts/ensure-deps.sh

.PHONY: all build configure run test install bench clean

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
	@python3 bench/bench.py -- $(BUILD_DIR)/calcolatrice

clean:
	@rm -rf $(BUILD_DIR)
