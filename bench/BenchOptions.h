#pragma once

#include <QString>

#include <initializer_list>

// One "--name VALUE" option of a benchmark: a whole number within [min, max], or a path.
struct BenchOption {
    const char* name;
    long* number = nullptr;
    long min = 0;
    long max = 0;
    QString* path = nullptr;
};

// Fills the options' values from argv[1..argc-1] (argv[0] is the benchmark's name).
// On an unknown argument or a bad value says why on stderr and returns false.
bool ParseBenchOptions(int argc, char** argv, std::initializer_list<BenchOption> options);
