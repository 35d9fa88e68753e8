# Entry points: `make test` (every test) and `make demo`. Each installs what
# is missing first.
#
#   make check          the suite: unit, end-to-end, package and short soak tests
#   make test-asan      the suite with AddressSanitizer + UBSan (build-asan/)
#   make test-tsan      the unit tests with ThreadSanitizer (build-tsan/)
#   make fuzz           every libFuzzer target for FUZZ_SECONDS (build-fuzz/)
#   make soak           the kill -9 soak at full size
#   make test-windows   the Windows build and its tests under Wine
#   make test-windows-installer  the Windows installer built and run under Wine
#   make package        the Debian package and the Windows installer
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
JOBS ?= 2
# Seconds each fuzz target runs in `make fuzz`; `make test` runs them shortly.
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 15

.PHONY: all deps deps-fuzz configure build check test demo soak clean
.PHONY: test-asan test-tsan fuzz-build fuzz
.PHONY: configure-windows build-windows test-windows
.PHONY: package package-deb package-windows test-windows-installer

all: build

deps:
	@scripts/install-deps

deps-fuzz:
	@scripts/install-deps fuzz

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

check: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Every test, one run after the other, each with the time it took.
test:
	@scripts/timed-steps "$(MAKE) --no-print-directory" \
	  check test-asan test-tsan "fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)" \
	  test-windows test-windows-installer

demo: build
	@scripts/demo $(BUILD_DIR)

# The kill -9 soak at full size: 1000 dictations through the service while it
# is killed 30 times (CTest runs a short version, label soak).
soak: build
	@KLD_BINARY=$(BUILD_DIR)/klduploader \
	  KLD_E2E_BOOT_CLOCK=$(abspath $(BUILD_DIR))/tests/e2e/libkld_e2e_boot_clock_speed.so \
	  KLD_E2E_REQUIRE=1 PYTHONDONTWRITEBYTECODE=1 \
	  python3 tests/soak/kill_soak.py --dictations 1000 --kills 30

# The whole suite, end-to-end tests included, with AddressSanitizer and
# UndefinedBehaviorSanitizer. The package test is left out: it checks the
# package's contents and runs the program confined to a read-only system,
# where a sanitizer could not write its report; `make check` runs it.
test-asan: deps
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLD_SANITIZE=address >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	@scripts/sanitized-tests $(ASAN_DIR) address -LE package -j $(JOBS)

# The unit tests with ThreadSanitizer.
test-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLD_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@scripts/sanitized-tests $(TSAN_DIR) thread -LE "e2e|package" -j $(JOBS)

# The libFuzzer targets of tests/fuzz, built with clang.
fuzz-build: deps-fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLD_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

# Replays the seeds and the kept findings of every target, then fuzzes each
# target for FUZZ_SECONDS, one after the other.
fuzz: fuzz-build
	@tests/fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

# The Windows executable and its tests, cross-built with mingw-w64; the tests
# run under Wine.
configure-windows:
	@prefixes=$$(scripts/install-windows-deps) && \
	  cmake -S . -B $(WINDOWS_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	    -DKLD_MINGW_PREFIXES="$$prefixes" >/dev/null

build-windows: configure-windows
	@cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)

test-windows: build-windows
	@scripts/run-windows-tests $(WINDOWS_BUILD_DIR) -j $(JOBS)

# The packages: the Debian package (CPack) in $(BUILD_DIR)/packages/ and,
# when the Windows executable builds, the Windows installer (makensis) in
# $(WINDOWS_BUILD_DIR)/packages/. KLD_WINDOWS_EXE=<path> builds the installer
# for that executable instead of building one.
package: package-deb package-windows

package-deb: build
	@scripts/install-package-deps
	@cmake --build $(BUILD_DIR) --target package

package-windows:
	@scripts/install-package-deps
	@if [ -n "$(KLD_WINDOWS_EXE)" ]; then \
	  scripts/build-windows-installer "$(KLD_WINDOWS_EXE)" $(WINDOWS_BUILD_DIR)/packages; \
	else \
	  $(MAKE) --no-print-directory build-windows && \
	  cmake --build $(WINDOWS_BUILD_DIR) --target windows-installer; \
	fi

# The Windows installer under Wine: silent install, upload, upgrade,
# uninstall, purge (tests/package/test_windows_installer.py).
test-windows-installer: package-windows
	@installer=$$(ls $(WINDOWS_BUILD_DIR)/packages/klduploader-*-setup.exe 2>/dev/null | tail -1); \
	  KLD_WINDOWS_INSTALLER="$$installer" KLD_E2E_REQUIRE=1 python3 tests/package/test_windows_installer.py

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)

# The benchmarks beside the tools a user would compare the service with
# (bench/README.md). Smaller settings: `make bench BENCH_ARGS=--quick`, or
# the variables below, e.g. `make bench BENCH_RUNS=3 BENCH_IDLE_SECONDS=30`.
.PHONY: bench
export BENCH_ONLY BENCH_RUNS BENCH_UPLOAD_SIZES BENCH_BIG_RUNS BENCH_CYCLE_FILES
export BENCH_LOG_LINES BENCH_IDLE_SECONDS BENCH_DIR BENCH_UPLOAD_DIR BENCH_CYCLE_DIR
bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target klduploader bench_drivers
	@python3 bench/run.py --build $(BUILD_DIR) $(BENCH_ARGS)
