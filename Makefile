# The two commands of the README. Each installs what is missing, then builds.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test bench build deps clean

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/quorvel-pos

test: build
	xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The counter benchmarks drive real Tk widgets, so they run on a display of their own.
bench: build
	xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD_DIR)/bin/quorvel-bench

clean:
	rm -rf $(BUILD_DIR)
