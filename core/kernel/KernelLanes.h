#pragma once

#include <cstdint>

class EscapeBatch;

namespace kernel {

// Where the lanes of one computation stand between two runs. The state after each
// pass is exactly the plain loop's, so any variant can go on from it.
// Plain data and declarations only: the variants built for other instruction sets
// include this, and an inline function compiled there could be the copy the linker
// keeps for every caller.
struct Lanes {
    static constexpr int Max = 32;
    alignas(64) double x[Max];
    alignas(64) double y[Max];
    alignas(64) double xx[Max];
    alignas(64) double yy[Max];
    alignas(64) double re[Max];
    alignas(64) double im[Max];
    // Passes made; -infinity in an idle lane, which then never finishes.
    alignas(64) double count[Max];
    std::int64_t point[Max]; // index of the lane's point, -1 when idle
    // A state that the orbit of c = seenRe + i seenIm passed through, kept to tell when
    // a lane's orbit comes back to it (an orbit depends on c alone).
    alignas(64) double seenX[Max] = {};
    alignas(64) double seenY[Max] = {};
    alignas(64) double seenXX[Max] = {};
    alignas(64) double seenYY[Max] = {};
    double seenRe[Max] = {};
    double seenIm[Max] = {};
    double seenCount[Max] = {}; // the count of the lane's orbit when that state was kept
    // A lane whose z comes within this squared distance of the kept state's is tried
    // for an attracting cycle (ConvergedToCycle), and the distance shrinks on failure.
    alignas(64) double nearR2[Max] = {};
    static constexpr double FirstNear = 0x1p-24;
    // Discs the lane's orbit cannot leave once in one (InteriorTrap.h): their centres
    // and squared radii, -1 where there is none.
    alignas(64) double trapX0[Max] = {}, trapY0[Max] = {}, trapR0[Max] = {};
    alignas(64) double trapX1[Max] = {}, trapY1[Max] = {}, trapR1[Max] = {};
    // Discs around an attracting cycle that the lane's orbit was seen to approach,
    // proved for c = re + i im (ConvergedToCycle): a lane of that c whose orbit is in
    // any of them never escapes. discs = 0: none.
    static constexpr int CycleDiscs = 12;
    struct CycleTrap {
        double re = 0, im = 0;
        int discs = 0;
        double x[CycleDiscs], y[CycleDiscs], r2[CycleDiscs];
    };
    CycleTrap cycleTrap[Max];
    std::uint64_t cycleTrapped = 0; // lane k in bit k: it may have such discs
    int flags[Max];          // watched flags the lane's point has raised so far
    double limit = 0;
    int used = 0;            // lanes in use by the variant, from 0
    // The thread's floating-point modes are the defaults, where the interior discs are
    // proved: set by each run.
    bool trapInterior = false;
    // Points ended without running to the limit or an escape, by the rule that ended
    // them: proved at once, entered a disc, came back to a state, proved to converge to
    // an attracting cycle.
    std::int64_t provedAtOnce = 0, trapped = 0, cycled = 0, converged = 0;
    // The lane of the points outside the vector variants' range (NaNs, infinities,
    // huge or tiny parts): the plain loop runs them, one after the other.
    static constexpr int Special = Max - 1;

    // Points of the vector range waiting for a lane, in order, and final points not
    // yet recorded: a variant takes and gives them here, in groups, through memory.
    static constexpr int Queue = 64;
    struct Waiting {
        double re, im;
        std::int64_t point;
        // The point's interior discs, as in the lanes.
        double trapX0 = 0, trapY0 = 0, trapR0 = -1, trapX1 = 0, trapY1 = 0, trapR1 = -1;
    };
    struct Final {
        std::int64_t point;
        double count;
        int flags;
    };
    Waiting waiting[Queue];
    int next = 0, waitingCount = 0; // waiting[next .. next + waitingCount)
    Final finals[Queue];
    int finalCount = 0;
};

// Lane k's point is final: records its count and flags, then fills the lane with the
// next waiting point or leaves it idle. Returns whether the lane holds a point now.
bool FinishLane(EscapeBatch& batch, Lanes& lanes, int k);

// Fills lanes.waiting with the next points of the vector range (the others go to the
// special lane), when it is empty. Points proved interior (lanes.trapInterior) are
// final at once, with the limit.
void TakeWaiting(EscapeBatch& batch, Lanes& lanes);

// Records lanes.finals and empties it.
void RecordFinals(EscapeBatch& batch, Lanes& lanes);

// Puts `point` in lane k at the start of its orbit, which is also the state kept for
// the cycle rule until its first milestone: never one an earlier orbit of the same
// point had at the same count.
void StartLane(Lanes& lanes, int k, const Lanes::Waiting& point);

// Fills the idle lane k with the next waiting point, if any; returns whether it did.
// The special lane takes the points outside the vector range, the others the rest.
bool RefillLane(EscapeBatch& batch, Lanes& lanes, int k);

// Runs lane k's point on with the plain loop, its flags read around the work, until it
// is final (`done`) or `budget` iterations are spent; returns the iterations spent.
std::int64_t PlainPasses(Lanes& lanes, int k, std::int64_t budget, bool& done);

// PlainPasses with the cycle rule of the vector variants (docs/kernel.md): lane k's
// orbit compared with the state kept for it every few passes, its state kept at
// powers of two, and the limit counted at once when it comes back. For a point run
// alone, which the vector lanes would have ended as soon.
std::int64_t PlainPassesWatchingCycles(Lanes& lanes, int k, std::int64_t budget, bool& done);

// Lane k's orbit is in one of its interior discs: it never escapes.
bool InTrap(const Lanes& lanes, int k);

// Lane k's orbit is in one of the discs around the attracting cycle proved for its c:
// it never escapes.
bool InCycleTrap(const Lanes& lanes, int k);

// Whether lane k's orbit, which came near the state kept for it, is proved to stay
// forever within discs around its next passes (docs/kernel.md, "Attracting cycles"):
// it never escapes. When not, the lane is tried again only nearer.
bool ConvergedToCycle(Lanes& lanes, int k);

// One pass of lane k computed on the x87 unit exactly as the plain loop writes it,
// with the watched flags it raises added to the lane's. Returns whether it escaped.
bool X87Pass(Lanes& lanes, int k);

} // namespace kernel
