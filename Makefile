# Entry points: `make test`, `make demo` and `make test-windows`. Each
# installs what is missing first.
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
JOBS ?= 2

.PHONY: all deps configure build test demo clean
.PHONY: configure-windows build-windows test-windows

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo $(BUILD_DIR)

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

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR)

# The benchmarks beside the tools a user would compare the service with
# (bench/README.md). Smaller settings: `make bench BENCH_ARGS=--quick`, or
# the variables below, e.g. `make bench BENCH_RUNS=3 BENCH_IDLE_SECONDS=30`.
.PHONY: bench
export BENCH_ONLY BENCH_RUNS BENCH_UPLOAD_SIZES BENCH_BIG_RUNS BENCH_CYCLE_FILES
export BENCH_LOG_LINES BENCH_IDLE_SECONDS BENCH_DIR BENCH_UPLOAD_DIR BENCH_CYCLE_DIR
bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target klduploader bench_drivers
	@python3 bench/run.py --build $(BUILD_DIR) $(BENCH_ARGS)
