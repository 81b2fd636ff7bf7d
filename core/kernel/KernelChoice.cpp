/*
 * Picks the escape-time kernel of the process from a table in order of preference. ActiveKernel
 * hands the value of FERNOL_KERNEL to ChooseKernel, which walks the table and returns a variant or
 * throws, and keeps what it got. KernelHelpLine takes the same path but turns the exception into
 * text.
 */
#include "KernelChoice.h"

#include <cstdlib>

namespace {

// Fastest first where it runs: avx512 took 0.58-0.65 of avx2's time per iteration on the
// one processor with AVX-512 measured (docs/kernel.md, "Which variant runs").
const KernelVariant* const Variants[] = {&Avx512Kernel, &Avx2Kernel, &X87Kernel, &PlainKernel};

std::string VariantNames(bool runnableOnly)
{
    std::string names;
    for (const KernelVariant* v : Variants) {
        if (!runnableOnly || v->runnable())
            names += (names.empty() ? "" : ", ") + std::string(v->name);
    }
    return names;
}

std::string EnvironmentName()
{
    const char* name = std::getenv("FERNOL_KERNEL");
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    return name ? name : "";
}

} // namespace

bool CpuRunsAvx2()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool CpuRunsAvx512()
{
    return __builtin_cpu_supports("avx512f");
}

std::span<const KernelVariant* const> KernelVariants()
{
    return Variants;
}

const KernelVariant& ChooseKernel(const std::string& name)
{
    for (const KernelVariant* v : Variants) {
        // With an empty name the table order decides; otherwise the match is exact, case included.
        if (name.empty() && v->runnable())
            return *v;
        if (name == v->name) {
            if (!v->runnable())
                throw EKernelChoice("FERNOL_KERNEL=" + name + ": this processor cannot run that kernel; it can run "
                                    + VariantNames(true));
            return *v;
        }
    }
    throw EKernelChoice("FERNOL_KERNEL=" + name + " names no kernel; the kernels are " + VariantNames(false));
}

const KernelVariant& ActiveKernel()
{
    // Initialized once, even with several threads calling. If ChooseKernel throws, it stays
    // uninitialized and the next call tries again.
    static const KernelVariant& active = ChooseKernel(EnvironmentName());
    return active;
}

std::string KernelHelpLine()
{
    try {
        return std::string("Escape-time kernel: ") + ActiveKernel().name + " (FERNOL_KERNEL may name one of "
               + VariantNames(true) + ")\n";
    } catch (const EKernelChoice& error) {
        return std::string("Escape-time kernel: none, ") + error.what() + "\n";
    }
}
