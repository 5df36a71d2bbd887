# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps build build-app build-device-demo demo demo-device app test test-asan test-plain test-asan-all test-shuffled test-stress tsan bench clean fuzz fuzz-ci

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The main jobs build what they run and nothing else: the app's tour links the app and the peers
# it starts (the web service, the cameras, the chat server's starter), so a newcomer's first
# `make demo` builds those, not every test, benchmark and fuzz program (`make build`, `make test`).
build-app: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kx_app_demo

build-device-demo: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kx_demo

# The app as the main job: web service, two cameras and the chat server on loopback, the app
# signing in with the demo account; pictures of its screens and a log in the printed folder.
# Headless under Xvfb when no display is set; the password goes to a private keyring.
demo: build-app
	@if [ -n "$${DISPLAY:-}" ]; then x=; else x=./scripts/with-xvfb; fi; \
	  ./scripts/with-keyring $$x $(BUILD)/demo/app/kx_app_demo --out $(BUILD)/app-demo-output

# The device side's command-line program against its simulated camera.
demo-device: build-device-demo
	@$(BUILD)/demo/kx_demo --out $(BUILD)/demo-output

# The same peers, and the app in a window for a person to use.
app: build-app
	@./scripts/with-keyring $(BUILD)/demo/app/kx_app_demo --interactive --out $(BUILD)/app-output

# The whole suite, every label, once: one ASan+UBSan build of every target (CI runs this), in a
# tree with line tables only, -O1, lld, unity batches and precompiled headers (Qt libraries, test programs)
# (KX_CI_TREE), built by clang, which compiles the sanitized code in about half GCC's time; the same tree carries the fuzzing
# programs (KX_FUZZ), so `make fuzz-ci` after `make test` builds little more. A tree that
# exists already keeps its compiler.
ASAN_FLAGS ?= -DKX_SANITIZE=address,undefined -DKX_BUILD_BENCH=OFF -DKX_CI_TREE=ON -DKX_FUZZ=ON
ASAN_CC ?= CC=clang-14 CXX=clang++-14
# ctest starts three times as many tests as there are build jobs: a test program spends most of its
# time waiting (on its peers on loopback, timers, the windowing system; its CPU time is about 0.4 of
# its wall time on two crowded cores), and at one test per core the test phase of a two-core CI run
# left about half the CPU idle.
TEST_JOBS ?= $(shell echo $$(( 3 * $(JOBS) )))
# A test that fails is run once more, and the suite fails only if it fails again: a fault fails
# both times, and a one-off failure on a loaded machine still shows in the log and in the list of
# tests that needed their second run, printed at the end of every run (scripts/test-reruns). That
# list is read from the run's own log (SUITE_LOG), which no other ctest command in the tree
# touches (each one starts Testing/Temporary/LastTest.log afresh, a listing with `ctest -N` too).
SUITE_LOG ?= $(ASAN_BUILD)/Testing/suite-run.log
test: deps
	@$(ASAN_CC) cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) $(ASAN_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@status=0; ctest --test-dir $(ASAN_BUILD) -j $(TEST_JOBS) --output-on-failure --no-tests=error \
	  --repeat until-pass:2 --output-log $(SUITE_LOG) || status=$$?; \
	  ./scripts/test-reruns $(SUITE_LOG); exit $$status

# The device runtime, protocol, connection, call interface and cloud suites alone under
# ASan+UBSan (a quicker pass while working on the device side).
test-asan: deps
	@$(ASAN_CC) cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) $(ASAN_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target kx_sanitized_suite
	@ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure -L 'runtime|protocol|connect|api|cloud'

# The whole suite on the normal (unsanitized) build.
test-plain: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error

# Every fuzz target under libFuzzer (clang, ASan+UBSan), FUZZ_SECONDS each, built in the tree of
# `make test` (build-fuzz when that tree was made by GCC); CI runs them for a few seconds each,
# two at a time, from a fixed seed so that its verdict is the same on every run of a commit.
FUZZ_SECONDS ?= 300
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_BUILD_JOBS=$(JOBS) FUZZ_BUILD=$(ASAN_BUILD) ./scripts/fuzz

fuzz-ci: deps
	@FUZZ_SECONDS=4 FUZZ_JOBS=2 FUZZ_SEED=1 FUZZ_BUILD_JOBS=$(JOBS) FUZZ_BUILD=$(ASAN_BUILD) ./scripts/fuzz

# Every label under ASan+UBSan in random order.
test-asan-all: deps
	@$(ASAN_CC) cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) $(ASAN_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure --no-tests=error --schedule-random

# Every GoogleTest program of the plain build run whole, shuffled, twice (scripts/run-shuffled).
test-shuffled: build
	@./scripts/run-shuffled --build $(BUILD) --jobs $(JOBS)

# The whole suite of `make test`'s tree as a slow, crowded machine runs it (not part of CI): pinned
# to STRESS_CPUS beside STRESS_BUSY busy loops, in random order, the cases of each program
# shuffled, no second runs (scripts/stress-test). STRESS_CPUS=0-1 STRESS_BUSY=2 for two cores.
STRESS_CPUS ?= 0
STRESS_BUSY ?= 4
STRESS_JOBS ?= 2
STRESS_ROUNDS ?= 1
test-stress: deps
	@$(ASAN_CC) cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) $(ASAN_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@./scripts/stress-test --build $(ASAN_BUILD) --cpus $(STRESS_CPUS) --busy $(STRESS_BUSY) \
	  --jobs $(STRESS_JOBS) --rounds $(STRESS_ROUNDS)

# The device runtime, protocol, connection, call interface and cloud tests under ThreadSanitizer.
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DKX_SANITIZE=thread -DKX_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure -L 'runtime|protocol|connect|api|cloud'

bench: build
	@for b in $(BUILD)/bench/*/kx_bench_*; do [ -x $$b ] && $$b; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
