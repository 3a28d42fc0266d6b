# The two commands of a fresh machine: `make run` and `make test`. Each installs what is missing first.

JOBS ?= $(shell nproc)
# Tests at once: twice the compile jobs, since many tests wait on servers more than they use a CPU.
TEST_JOBS ?= $(shell expr 2 \* $(JOBS))
CMAKE_GENERATOR_FLAGS := -G Ninja

.PHONY: deps bench-deps run install test test-sanitize fuzz bench release clean

deps:
	scripts/install-deps

bench-deps:
	scripts/install-deps bench

release: deps
	cmake -S . -B build/release $(CMAKE_GENERATOR_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=OFF
	cmake --build build/release -j $(JOBS)

# Starts a server on ./quillmoor_data. Until the server can serve, this prints the version.
run: release
	build/release/src/quillmoor --directory quillmoor_data

# Installs the optimized server under PREFIX: the executable in bin/ and the JavaScript engine's library in
# lib/quillmoor/, where the installed executable finds it wherever the tree is put, without the checkout.
PREFIX ?= /usr/local
install: release
	cmake --install build/release --prefix $(PREFIX)

# The layer check, then every unit and end-to-end test through ctest, on libraries optimized as the server ships
# (with the stacks of a build without sanitizers, and line tables as their only debug information; the tests' own
# code at -Og) in a build that compiles the benchmarks too (so that none of them falls behind the code it measures;
# `make bench` runs them) and every header on its own; then the fuzz targets, whose libraries are built with
# AddressSanitizer and UndefinedBehaviorSanitizer. Source files compile in unity batches (QM_UNITY_BATCH,
# QM_UNITY_TEST_BATCH), which keeps a cold `make test` cheap on a small machine. `make test-sanitize` runs the same
# tests in a build with those sanitizers; it is not part of `make test`, which has to fit the time CI gives a run.
test: bench-deps
	scripts/check-layers
	cmake -S . -B build/test-release $(CMAKE_GENERATOR_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_BENCH=ON
	cmake --build build/test-release -j $(JOBS) --target all check-headers
	cd build/test-release && ctest --output-on-failure -j $(TEST_JOBS)
	$(MAKE) fuzz

# Every unit and end-to-end test in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B build/test $(CMAKE_GENERATOR_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

# The fuzz targets of tests/fuzz, built with clang, each run for a bounded time by scripts/run-fuzz (FUZZ_SECONDS per
# target, two at a time); fails on any finding.
fuzz: deps
	cmake -S . -B build/fuzz $(CMAKE_GENERATOR_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DQM_FUZZ=ON -DQM_BUILD_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS) --target fuzz_targets
	scripts/run-fuzz build/fuzz/tests/fuzz

bench: bench-deps
	cmake -S . -B build/bench $(CMAKE_GENERATOR_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=OFF \
	  -DQM_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	scripts/run-benchmarks build/bench/bench

clean:
	rm -rf build
