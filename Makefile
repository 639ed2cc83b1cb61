# The two commands of the README: `make run` builds and starts the simulated
# camera on 127.0.0.1:8080 (event port 127.0.0.1:60987); `make test` builds
# and runs every test. Both install what is missing on Debian when run as root.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BENCH_BUILD ?= build-bench

.PHONY: all build run test bench deps deps-test clean test-sanitize deps-sanitize fuzz

all: build

deps:
	@sh scripts/install-deps.sh

deps-test:
	@sh scripts/install-deps.sh test

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# The camera's console shows its start line and one line a request; the
# library's diagnostic lines go to the log named in the start line.
run: build
	$(BUILD)/onvif-camsim --config sim/camsim.conf --log $(BUILD)/camsim.log

test: deps-test $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite cross-built for 32-bit ARM (armhf) in a build folder of its
# own, each test program run under qemu-arm.
ARM_BUILD ?= build-arm
.PHONY: test-arm deps-arm

deps-arm:
	@sh scripts/install-deps.sh arm

test-arm: deps-test deps-arm
	cmake -S . -B $(ARM_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake $(CMAKE_FLAGS)
	cmake --build $(ARM_BUILD) -j $(JOBS)
	ctest --test-dir $(ARM_BUILD) --output-on-failure -j $(JOBS)

# Not part of `make test`: an optimised build of its own, then one bounded run
# that prints the results table.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DONVIF_BUILD_BENCH=ON -DONVIF_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target onvif-bench
	$(BENCH_BUILD)/bench/onvif-bench

# Sanitizer runs with clang, each in a build folder of its own, the engine
# compiled with them too: the whole ctest under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer, then under ThreadSanitizer.
# The first finding ends its process, so the test fails.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
SANITIZE_CMAKE = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

deps-sanitize: deps-test
	@sh scripts/install-deps.sh sanitize

test-sanitize: deps-sanitize
	cmake -S . -B $(ASAN_BUILD) $(SANITIZE_CMAKE) "-DONVIF_SANITIZE=address;undefined" $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)
	cmake -S . -B $(TSAN_BUILD) $(SANITIZE_CMAKE) -DONVIF_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer with ASan and UBSan, in a build folder of its own: each harness
# of tests/fuzz runs FUZZ_SECONDS from its committed seeds, in namespaces of
# its own. A finding stops the run; its input is left in $(FUZZ_BUILD)/fuzz-findings.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30

fuzz: deps-sanitize
	cmake -S . -B $(FUZZ_BUILD) $(SANITIZE_CMAKE) "-DONVIF_SANITIZE=address;undefined" -DONVIF_BUILD_FUZZ=ON \
		-DONVIF_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	sh tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
