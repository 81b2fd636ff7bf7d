#pragma once

#include "KernelVariant.h"

#include <span>
#include <stdexcept>
#include <string>

class EKernelChoice : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every variant, the one preferred first (the order comes from fernol-bench kernel's
// figures); the plain loop, which any processor runs, is last.
std::span<const KernelVariant* const> KernelVariants();

// The variant `name` asks for, or the first this processor can run when `name` is
// empty. Throws EKernelChoice for a name that is no variant or one this processor
// cannot run.
const KernelVariant& ChooseKernel(const std::string& name);

// The variant of this process: chosen once, from FERNOL_KERNEL. Throws as ChooseKernel
// does; programs call it at start, so a bad name stops them there.
const KernelVariant& ActiveKernel();

// "Escape-time kernel: NAME" (what --help shows), with the variants FERNOL_KERNEL may
// name, or what is wrong with FERNOL_KERNEL.
std::string KernelHelpLine();
