# The two commands a new user types: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench screenshots asan clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The kit's layers are checked first; then every test runs once: a test that fails fails
# the run.
test: build
	scripts/check-layers
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

run: build
	@scripts/run $(BUILD_DIR)/src/full_edition/kestrova

# Two PNGs of the settings window per pane (the window, the whole pane), into build/screenshots.
screenshots: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target settings_screenshots
	$(BUILD_DIR)/tests/app/settings/screenshots/settings_screenshots $(BUILD_DIR)/screenshots

bench: build
	@for b in $(BUILD_DIR)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

asan: export LSAN_OPTIONS = suppressions=$(CURDIR)/tests/lsan.supp
asan:
	$(MAKE) test BUILD_DIR=build-asan BUILD_TYPE=Debug CMAKE_FLAGS="-DKESTROVA_SANITIZE=ON -DKESTROVA_BUILD_BENCH=OFF"

clean:
	rm -rf $(BUILD_DIR)
