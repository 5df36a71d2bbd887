# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps build demo test test-asan bench clean fuzz fuzz-ci

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@$(BUILD)/demo/kx_demo --out $(BUILD)/demo-output

# The whole suite on the normal build, then the device runtime, protocol, connection and call
# interface tests (and the main job) under ASan+UBSan.
test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error
	@$(MAKE) --no-print-directory test-asan

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DKX_SANITIZE=address,undefined -DKX_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target kx_sanitized_suite
	@ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure -L 'runtime|protocol|connect|api|cloud'

# Every fuzz target under libFuzzer (clang, ASan+UBSan, build-fuzz), FUZZ_SECONDS each; CI runs
# them for a few seconds each, two at a time.
FUZZ_SECONDS ?= 300
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_BUILD_JOBS=$(JOBS) ./scripts/fuzz

fuzz-ci: deps
	@FUZZ_SECONDS=4 FUZZ_JOBS=2 FUZZ_BUILD_JOBS=$(JOBS) ./scripts/fuzz

bench: build
	@for b in $(BUILD)/bench/*/kx_bench_*; do [ -x $$b ] && $$b; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
