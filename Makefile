# Entry points: `make test`, `make demo` and `make test-windows`. Each
# installs what is missing first.
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
JOBS ?= 2

.PHONY: all deps configure build test demo soak clean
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

# The kill -9 soak at full size: 1000 dictations through the service while it
# is killed 30 times (CTest runs a short version, label soak).
soak: build
	@KLD_BINARY=$(BUILD_DIR)/klduploader \
	  KLD_E2E_BOOT_CLOCK=$(abspath $(BUILD_DIR))/tests/e2e/libkld_e2e_boot_clock_speed.so \
	  KLD_E2E_REQUIRE=1 PYTHONDONTWRITEBYTECODE=1 \
	  python3 tests/soak/kill_soak.py --dictations 1000 --kills 30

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
