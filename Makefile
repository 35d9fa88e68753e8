# Entry points: `make test`, `make demo`, `make test-windows` and
# `make package`. Each installs what is missing first.
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
JOBS ?= 2

.PHONY: all deps configure build test demo soak clean
.PHONY: configure-windows build-windows test-windows
.PHONY: package package-deb package-windows test-windows-installer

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
	elif $(MAKE) --no-print-directory build-windows; then \
	  cmake --build $(WINDOWS_BUILD_DIR) --target windows-installer; \
	else \
	  echo "make package: the Windows executable does not build; no Windows installer" >&2; \
	fi

# The Windows installer under Wine: silent install, upload, upgrade,
# uninstall, purge (tests/package/test_windows_installer.py).
test-windows-installer: package-windows
	@installer=$$(ls $(WINDOWS_BUILD_DIR)/packages/klduploader-*-setup.exe 2>/dev/null | tail -1); \
	  KLD_WINDOWS_INSTALLER="$$installer" python3 tests/package/test_windows_installer.py || \
	  { rc=$$?; [ $$rc -eq 77 ] && echo "test-windows-installer: skipped, no Windows installer" >&2; \
	    [ $$rc -eq 77 ]; }

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR)
