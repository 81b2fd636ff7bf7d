#pragma once

#include <cstdio>
#include <exception>

// Runs `measure` under a fresh application object of type App (QCoreApplication or
// QApplication), named after the program; an error ends it as "fernol-bench NAME:
// reason" on stderr and exit code 1.
template <class App, class Measure>
int RunMeasure(char* program, const char* name, Measure&& measure)
{
    int argc = 1;
    char* argv[] = {program, nullptr};
    App app(argc, argv);
    try {
        return measure();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fernol-bench %s: %s\n", name, error.what());
        return 1;
    }
}
