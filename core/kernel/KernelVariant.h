#pragma once

#include <cstdint>

class EscapeBatch;
namespace kernel {
struct Lanes;
}

// One implementation of the batched escape-time count. Every variant returns exactly
// what EscapeCount returns, with the same faults, for every point; they differ in
// speed and in what the processor must have.
struct KernelVariant {
    const char* name; // as FERNOL_KERNEL names it
    int lanes;        // points in flight at once
    bool (*runnable)();
    // Runs passes over the lanes, refilling a lane whose point is final, until about
    // `budget` iterations are spent (a pass over n lanes spends n) or no point is
    // left; returns the iterations spent. The lanes' state is left for the next run.
    std::int64_t (*run)(kernel::Lanes& lanes, EscapeBatch& batch, std::int64_t budget);
    // One pass over every lane from whatever state it holds (counts untouched), for
    // tests of states no point reaches. Returns the lanes that escaped, lane k in bit k.
    unsigned (*pass)(kernel::Lanes& lanes);
    // The vector variants' two ways of making that pass, each alone (null in the
    // others): the fast one leaves the lanes it cannot vouch for as they were and names
    // them in `unsure`; the full emulation hands what it cannot do to the x87 unit.
    unsigned (*fastPass)(kernel::Lanes& lanes, unsigned& unsure) = nullptr;
    unsigned (*fullPass)(kernel::Lanes& lanes) = nullptr;
};

// Whether the processor (and the system) runs these instruction sets. Defined in a
// generic file: the variants' own files may hold instructions this processor lacks.
bool CpuRunsAvx2();
bool CpuRunsAvx512();

// Declarations only, so the files of other instruction sets can define theirs.
extern const KernelVariant PlainKernel;
extern const KernelVariant X87Kernel;
extern const KernelVariant Avx2Kernel;
extern const KernelVariant Avx512Kernel;
