# The two commands of the README: `make run` builds and starts the simulated
# camera on 127.0.0.1:8080 (event port 127.0.0.1:60987); `make test` builds
# and runs every test. Both install what is missing on Debian when run as root.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BENCH_BUILD ?= build-bench

.PHONY: all build run test bench deps deps-test clean

all: build

deps:
	@sh scripts/install-deps.sh

deps-test:
	@sh scripts/install-deps.sh test

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/onvif-camsim --config sim/camsim.conf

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

clean:
	rm -rf $(BUILD)
