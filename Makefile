# The two commands of the README. Each installs what is missing, then builds.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test bench build deps clean sanitized-build test-sanitized

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/quorvel-pos

test: build
	xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The same build with AddressSanitizer and UndefinedBehaviorSanitizer, in a folder of its
# own: memory used after it is freed, or undefined behaviour, fails the test that caused it.
SANITIZED_BUILD_DIR ?= build-sanitized
# Tk, and fontconfig under it, keep what they allocate until the process exits, which
# LeakSanitizer would report after every widget test: leaks are not looked for here.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1

sanitized-build: deps
	cmake -S . -B $(SANITIZED_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON
	cmake --build $(SANITIZED_BUILD_DIR) -j $(JOBS)

test-sanitized: sanitized-build
	$(SANITIZER_ENV) xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir $(SANITIZED_BUILD_DIR) --output-on-failure -j $(JOBS)

# The counter benchmarks drive real Tk widgets, so they run on a display of their own.
bench: build
	xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD_DIR)/bin/quorvel-bench

clean:
	rm -rf $(BUILD_DIR) $(SANITIZED_BUILD_DIR)
