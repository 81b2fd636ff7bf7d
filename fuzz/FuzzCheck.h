#pragma once

#include <cstdio>
#include <cstdlib>

// A property that must hold for every input; when it fails, the fuzzer keeps the input
// as a crash.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)
