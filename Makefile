# The two commands of a fresh machine: `make run` and `make test`. Each installs what is missing first.

JOBS ?= $(shell nproc)
CMAKE_GENERATOR_FLAGS := -G Ninja

.PHONY: deps bench-deps run test fuzz bench release clean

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

# The layer check, a test build with AddressSanitizer and UndefinedBehaviorSanitizer, every header compiled on its
# own, and every unit and end-to-end test through ctest; then the same tests built as the server ships (optimized,
# with the stacks of a build without sanitizers) and run again, in a build that compiles the benchmarks too (so that
# none of them falls behind the code it measures; `make bench` runs them); then the fuzz targets.
test: bench-deps
	scripts/check-layers
	cmake -S . -B build/test $(CMAKE_GENERATOR_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	cmake --build build/test -j $(JOBS) --target check-headers
	cd build/test && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B build/test-release $(CMAKE_GENERATOR_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_BENCH=ON
	cmake --build build/test-release -j $(JOBS)
	cd build/test-release && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz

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
