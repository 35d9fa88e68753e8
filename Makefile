# Entry points: `make test` and `make demo`. Both install what is missing first.
# The reliability bench: `make test-asan`, `make test-tsan` and `make fuzz`,
# each in a build folder of its own.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
JOBS ?= 2
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all deps deps-fuzz configure build test demo clean test-asan test-tsan fuzz-build fuzz

all: build

deps:
	@scripts/install-deps

deps-fuzz:
	@scripts/install-deps fuzz

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo $(BUILD_DIR)

# The whole suite, end-to-end tests included, with AddressSanitizer and
# UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLD_SANITIZE=address >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@scripts/sanitized-tests $(ASAN_DIR) address -j $(JOBS)

# The unit tests with ThreadSanitizer.
test-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLD_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@scripts/sanitized-tests $(TSAN_DIR) thread -LE e2e -j $(JOBS)

# The libFuzzer targets of tests/fuzz, built with clang.
fuzz-build: deps-fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLD_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

# Replays the seeds and the kept findings of every target, then fuzzes each
# target for FUZZ_SECONDS, one after the other.
fuzz: fuzz-build
	@tests/fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
