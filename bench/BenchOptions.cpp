/*
 * Reads a benchmark's command line as pairs of an option name and a value, and stores each value
 * through the pointer in its table entry. Values are stored as they are read, so an option given
 * twice keeps the last one, and a failure leaves the earlier ones changed.
 */
#include "BenchOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool ParseBenchOptions(int argc, char** argv, std::initializer_list<BenchOption> options)
{
    const char* bench = argv[0];
    for (int i = 1; i < argc; ++i) {
        const BenchOption* option = nullptr;
        for (const BenchOption& candidate : options) {
            if (std::strcmp(argv[i], candidate.name) == 0)
                option = &candidate;
        }
        if (!option) {
            std::fprintf(stderr, "fernol-bench %s: unknown argument '%s' (see --help)\n", bench, argv[i]);
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "fernol-bench %s: %s needs a value\n", bench, option->name);
            return false;
        }
        const char* value = argv[++i];
        if (option->path) {
            *option->path = QString::fromLocal8Bit(value);
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        // Empty text and trailing characters are refused: "12x" stops at 'x'. A number too big for
        // long comes back as LONG_MAX or LONG_MIN, which fails any tighter limits.
        if (*value == '\0' || *end != '\0' || n < option->min || n > option->max) {
            std::fprintf(stderr, "fernol-bench %s: %s takes a whole number from %ld to %ld\n", bench,
                         option->name, option->min, option->max);
            return false;
        }
        *option->number = n;
    }
    return true;
}
