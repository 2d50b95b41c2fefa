# Thin wrapper over CMake. `make run` builds and starts the program,
# `make test` builds and runs every test suite, `make build` only builds.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run demo package test test-fast bench fuzz asan clean format

all: build

deps:
	./scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./scripts/run.sh $(BUILD_DIR)

demo: build
	./scripts/demo.sh $(BUILD_DIR)

package: deps
	./scripts/package.sh

test: build
	./scripts/test.sh $(BUILD_DIR)

test-fast: build
	cd $(BUILD_DIR) && ctest -L fast --output-on-failure -j $(JOBS)

bench: build
	./scripts/bench.sh $(BUILD_DIR)

fuzz: deps
	./scripts/fuzz.sh

asan: deps
	./scripts/asan.sh

clean:
	rm -rf $(BUILD_DIR) build-asan build-fuzz build-pkg

# Formats every C++ file with .clang-format (CI checks it with scripts/format-check.sh --all).
format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i --style=file
