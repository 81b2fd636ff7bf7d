/*
 * Picks one benchmark by its name on the command line and runs it. main answers requests for help
 * first, then checks the kernel choice, applies two process-wide settings and hands over the
 * remaining arguments. Usage errors exit with 2, and otherwise the benchmark's own result becomes
 * the exit code.
 */
#include "Subcommand.h"

#include "KernelChoice.h"
#include "LargeBuffers.h"
#include "RuntimeDirectory.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The usage text lists the benchmarks in this order.
const Subcommand* const Benchmarks[] = {&KernelBench, &DirectBench, &EngineBench, &LatencyBench, &DistributedBench,
                                        &RenderBench, &RenderLinksBench, &SessionsBench, &PeerBench, &AdmissionBench,
                                        &MovieBench, &DeepBench};

void printUsage(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: fernol-bench BENCHMARK [OPTIONS]\n"
                 "Measures Fernol's speed. Each benchmark prints its figures and last a line\n"
                 "'ratio: VALUE'. 'fernol-bench BENCHMARK --help' tells what one takes.\n\n"
                 "Benchmarks:\n");
    for (const Subcommand* b : Benchmarks)
        std::fprintf(out, "  %-12s %s\n", b->name, b->summary);
    std::fprintf(out, "\n%s", KernelHelpLine().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printUsage(stdout);
        return 0;
    }
    for (const Subcommand* b : Benchmarks) {
        if (std::strcmp(argv[1], b->name) != 0)
            continue;
        // Help is looked for at any position after the name and before the kernel check, so it is
        // printed even when the kernel choice is invalid.
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::fputs(b->help, stdout);
                std::fputs(KernelHelpLine().c_str(), stdout);
                return 0;
            }
        }
        try {
            // Called for its exception alone: a bad choice ends the program here, before a
            // benchmark has started anything.
            ActiveKernel();
        } catch (const EKernelChoice& error) {
            std::fprintf(stderr, "fernol-bench: %s\n", error.what());
            return 2;
        }
        // As the programs measured do.
        rpc::keepLargeBuffers();
        rpc::quietMissingRuntimeDirectory();
        // Shifted by one, so the benchmark finds its own name in argv[0]: "fernol-bench render
        // --limit 5" arrives as three arguments starting with "render".
        return b->run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "fernol-bench: unknown benchmark '%s'\n\n", argv[1]);
    printUsage(stderr);
    return 2;
}
