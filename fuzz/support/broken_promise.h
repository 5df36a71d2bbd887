#pragma once
// A reader that broke what it promises its callers (a record of the wrong shape, two readings
// that differ): the run stops here, so that the fuzzer keeps the input that did it.
#include <cstdio>
#include <cstdlib>

namespace kx::fuzz {

[[noreturn]] inline void broken(const char* what) {
    fprintf(stderr, "reader broke its promise: %s\n", what);
    std::abort();
}

}  // namespace kx::fuzz
