# Convenience front end to CMake. `make run` starts Melodrift, `make test` runs every test
# (normal and sanitizer builds, warnings as errors, bounded fuzzing), `make check` only the
# normal build and its tests, for quick work.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test check bench bench-check bench-baseline clean

all: build

# Warnings are shown, never errors, here, whatever the build folder's cache says (scripts/test
# builds with warnings as errors in build-test and build-asan).
build:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMELODRIFT_WERROR=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/app/melodrift ]; then $(BUILD)/app/melodrift; else $(BUILD)/cli/drift --help; fi

test:
	@scripts/test

check: build
	@QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

# Instruction counts of the programs in bench/programs under callgrind against bench/baseline.txt:
# bench-check fails when one grew more than 10%; bench-baseline records them anew.
bench-check: build
	@bench/count --check --drift $(BUILD)/cli/drift

bench-baseline: build
	@bench/count --record --drift $(BUILD)/cli/drift

clean:
	rm -rf build build-test build-asan build-fuzz
