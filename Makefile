# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps build demo test test-asan bench clean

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

bench: build
	@for b in $(BUILD)/bench/*/kx_bench_*; do [ -x $$b ] && $$b; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
